#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ (build-fuzz/) and runs each of them, starting
# from its seed corpus in tests/fuzz/corpus/<target>/. Fails on the first crash or broken
# property; the input that caused it is left in build-fuzz/artifacts/.
#   tools/fuzz.sh                 each target for 20 s
#   FUZZ_SECONDS=60 tools/fuzz.sh each target for 60 s
#   FUZZ_RUNS=1000000 tools/fuzz.sh  each target for that many executions
#   FUZZ_FLAGS=-max_len=4096 tools/fuzz.sh  further libFuzzer options
#   tools/fuzz.sh script cells    only these targets
# New inputs that libFuzzer finds go to build-fuzz/corpus/<target>/, never into the
# committed seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx not found" >&2; exit 2; }
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/tests/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" >/dev/null
cmake --build "$dir" -j"${FUZZ_JOBS:-2}"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(script cells reply)
if [ -n "${FUZZ_RUNS:-}" ]; then
  limit=(-runs="$FUZZ_RUNS")
else
  limit=(-max_total_time="${FUZZ_SECONDS:-20}")
fi
mkdir -p "$dir/artifacts"
# A small quarantine and no fill of new blocks: twice the executions per second, and
# still every out-of-bounds access and use after free of the code under test found.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=16:max_malloc_fill_size=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t"
  echo "== fuzz_$t (${limit[*]})"
  # shellcheck disable=SC2086
  if ! "$dir/fuzz_$t" "${limit[@]}" ${FUZZ_FLAGS:-} -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
       "$dir/corpus/$t" "$root/tests/fuzz/corpus/$t" 2>"$dir/fuzz_$t.log"; then
    status=1
    echo "fuzz_$t FAILED; see $dir/fuzz_$t.log and $dir/artifacts/" >&2
    tail -40 "$dir/fuzz_$t.log" >&2
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE" "$dir/fuzz_$t.log" || true
  grep -E "^stat::number_of_executed_units" "$dir/fuzz_$t.log" >/dev/null || tail -5 "$dir/fuzz_$t.log"
done
exit $status
