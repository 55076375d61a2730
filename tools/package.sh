#!/usr/bin/env bash
# Builds the Debian package: tools/package.sh [cmake options...]
# Configures and builds BUILD_DIR (default build-package/, apart from the development
# build) without tests and benchmarks, then runs CPack there; the package lands in
# BUILD_DIR/package/psutool_<version>_<arch>.deb. Needs dpkg-dev (dpkg-shlibdeps computes
# the dependencies from the shared libraries) and librsvg2-bin (the icons).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BUILD_DIR:-$root/build-package}
bash "$root/tools/deps.sh"
BUILD_DIR=$dir bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPSU_BUILD_TESTS=OFF -DPSU_BUILD_BENCH=OFF "$@"
(cd "$dir" && cpack -G DEB)
ls "$dir"/package/psutool_*.deb
