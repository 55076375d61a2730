#!/usr/bin/env bash
# Installs what is missing, builds what the demo starts and starts the tool with simulated
# instruments attached (tools/demo.sh). Only the tool, the serial simulator and the
# simulated GPIB library are built; the tests and benchmarks are built by tools/test.sh in
# the same folder, which this leaves configured as it would itself. BUILD_DIR overrides
# build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
targets=(psutool psu-sim gpibsim)
# CPU seconds per build step of these targets: 181 s for 77 steps measured on a fresh clone
# without ccache (README), rounded up for the steps that cannot run side by side.
cpu_per_step=3

echo "start: checking the packages that building and starting need (the missing ones are installed)"
bash "$root/tools/deps.sh" --start
echo "start: configuring $build"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
steps=$(cmake --build "$build" --target "${targets[@]}" -- -n | grep -c '^\[' || true)
if [ "$steps" -gt 0 ]; then
  cores=$(nproc)
  minutes=$(( (steps * cpu_per_step + cores * 60 - 1) / (cores * 60) ))
  echo "start: building psutool, psu-sim and the simulated GPIB library: $steps steps, about $minutes min" \
       "on $cores cores (less when ccache has them); the tests and benchmarks are left to tools/test.sh"
  SECONDS=0
  cmake --build "$build" --target "${targets[@]}" -j"$cores"
  echo "start: built in $((SECONDS / 60)) min $((SECONDS % 60)) s"
fi
echo "start: starting the tool with a simulated KTR-720N (tools/demo.sh)"
BUILD_DIR=$build exec bash "$root/tools/demo.sh"
