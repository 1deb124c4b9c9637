#!/usr/bin/env bash
# A long fuzz run, outside CI: builds the libFuzzer targets with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer, build-fuzz), runs each
# target for at least KORVASH_FUZZ_RUNS executions (default 1,000,000)
# starting from its corpus in fuzz/corpus/<name>, and merges what it found
# that reaches new code back into that corpus, so the corpora kept in the
# tree grow from each run.  Prints one line per target: the executions and
# "no crash", or the crash and where its input was kept.
#
#   scripts/fuzz.sh                 every target, three at a time
#   scripts/fuzz.sh telnet cp437    only these
#   KORVASH_FUZZ_JOBS=1 KORVASH_FUZZ_RUNS=5000000 scripts/fuzz.sh
#
# The exit status is 1 when any target crashed; crash inputs are kept in
# build-fuzz/crashes/<name>/ (never in the corpus).
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/deps.sh
korvash_install_deps

runs=${KORVASH_FUZZ_RUNS:-1000000}
jobs=${KORVASH_FUZZ_JOBS:-3}
# An input that runs longer than this is kept and counted as a crash.
input_seconds=${KORVASH_FUZZ_INPUT_SECONDS:-10}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" _fuzz.cpp)")
  done
fi

echo "== build (clang, libFuzzer targets)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKORVASH_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/%/_fuzz}"

results=build-fuzz/fuzz-results
rm -rf "$results"
mkdir -p "$results"

# One target: fuzz into a fresh folder (the corpus is read, not written),
# then merge what adds coverage into the corpus.  Writes its result line.
fuzz_one() {
  local name=$1 target=build-fuzz/${1}_fuzz corpus=fuzz/corpus/$1
  local found crashes log=$results/$1.log line
  found=$(mktemp -d)
  crashes=build-fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$target" -runs="$runs" -timeout="$input_seconds" -print_final_stats=1 \
      -artifact_prefix="$crashes/" \
      "$found" "$corpus" >"$log" 2>&1; then
    local executions
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    local before after
    before=$(find "$corpus" -type f | wc -l)
    "$target" -merge=1 "$corpus" "$found" >>"$log" 2>&1 || true
    after=$(find "$corpus" -type f | wc -l)
    line="$name: ${executions:-?} executions, no crash, corpus $before -> $after inputs"
  else
    local what input
    what=$(grep -m1 -E '^==[0-9]+==ERROR|runtime error|^==[0-9]+== ERROR|deadly signal|Timeout|out-of-memory' \
             "$log" || echo "see the log")
    input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    line="$name: CRASH: $what; input: ${input:-none}; log: $log"
  fi
  rm -rf "$found"
  echo "$line" >"$results/$name.result"
  echo "   $line"
}

echo "== fuzz ($runs executions per target, $jobs at a time)"
running=0
for name in "${targets[@]}"; do
  if [ ! -x "build-fuzz/${name}_fuzz" ]; then
    echo "no fuzz target $name" >&2
    exit 2
  fi
  fuzz_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

echo "== results"
status=0
for name in "${targets[@]}"; do
  cat "$results/$name.result"
  grep -q ': CRASH: ' "$results/$name.result" && status=1
done
exit "$status"
