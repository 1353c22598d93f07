#!/usr/bin/env bash
# Builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
# The tests that play through a sound server run one at a time after the others: small buffer
# rings (5 ms) drop out when every core is busy with other tests.
sound_tests='^(SoundOutput|SoundOutputAllocation|PlayCommands|CliPlay|MainWindowSound|EditsWhilePlaying)\.'
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -E "$sound_tests"
ctest --output-on-failure --timeout 600 -R "$sound_tests"
