#!/usr/bin/env bash
# The README's command-line example, as written, from a copy of the repository's top:
# build/ holds copies of the tool, the simulator and the font (its own data folder), dist/
# is the repository's. The run must pass and leave its report in build/output/.
# Arguments: BUILD_DIR VERSION GPIBSIM_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$4
. "$(dirname "$0")/common.sh"

tmp=$(mktemp -d)
# A simulator the example left running (it failed before its kill) is ended by its id.
cleanup() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$tmp/build/psu-sim" ] && kill "${p#/proc/}" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir "$tmp/build"
cp "$build/psutool" "$build/psu-sim" "$build/Vera.ttf" "$tmp/build/"
ln -s "$src/dist" "$tmp/dist"

# The first sh block of the section on unattended runs.
sed -n '/^## Unattended runs/,/^## /p' "$src/README.md" | sed -n '/^```sh$/,/^```$/{/^```/d;p}' | sed '/^$/q' >"$tmp/example.sh"
grep -q -- "--run dist/examples/burnin.txt" "$tmp/example.sh" || fail "no --run example in the README: $(cat "$tmp/example.sh")"
status=0
(cd "$tmp" && timeout 120 bash -e example.sh) >"$tmp/out.log" 2>&1 || status=$?
grep -q "PASS" "$tmp/out.log" && [ $status -eq 0 ] || {
  cat "$tmp/out.log"
  # Which step failed, and the readings that were not numbers.
  cat "$tmp"/build/output/*_steps.csv 2>/dev/null || true
  grep -h "n/a" "$tmp"/build/output/*.txt 2>/dev/null | head -5 || true
  fail "the README example exited $status without a pass"
}
reports=$(ls "$tmp"/build/output/KTR-720N_*.txt 2>/dev/null | wc -l)
[ "$reports" = 1 ] || fail "$reports reports in build/output"
[ ! -e "$tmp/build/ports/COM9" ] || fail "the simulator's link stayed"
pass "README example: $(tail -1 "$tmp/out.log")"
