#!/usr/bin/env bash
# Installs the Debian 12 packages the tool, its simulators and its tests need, when missing.
# With --start, only those that building and starting the tool need (tools/start.sh).
set -euo pipefail
# To build and start: the compiler and build tools, Qt, the font; rsvg-convert renders the
# icons (the configuration asks for it).
pkgs=(cmake ninja-build g++ qt6-base-dev qt6-serialport-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libxkbcommon-dev ttf-bitstream-vera
      librsvg2-bin)
if [ "${1:-}" != --start ]; then
  pkgs+=(xvfb xauth xdotool x11-utils imagemagick x11-apps dpkg-dev file appstream desktop-file-utils
         man-db lintian) # the window under Xvfb, screenshots; man page and package checks
  pkgs+=(python3-serial linux-perf) # bench/floor: the pyserial peer; profiles
  pkgs+=(python3-pandas) # bench/run/bench_runload: pandas.read_csv beside the opening of a run
  pkgs+=(clang libclang-rt-14-dev) # libFuzzer targets (tools/fuzz.sh)
  pkgs+=(python3-jsonschema libxml2-utils) # tests: the run record against its JSON Schema, JUnit XML against its XSD
  pkgs+=(clang-format) # the format check of the C++ sources (tools/format.sh --check)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
