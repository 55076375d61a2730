#!/usr/bin/env bash
# Starts the tool with a simulated KTR-720N attached, no hardware needed:
#   - psu-sim serves a KTR-720N on a pseudo-terminal linked at build/ports/COM1;
#   - the simulated GPIB library answers with a KTR-720N at address 12.
# When the tool closes, the simulator stops and the link is removed.
# Builds first when something is missing. BUILD_DIR overrides build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

if [ ! -x "$build/psutool" ] || [ ! -x "$build/psu-sim" ] || [ ! -e "$build/gpibsim/libgpib.so.0" ]; then
  BUILD_DIR=$build bash "$root/tools/build.sh"
fi

link=$build/ports/COM1
ready=$build/demo-sim.ready
rm -f "$ready"
"$build/psu-sim" --model KTR-720N --link "$link" --log "$build/demo-sim.log" --ready-file "$ready" >/dev/null &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  [ -L "$link" ] && rm -f "$link"
  rm -f "$ready"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  [ -s "$ready" ] && break
  kill -0 "$sim" 2>/dev/null || { echo "demo: psu-sim did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$ready" ] || { echo "demo: psu-sim is not ready" >&2; exit 1; }

echo "demo: KTR-720N on COM1 ($link -> $(readlink "$link")) and at GPIB address 12"
export LD_LIBRARY_PATH="$build/gpibsim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export PSU_GPIBSIM_DEVICES="12=KTR-720N"
"$build/psutool" "$@"
