#!/usr/bin/env bash
# Starts the tool with a simulated KTR-720N attached, no hardware needed:
#   - psu-sim serves a KTR-720N on a pseudo-terminal linked at build/ports/COM1;
#   - the simulated GPIB library answers with a KTR-720N at address 12; with
#     DEMO_GPIB_ADAPTER=usb (or ethernet) a simulated "++" GPIB adapter does instead, on a
#     pseudo-terminal linked at build/ports/GPIB0 (or on a TCP port of 127.0.0.1 that
#     build/ports/GPIB0 names).
# When the tool closes, the simulators stop and the links are removed.
# Builds the three first when one is missing (tools/start.sh says how long that takes).
# BUILD_DIR overrides build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

if [ ! -x "$build/psutool" ] || [ ! -x "$build/psu-sim" ] || [ ! -e "$build/gpibsim/libgpib.so.0" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target psutool psu-sim gpibsim -j"$(nproc)"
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

gpib0=$build/ports/GPIB0
case ${DEMO_GPIB_ADAPTER:-} in
  usb|ethernet)
    [ -e "$gpib0" ] && [ ! -L "$gpib0" ] && [ "$DEMO_GPIB_ADAPTER" = usb ] && rm -f "$gpib0"
    aready=$build/demo-adapter.ready
    rm -f "$aready"
    if [ "$DEMO_GPIB_ADAPTER" = usb ]; then where=(--link "$gpib0"); else where=(--tcp 0); fi
    "$build/psu-sim" --gpib-adapter --devices 12=KTR-720N "${where[@]}" --log "$build/demo-adapter.log" \
      --gpib-log "$build/demo-gpib-%d.log" --ready-file "$aready" >/dev/null &
    adapter=$!
    cleanup_adapter() {
      kill "$adapter" 2>/dev/null || true
      wait "$adapter" 2>/dev/null || true
      if [ -L "$gpib0" ] || [ "$DEMO_GPIB_ADAPTER" = ethernet ]; then rm -f "$gpib0"; fi
      rm -f "$aready"
    }
    trap 'cleanup_adapter; cleanup' EXIT
    for _ in $(seq 100); do
      [ -s "$aready" ] && break
      kill -0 "$adapter" 2>/dev/null || { echo "demo: the simulated adapter did not start" >&2; exit 1; }
      sleep 0.05
    done
    [ -s "$aready" ] || { echo "demo: the simulated adapter is not ready" >&2; exit 1; }
    if [ "$DEMO_GPIB_ADAPTER" = ethernet ]; then
      cut -d' ' -f2 "$aready" >"$gpib0"
    fi
    echo "demo: KTR-720N on COM1 ($link -> $(readlink "$link")) and at GPIB address 12 behind a simulated $DEMO_GPIB_ADAPTER GPIB adapter ($(cut -d' ' -f2 "$aready"))"
    ;;
  "")
    if [ -e "$gpib0" ] || [ -L "$gpib0" ]; then
      echo "demo: $gpib0 exists: GPIB goes to the adapter it names" >&2
    fi
    echo "demo: KTR-720N on COM1 ($link -> $(readlink "$link")) and at GPIB address 12"
    export LD_LIBRARY_PATH="$build/gpibsim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export PSU_GPIBSIM_DEVICES="12=KTR-720N"
    ;;
  *) echo "demo: DEMO_GPIB_ADAPTER is usb or ethernet" >&2; exit 2 ;;
esac
"$build/psutool" "$@"
