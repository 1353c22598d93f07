#!/usr/bin/env bash
# Builds the program and starts it on the bundled demo song.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
demo=resources/demosongs/nebrix-demo.nx2
./build/nebrix-cli info "$demo"
echo
echo "First interrupts of the register trace:"
./build/nebrix-cli regs "$demo" --frames 16
