#!/usr/bin/env bash
# Builds the program and opens its window on the bundled demo song.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
demo=resources/demosongs/nebrix-demo.nx2
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/nebrix "$demo"
else
  # A machine without a desktop session: the program runs on a virtual X server.
  if ! command -v xvfb-run >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends xvfb xauth
  fi
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running on a virtual X server." >&2
  exec xvfb-run -a ./build/nebrix "$demo"
fi
