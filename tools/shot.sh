#!/usr/bin/env bash
# Screenshots of the three pages under Xvfb, during and after a real run against a
# simulated KTR-720N: tools/shot.sh [OUT_PREFIX] [BUILD_DIR]
#   OUT_PREFIX-page1.png  Communication Setting, connected on RS-232 COM1
#   OUT_PREFIX-page2.png  Test Procedure Setting, dist/examples/burnin.txt loaded, bound
#                         columns shown, loop 2 of 2 running
#   OUT_PREFIX-page3.png  Readings, after the run (dist/screenshots/main.png is this one)
# The tool runs from a copy in a temporary folder (its own script/, output/, ports/), so
# the build folder and a running demo are left alone. Needs xvfb, xauth, xdotool and
# imagemagick (tools/deps.sh). The clicks are places in the 847 x 603 window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/psutool}
build=${2:-$root/build}
case $out in /*) ;; *) out=$PWD/$out ;; esac
for f in psutool psu-sim Vera.ttf; do
  [ -e "$build/$f" ] || { echo "shot: $build/$f missing: build first (tools/build.sh)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$build/psutool" "$build/Vera.ttf" "$tmp/"
mkdir -p "$tmp/ports"
cp "$root/dist/examples/burnin.txt" "$tmp/burnin.txt"

export TMP_DIR=$tmp OUT=$out BUILD=$build
xvfb-run -a -s "-screen 0 900x660x24" bash -euo pipefail -c '
  "$BUILD/psu-sim" --model KTR-720N --link "$TMP_DIR/ports/COM1" --ready-file "$TMP_DIR/sim.ready" >/dev/null &
  sim=$!
  for _ in $(seq 100); do [ -s "$TMP_DIR/sim.ready" ] && break; sleep 0.05; done
  "$TMP_DIR/psutool" >"$TMP_DIR/psutool.log" 2>&1 &
  tool=$!
  trap "kill $tool $sim 2>/dev/null || true; wait 2>/dev/null || true" EXIT
  wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --name "Corvane DC Power Supply" 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "shot: no window" >&2; cat "$TMP_DIR/psutool.log" >&2; exit 1; }
  sleep 1.5
  at() { xdotool mousemove --window "$wid" "$1" "$2"; }
  click() { at "$1" "$2"; sleep 0.3; xdotool click 1; sleep "${3:-0.7}"; }
  shot() { import -window "$wid" "$1"; }

  # Page 1: KTR-720N, RS-232 COM1, Connect.
  click 349 62; xdotool key Down Return; sleep 0.7
  click 99 115
  click 710 62 2
  shot "$OUT-page1.png"

  # Page 2: Load the example (typed into the file dialog), loop twice, show the bounds, Test.
  click 394 14 1
  click 215 63 2
  xdotool type --delay 10 "$TMP_DIR/burnin.txt"; xdotool key Return; sleep 1.5
  click 830 580   # the first click after the dialog only brings the window back
  click 521 55
  click 575 82; xdotool key Down Down Return; sleep 0.7
  at 74 97; xdotool click --repeat 2 --delay 80 1; sleep 0.7
  click 375 63 12
  shot "$OUT-page2.png"

  # Page 3 once the run has ended (2 x 8 s of steps).
  sleep 10
  click 616 14 1.5
  shot "$OUT-page3.png"
'
echo "$out-page1.png $out-page2.png $out-page3.png"
