#!/usr/bin/env bash
# cmake --install into a temporary prefix with DESTDIR; the installed tool started from
# there keeps its folders under $XDG_DATA_HOME/psutool (or ~/.local/share/psutool) and
# takes Vera.ttf from the font package; the build-folder copy keeps them beside itself.
# Arguments: BUILD_DIR VERSION GPIBSIM_DIR (relative to the prefix) SOURCE_DIR
set -euo pipefail
build=$1 VERSION=$2 gpibdir=$3 src=$4
. "$(dirname "$0")/common.sh"
vera=/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf
[ -f "$vera" ] || { echo "SKIP: $vera missing (package ttf-bitstream-vera)"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=/opt/psutool-test
DESTDIR=$tmp/root cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
root=$tmp/root$prefix

privdir=$(dirname "$gpibdir")
for f in bin/psutool bin/psu-sim "$gpibdir/libgpib.so.0" "$privdir/psutool-svg.so" share/psutool/demo.sh \
         share/applications/org.corvane.psutool.desktop \
         share/icons/hicolor/scalable/apps/org.corvane.psutool.svg \
         share/metainfo/org.corvane.psutool.metainfo.xml; do
  [ -e "$root/$f" ] || fail "$f not installed"
done
[ ! -e "$root/bin/Vera.ttf" ] || fail "Vera.ttf installed beside the executable"
leaked=$(find "$root" -name 'libgpib*' -not -path "$root/$gpibdir/*")
[ -z "$leaked" ] || fail "GPIB library outside its private folder: $leaked"
case $gpibdir in lib/*/psutool/gpibsim|lib/psutool/gpibsim) ;; *) fail "private folder $gpibdir" ;; esac
! readelf -d "$root/bin/psutool" | grep -qE 'RPATH|RUNPATH' || fail "installed psutool keeps a run path"
# Qt Svg is the SVG writer's alone: the tool loads that module on its first SVG file.
readelf -d "$root/$privdir/psutool-svg.so" | grep -qF '[libQt6Svg.so.6]' || fail "the SVG writer does not need Qt Svg"
! readelf -d "$root/bin/psutool" | grep -qF '[libQt6Svg.so.6]' || fail "installed psutool needs Qt Svg at start"
pass "installed files"

[ "$("$root/bin/psutool" --version)" = "psutool $VERSION" ] || fail "--version: $("$root/bin/psutool" --version)"
pass "psutool --version"

# Installed: the folders go to $XDG_DATA_HOME/psutool/, nothing beside the executable.
report=$(start_report "$root/bin/psutool" "$tmp/xdg" "$tmp/home") || fail "installed psutool did not start"
expect_report "$report" "$tmp/xdg/psutool/" "$vera"
grep -qxF "svg writer: $root/$privdir/psutool-svg.so" <<<"$report" || fail "SVG writer not found: $report"
for sub in script output ports; do
  [ ! -e "$root/bin/$sub" ] || fail "$sub created beside the installed executable"
done
pass "installed copy: $tmp/xdg/psutool/, font from the package"

# Without XDG_DATA_HOME (or with a relative one): ~/.local/share/psutool/.
report=$(start_report "$root/bin/psutool" "" "$tmp/home") || fail "installed psutool did not start"
expect_report "$report" "$tmp/home/.local/share/psutool/" "$vera"
report=$(start_report "$root/bin/psutool" "relative/data" "$tmp/home2") || fail "installed psutool did not start"
expect_report "$report" "$tmp/home2/.local/share/psutool/" "$vera"
pass "installed copy without XDG_DATA_HOME: ~/.local/share/psutool/"

# Existing files in the data folder stay as they are.
echo kept > "$tmp/xdg/psutool/script/mine.txt"
start_report "$root/bin/psutool" "$tmp/xdg" "$tmp/home" >/dev/null
[ "$(cat "$tmp/xdg/psutool/script/mine.txt")" = kept ] || fail "script file changed"

# A copy of the installed executable elsewhere (no share/psutool beside it) is not installed.
mkdir -p "$tmp/loose/bin"
cp "$root/bin/psutool" "$tmp/loose/bin/"
report=$(start_report "$tmp/loose/bin/psutool" "$tmp/xdg2" "$tmp/home") || fail "loose copy did not start"
expect_report "$report" "$tmp/loose/bin/" "$vera" "script output" # ports/ is made by hand there
[ ! -e "$tmp/loose/bin/ports" ] || fail "ports/ created beside a copy that is not installed"
[ ! -e "$tmp/xdg2" ] || fail "loose copy used XDG_DATA_HOME"
grep -qxF "svg writer: missing (looked in $tmp/loose/bin/psutool-svg.so, $tmp/loose/$privdir/psutool-svg.so)" \
  <<<"$report" || fail "loose copy: $report"
pass "a copy outside an installation keeps its folders beside itself"

# The build-folder copy: beside the executable, with its own Vera.ttf.
report=$(start_report "$build/psutool" "$tmp/xdg3" "$tmp/home") || fail "build-folder psutool did not start"
grep -qxF "data: $build/" <<<"$report" || fail "build-folder copy data folder: $report"
grep -qxF "font: $build/Vera.ttf (Bitstream Vera Sans)" <<<"$report" || fail "build-folder font: $report"
grep -qxF "svg writer: $build/psutool-svg.so" <<<"$report" || fail "build-folder SVG writer: $report"
[ ! -e "$tmp/xdg3" ] || fail "build-folder copy used XDG_DATA_HOME"
pass "build-folder copy keeps its folders beside the executable"

# The manual page's example as written: the installed example script is found by its name
# alone, from any folder, against a simulator linked as the data folder's COM1.
sim_link=$tmp/xdg/psutool/ports/COM1
"$root/bin/psu-sim" --model KTR-720N --link "$sim_link" >/dev/null 2>&1 &
sim=$!
for _ in $(seq 200); do [ -e "$sim_link" ] && break; sleep 0.1; done
[ -e "$sim_link" ] || fail "the simulator did not link $sim_link"
status=0
(cd "$tmp" && XDG_DATA_HOME=$tmp/xdg HOME=$tmp/home timeout 120 "$root/bin/psutool" \
   --run burnin.txt --model KTR-720N --com 1 --loops 1 --meas 1000) >"$tmp/example.log" 2>&1 || status=$?
kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true
[ $status -eq 0 ] && grep -q PASS "$tmp/example.log" || { cat "$tmp/example.log"; fail "psutool --run burnin.txt exited $status"; }
grep -q "script/burnin.txt\|examples/burnin.txt" "$tmp"/xdg/psutool/output/KTR-720N_*.json \
  || fail "the run record does not name the installed example"
# A script found nowhere: the refusal names every place looked at.
out=$(cd "$tmp" && XDG_DATA_HOME=$tmp/xdg HOME=$tmp/home "$root/bin/psutool" --run nothere.txt --model KTR-720N --com 1 2>&1) && fail "a missing script ran"
for p in "$tmp/nothere.txt" "$tmp/xdg/psutool/script/nothere.txt" "$root/share/psutool/examples/nothere.txt"; do
  grep -qF "$p" <<<"$out" || fail "the refusal does not name $p: $out"
done
pass "installed copy: psutool --run burnin.txt finds the example; a missing script names where it was looked for"

validate_metadata "$root"

# The repository's licence is the full text of the GPL version 3.
grep -q "^ *GNU GENERAL PUBLIC LICENSE$" "$src/LICENSE" && grep -q "Version 3, 29 June 2007" "$src/LICENSE" \
  && grep -q "END OF TERMS AND CONDITIONS" "$src/LICENSE" || fail "LICENSE is not the GPL v3 text"
if [ -f /usr/share/common-licenses/GPL-3 ]; then
  cmp -s "$src/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE differs from /usr/share/common-licenses/GPL-3"
fi
pass "LICENSE: GPL v3"
check_docs "$root" "$src"
