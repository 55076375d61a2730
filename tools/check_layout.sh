#!/usr/bin/env bash
# Checks the layout rule on the includes of every source folder:
#   core/       nothing of the project but core/
#   link/       core/
#   procedure/  core/
#   setup/      core/ link/ procedure/
#   run/        core/ link/ procedure/ setup/
#   ui/         everything above (never cli/ or app/)
#   cli/        everything above ui/ (never ui/ or app/)
#   app/        anything (only the entry point)
# and that no file outside ui/ (and the tests and benchmarks of the window) includes a
# widget header (QtWidgets or QtCharts). Prints each offending line and fails.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

declare -A allowed=(
  [core]="core"
  [link]="core link"
  [procedure]="core procedure"
  [setup]="core link procedure setup"
  [run]="core link procedure setup run"
  [ui]="core link procedure setup run ui"
  [cli]="core link procedure setup run cli"
  [app]="core link procedure setup run ui cli app"
)
status=0
for folder in core link procedure setup run ui cli app; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    top=${inc%%/*}
    [ "$top" = "$inc" ] && continue # a file of the same folder, by its bare name
    ok=0
    for a in ${allowed[$folder]}; do [ "$top" = "$a" ] && ok=1; done
    # sim/gpibsim_path.h etc. are not part of the program's folders
    if [ $ok -eq 0 ]; then
      echo "$file:$line: $folder/ may not include \"$inc\" (allowed: ${allowed[$folder]})"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' "$folder" || true)
done

# Widget headers: the names of QtWidgets' and QtCharts' headers, from the installed Qt.
qtinc=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)
[ -d "$qtinc" ] || qtinc=$(ls -d /usr/include/*/qt6 2>/dev/null | head -n1)
if [ -d "$qtinc/QtWidgets" ]; then
  names=$( (ls "$qtinc/QtWidgets"; ls "$qtinc/QtCharts" 2>/dev/null) | grep -v '\.h$' | sort -u)
  pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*<(QtWidgets/|QtCharts/|($(tr '\n' '|' <<<"$names" | sed 's/|$//'))>)"
  for folder in core link procedure setup run cli app sim; do
    [ -d "$folder" ] || continue
    while IFS= read -r hit; do
      echo "$hit: a widget header outside ui/"
      status=1
    done < <(grep -rnE "$pattern" --include='*.h' --include='*.cpp' "$folder" || true)
  done
else
  echo "check_layout: Qt's widget headers not found; the widget check is skipped" >&2
fi

[ $status -eq 0 ] && echo "layout: every include follows the folder order"
exit $status
