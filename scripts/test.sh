#!/usr/bin/env bash
# Builds Korvash from nothing and runs every test: the layers' include and
# link checks, the unit and end-to-end tests, the fuzz corpora, the same
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the tests of
# the code that runs a thread under ThreadSanitizer, a short run of each
# fuzz target built with clang's libFuzzer, and the clang-format check.  Installs the Debian packages
# it needs when they are missing (as root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/deps.sh
korvash_install_deps

jobs=$(nproc)
fuzz_seconds=${KORVASH_FUZZ_SECONDS:-3}
# One input that runs longer than this fails its target at once, naming the
# input (libFuzzer's own limit is 20 minutes).
fuzz_input_seconds=${KORVASH_FUZZ_INPUT_SECONDS:-10}

echo "== clang-format"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tools tests fuzz bench -name '*.cpp' -o -name '*.h')
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run -Werror "${sources[@]}"
fi

echo "== layers"
python3 scripts/check_layers.py

# The g++ build also links each layer alone with the layers below it: a call
# that runs up a layer fails to link there (KORVASH_LAYER_LINK_CHECK).
echo "== build (g++, with the layers' link check)"
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DKORVASH_LAYER_LINK_CHECK=ON >/dev/null
cmake --build build -j "$jobs"
echo "== tests (g++)"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300

echo "== build (g++, AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_CXX_COMPILER=g++ -DKORVASH_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 600

# A download's program is watched by a thread where the system has no
# pidfd, the tests of the lent line raise signals from a second thread, the
# tick flag (and the serial machine, whose receiver has one) raises itself
# from a thread, and the console writes its output on a thread: those tests
# run again under ThreadSanitizer.
echo "== build (g++, ThreadSanitizer)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_CXX_COMPILER=g++ -DKORVASH_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target korvash_tests
echo "== tests with threads (ThreadSanitizer)"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 600 \
  -R "${KORVASH_THREAD_TESTS:-LendLine\\.|PosixSpawner\\.|TickFlag\\.|PosixConsoleWriter\\.|SerialMachine\\.}"

echo "== build (clang, libFuzzer targets)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKORVASH_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
echo "== fuzz (${fuzz_seconds} s per target, ${fuzz_input_seconds} s at most per input)"
for target in build-fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  work=$(mktemp -d)
  kept=build-fuzz/crashes/$name
  mkdir -p "$kept"
  cp -r "fuzz/corpus/$name/." "$work/"
  "$target" -max_total_time="$fuzz_seconds" -timeout="$fuzz_input_seconds" \
    -artifact_prefix="$kept/" -print_final_stats=0 "$work" >"$work.log" 2>&1 || {
    cat "$work.log"
    input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$work.log" | tail -n 1)
    echo "fuzz target $name failed; input: ${input:-none kept}"
    exit 1
  }
  rm -rf "$work" "$work.log"
  echo "   $name: ok"
done

echo "== all tests passed"
