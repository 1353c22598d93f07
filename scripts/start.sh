#!/usr/bin/env bash
# Builds the program and opens its window on the bundled demo song.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
demo=resources/demosongs/nebrix-demo.nx2
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/nebrix "$demo"
elif command -v xvfb-run >/dev/null 2>&1; then
  echo "No display: running on a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a ./build/nebrix "$demo"
else
  echo "No display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Run this from a desktop session, or install xvfb to use a virtual one." >&2
  exit 1
fi
