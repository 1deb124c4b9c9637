#!/usr/bin/env bash
# How fast each libFuzzer target runs: executions a second over a run of
# fixed length from a fresh copy of its corpus (fixed seed), as min / median
# / max over several runs, and how long a million executions take at the
# median.  With --before DIR, the same targets of another build folder run
# by turns with these (A B A B ...), and the ratio is taken pair by pair.
#
#   bench/fuzz_speed.sh                          every target of build-fuzz
#   bench/fuzz_speed.sh --seconds 30 who_listing dos_path
#   bench/fuzz_speed.sh --before ../old/build-fuzz --jobs 4
#
# The figure is libFuzzer's own (stat::average_exec_per_sec: executions over
# the whole run, the corpus's first pass included).  Build the targets first
# (cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++
# -DKORVASH_FUZZ=ON; cmake --build build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
runs=3
jobs=1
build=build-fuzz
before=
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" _fuzz.cpp)"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of one binary: prints its executions a second.
rate_of() {
  local binary=$1 name=$2 copy log
  copy=$(mktemp -d "$work/corpus.XXXXXX")
  log=$copy.log
  cp -r "fuzz/corpus/$name/." "$copy/"
  ASAN_OPTIONS=detect_leaks=0 "$binary" -max_total_time="$seconds" -seed=1 -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$copy/" "$copy" >"$log" 2>&1 || true
  sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1
  rm -rf "$copy" "$log"
}

# min / median / max of numbers, one a line.
spread() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "none"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s / %s / %s", v[1], m, v[NR] }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print 0; exit }
    print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

measure() {
  local name=$1 after_rates=() before_rates=() ratios=() a b line
  if [ ! -x "$build/${name}_fuzz" ]; then
    echo "$name: no target in $build"
    return
  fi
  for _ in $(seq "$runs"); do
    a=$(rate_of "$build/${name}_fuzz" "$name")
    after_rates+=("${a:-0}")
    if [ -n "$before" ] && [ -x "$before/${name}_fuzz" ]; then
      b=$(rate_of "$before/${name}_fuzz" "$name")
      before_rates+=("${b:-0}")
      ratios+=("$(awk -v a="${a:-0}" -v b="${b:-0}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
    fi
  done
  local med minutes
  med=$(printf '%s\n' "${after_rates[@]}" | median)
  minutes=$(awk -v r="$med" 'BEGIN { if (r > 0) printf "%.1f", 1e6 / r / 60; else print "-" }')
  line="$name: $(printf '%s\n' "${after_rates[@]}" | spread) exec/s, a million in $minutes min"
  if [ ${#before_rates[@]} -gt 0 ]; then
    line+="; before $(printf '%s\n' "${before_rates[@]}" | spread), ratio $(printf '%s\n' "${ratios[@]}" | spread)"
  fi
  echo "$line"
}

echo "== fuzz targets, $runs runs of $seconds s each${before:+, by turns with $before}"
running=0
for name in "${targets[@]}"; do
  measure "$name" >"$work/$name.line" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
for name in "${targets[@]}"; do cat "$work/$name.line"; done
