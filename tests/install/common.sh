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
