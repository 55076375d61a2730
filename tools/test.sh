#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite twice: a normal build
# (build/) and one with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
export QT_QPA_PLATFORM=offscreen
status=0
BUILD_DIR=$root/build bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build" && ctest --output-on-failure -j2) || status=1
BUILD_DIR=$root/build-asan bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=Debug -DPSU_SANITIZE=ON
(cd "$root/build-asan" && ctest --output-on-failure -j2) || status=1
exit $status
