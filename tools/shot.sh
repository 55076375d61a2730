#!/usr/bin/env bash
# Screenshots of the tool under Xvfb: tools/shot.sh OUT_PREFIX [BUILD_DIR]
# Takes page 1 and page 2 (clicks the second tab). Needs xvfb, xdotool, imagemagick.
set -eu
out=${1:-/tmp/psutool}
build=${2:-$(cd "$(dirname "$0")/.." && pwd)/build}
xvfb-run -a -s "-screen 0 900x660x24" bash -c "
  '$build/psutool' & pid=\$!
  sleep 2
  import -window root '${out}-page1.png'
  xdotool mousemove 400 14 click 1
  sleep 1
  import -window root '${out}-page2.png'
  kill \$pid
"
echo "${out}-page1.png ${out}-page2.png"
