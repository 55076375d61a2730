#!/usr/bin/env bash
# The Debian package: built by CPack from this build folder, extracted with dpkg-deb -x,
# its control fields and contents checked, and the extracted tool started.
# Arguments: BUILD_DIR VERSION GPIBSIM_DIR (relative to the prefix) SOURCE_DIR
set -euo pipefail
build=$1 VERSION=$2 gpibdir=$3 src=$4
. "$(dirname "$0")/common.sh"
for tool in dpkg-deb dpkg-shlibdeps file; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing (packages dpkg-dev, file); bash tools/deps.sh installs it"; exit 77; }
done
vera=/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) \
  || { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
arch=$(dpkg --print-architecture)
deb=$tmp/pkg/psutool_${VERSION}_${arch}.deb
[ -f "$deb" ] || fail "no $deb: $(ls "$tmp/pkg")"
pass "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = psutool ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[[ "$(field Description)" == "Bench tool for programmable DC power supplies"* ]] || fail "Description: $(field Description)"
depends=$(field Depends)
for dep in ttf-bitstream-vera libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6svg6; do
  grep -qE "(^|, )${dep//+/\\+}( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
[ "$(field Homepage)" = https://example.org/psutool ] || fail "Homepage: $(field Homepage)"
pass "control fields (Depends: $depends)"

dpkg-deb -x "$deb" "$tmp/x"
root=$tmp/x/usr
for f in bin/psutool bin/psu-sim "$gpibdir/libgpib.so.0" "$(dirname "$gpibdir")/psutool-svg.so" share/psutool/demo.sh \
         share/applications/org.corvane.psutool.desktop \
         share/icons/hicolor/scalable/apps/org.corvane.psutool.svg \
         share/metainfo/org.corvane.psutool.metainfo.xml share/doc/psutool/README.md.gz \
         share/doc/psutool/copyright share/man/man1/psutool.1.gz share/bash-completion/completions/psutool; do
  [ -e "$root/$f" ] || fail "$f not in the package"
done
[ "$(find "$tmp/x" -name 'libgpib*' | sed "s|^$root/||")" = "$gpibdir/libgpib.so.0" ] \
  || fail "GPIB library outside $gpibdir: $(find "$tmp/x" -name 'libgpib*')"
[ -z "$(find "$tmp/x" -name '*.ttf')" ] || fail "a font file in the package"
others=$(find "$tmp/x" -mindepth 1 -maxdepth 1 -not -name usr)
[ -z "$others" ] || fail "files outside /usr: $others"
! readelf -S "$root/bin/psutool" | grep -q '\.debug_info' || fail "psutool not stripped"
pass "contents"

[ "$("$root/bin/psutool" --version)" = "psutool $VERSION" ] || fail "--version"
if [ -f "$vera" ]; then
  report=$(start_report "$root/bin/psutool" "$tmp/xdg" "$tmp/home") || fail "packaged psutool did not start"
  expect_report "$report" "$tmp/xdg/psutool/" "$vera"
  grep -qxF "svg writer: $root/$(dirname "$gpibdir")/psutool-svg.so" <<<"$report" || fail "SVG writer not found: $report"
  pass "the packaged tool starts as an installed copy"
fi
validate_metadata "$root"
check_docs "$root" "$src"

# Debian's package checker, when installed (tools/deps.sh installs it): no error, no warning.
if command -v lintian >/dev/null; then
  status=0
  out=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  out=$(grep -v "running with root privileges" <<<"$out" || true)
  [ $status -eq 0 ] || fail "lintian: $out"
  pass "lintian${out:+ (info: $out)}"
else
  echo "lintian not installed: the package was not checked with it"
fi
