#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite twice: a normal build
# (build/) and one with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
# then, when clang++ is there, runs each libFuzzer target for about 20 s (tools/fuzz.sh;
# FUZZ_SECONDS changes the time). A crash or broken property fails the suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
export QT_QPA_PLATFORM=offscreen
status=0
# Tests and benchmarks on, whatever the folder was configured with before.
BUILD_DIR=$root/build bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPSU_BUILD_TESTS=ON -DPSU_BUILD_BENCH=ON
(cd "$root/build" && ctest --output-on-failure -j2) || status=1
BUILD_DIR=$root/build-asan bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=Debug -DPSU_SANITIZE=ON -DPSU_BUILD_TESTS=ON -DPSU_BUILD_BENCH=ON
(cd "$root/build-asan" && ctest --output-on-failure -j2) || status=1
if command -v clang++ >/dev/null; then
  bash "$root/tools/fuzz.sh" || status=1
else
  echo "clang++ not found: fuzzing skipped"
fi
exit $status
