# Shared by the installation tests: failing with a message, and starting an installed
# psutool offscreen with its startup report.
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# start_report BIN XDG_DATA_HOME HOME -> the startup report on stdout
start_report() {
  env -u XDG_DATA_HOME ${2:+XDG_DATA_HOME="$2"} HOME="$3" QT_QPA_PLATFORM=offscreen \
    PSUTOOL_STARTUP_REPORT=1 "$1" 2>/dev/null
}

# expect_report REPORT DATA_DIR FONT_FILE [FOLDERS]: the folders (default: script output
# ports) present in DATA_DIR, the font registered from FONT_FILE as Bitstream Vera Sans.
expect_report() {
  local report=$1 data=$2 font=$3 folders=${4:-script output ports}
  grep -qxF "data: $data" <<<"$report" || fail "data folder is not $data: $report"
  for sub in $folders; do
    grep -qxF "$sub: $data$sub present" <<<"$report" || fail "$sub not reported present in $data: $report"
    [ -d "$data$sub" ] || fail "$data$sub was not created"
  done
  grep -qxF "font: $font (Bitstream Vera Sans)" <<<"$report" || fail "font not registered from $font: $report"
}

# validate_metadata PREFIX_ROOT: desktop entry and AppStream metainfo validate cleanly.
validate_metadata() {
  local share=$1/share id=org.corvane.psutool out
  command -v desktop-file-validate >/dev/null || fail "desktop-file-validate missing (package desktop-file-utils)"
  command -v appstreamcli >/dev/null || fail "appstreamcli missing (package appstream)"
  out=$(desktop-file-validate "$share/applications/$id.desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  out=$(appstreamcli validate --no-net --pedantic "$share/metainfo/$id.metainfo.xml" 2>&1) || fail "appstreamcli: $out"
  pass "desktop entry and metainfo validate"
  # The entry starts the installed executable by name; its icon is installed.
  local exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$share/applications/$id.desktop")
  icon=$(sed -n 's/^Icon=//p' "$share/applications/$id.desktop")
  [ -x "$1/bin/$exec" ] || fail "Exec=$exec is not an installed executable"
  [ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon not installed"
  grep -q "<release version=\"$VERSION\"" "$share/metainfo/$id.metainfo.xml" || fail "metainfo has no release $VERSION"
}

# gzip_n FILE: compressed as Debian does (gzip -9n): a gzip file without a stored name
# or time stamp, byte for byte what gzip -9n makes of its content.
gzip_n() {
  local f=$1 hdr
  gzip -t "$f" 2>/dev/null || fail "$f is not a gzip file"
  hdr=$(od -An -tu1 -j3 -N5 "$f" | tr -s ' ')
  [ "$hdr" = " 0 0 0 0 0" ] || fail "$f keeps a name or a time stamp (header bytes 3-7:$hdr)"
  cmp -s "$f" <(gzip -dc "$f" | gzip -9n) || fail "$f is not compressed with gzip -9n"
}

# png_size FILE -> "W H" from the PNG header
png_size() {
  [ "$(od -An -c -j1 -N3 "$1" | tr -d ' ')" = PNG ] || { echo "not a PNG"; return; }
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

# check_docs PREFIX_ROOT SOURCE_DIR: the man page, the bash completion, the copyright file,
# the compressed README and the icons at every size, as installed under PREFIX_ROOT.
check_docs() {
  local root=$1 src=$2 share=$1/share id=org.corvane.psutool
  local help opts opt man page text size
  help=$("$root/bin/psutool" --help 2>&1) || fail "psutool --help"
  opts=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
  [ -n "$opts" ] || fail "no option in --help"

  # The man page: gzipped, renders without a warning, named for whatis, every option and
  # exit status in it.
  page=$share/man/man1/psutool.1.gz
  [ -f "$page" ] || fail "man page $page not installed"
  gzip_n "$page"
  command -v man >/dev/null && command -v lexgrog >/dev/null || fail "man or lexgrog missing (package man-db)"
  local err
  err=$(mktemp)
  man=$(MANWIDTH=80 man --warnings -l "$page" 2>"$err") || fail "man -l $page: $(cat "$err")"
  [ ! -s "$err" ] || fail "man -l warns: $(cat "$err")"
  text=$(lexgrog "$page") || fail "lexgrog finds no NAME line: $text"
  grep -qF ': "psutool - ' <<<"$text" || fail "lexgrog: $text"
  for sec in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -qx "$sec" <<<"$man" || fail "man page has no $sec section"
  done
  for opt in $opts; do
    grep -qF -- "$opt" <<<"$man" || fail "man page does not describe $opt"
  done
  local status
  status=$(sed -n '/^EXIT STATUS$/,/^FILES$/p' <<<"$man")
  for code in 0 1 2 3 4 130; do
    grep -qE "^ +$code +[A-Z]" <<<"$status" || fail "man page: no exit status $code"
  done
  for f in script/ output/ ports/COMn ports/GPIB0 XDG_DATA_HOME QT_QPA_PLATFORM LD_LIBRARY_PATH; do
    grep -qF -- "$f" <<<"$man" || fail "man page does not mention $f"
  done
  grep -qF "psutool $VERSION" <<<"$man" || fail "man page does not carry version $VERSION"
  pass "man page ($(wc -l <<<"$man") lines at 80 columns)"

  # The simulator's page: every option of its --help.
  page=$share/man/man1/psu-sim.1.gz
  [ -f "$page" ] || fail "man page $page not installed"
  gzip_n "$page"
  man=$(MANWIDTH=80 man --warnings -l "$page" 2>"$err") && [ ! -s "$err" ] || fail "man -l $page: $(cat "$err")"
  lexgrog "$page" | grep -qF ': "psu-sim - ' || fail "lexgrog $page: $(lexgrog "$page")"
  for opt in $("$root/bin/psu-sim" --help 2>&1 | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$opt" <<<"$man" || fail "psu-sim man page does not describe $opt"
  done
  rm -f "$err"
  pass "psu-sim man page"

  # Bash completion: loads in a plain bash, completes every option of --help and the models.
  local comp=$share/bash-completion/completions/psutool out
  [ -f "$comp" ] || fail "bash completion $comp not installed"
  out=$(bash --norc --noprofile -c '
    . "$1" || exit 1
    complete -p psutool
    c() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _psutool; echo "${COMPREPLY[*]}"; }
    c psutool --
    c psutool --model ""
    c psutool --model=KTR
    c psutool --loops i
    c psutool --run x.txt --model KTR-720N --mo' bash "$comp" 2>&1) || fail "completion does not load: $out"
  mapfile -t lines <<<"$out"
  grep -q -- '-F _psutool psutool' <<<"${lines[0]}" || fail "completion not registered: ${lines[0]}"
  for opt in $opts; do
    [ "$opt" = -h ] || grep -qw -- "$opt" <<<" ${lines[1]} " || fail "completion lacks $opt: ${lines[1]}"
  done
  [ "${lines[2]}" = "KTR-150 KTR-720N DVX-6480" ] || fail "completion of --model: ${lines[2]}"
  [ "${lines[3]}" = "KTR-150 KTR-720N" ] || fail "completion of --model=KTR: ${lines[3]}"
  [ "${lines[4]}" = "infinite" ] || fail "completion of --loops: ${lines[4]}"
  [ -z "${lines[5]:-}" ] || fail "completion offers --model twice: ${lines[5]}"
  pass "bash completion"

  # Licence: the copyright file in Debian's machine-readable format, the README gzipped.
  local doc=$share/doc/psutool copyright
  copyright=$doc/copyright
  [ -f "$copyright" ] || fail "$copyright not installed"
  [ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "copyright: not the machine-readable format: $(head -1 "$copyright")"
  grep -qx "Files: \*" "$copyright" && grep -qx "License: GPL-3+" "$copyright" \
    && grep -q "/usr/share/common-licenses/GPL-3" "$copyright" || fail "copyright: no GPL-3+ paragraph for all files"
  # Every paragraph's License names a licence that has its own text paragraph.
  awk '/^License: /{ n = $2 } /^ /{ if (n) text[n] = 1 } /^$/{ if (n) named[n] = 1; n = "" }
       END { if (n) named[n] = 1; for (k in named) if (!(k in text)) { print k; bad = 1 } exit bad }' "$copyright" \
    || fail "copyright: a licence without its text"
  [ ! -e "$doc/README.md" ] || fail "README.md shipped uncompressed"
  gzip_n "$doc/README.md.gz"
  cmp -s <(gzip -dc "$doc/README.md.gz") "$src/README.md" || fail "README.md.gz is not the repository's README"
  gzip_n "$doc/README-simulators.md.gz"
  gzip_n "$doc/changelog.gz"
  gzip -dc "$doc/changelog.gz" | head -1 | grep -qF "psutool ($VERSION) " || fail "changelog.gz does not start with version $VERSION"
  grep -q "<project_license>GPL-3.0-or-later</project_license>" "$share/metainfo/$id.metainfo.xml" \
    || fail "metainfo: no project licence GPL-3.0-or-later"
  grep -q '<url type="homepage">' "$share/metainfo/$id.metainfo.xml" || fail "metainfo: no homepage"
  grep -q "<screenshot type=\"default\">" "$share/metainfo/$id.metainfo.xml" || fail "metainfo: no screenshot"
  pass "copyright, README.md.gz, metainfo licence"

  # The icon at every size, rendered from the SVG.
  for size in 16 22 24 32 48 64 128 256; do
    local png=$share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$png" ] || fail "icon $png not installed"
    [ "$(png_size "$png")" = "$size $size" ] || fail "icon $png is $(png_size "$png"), not $size x $size"
  done
  pass "icons at 16 to 256 px"
}
