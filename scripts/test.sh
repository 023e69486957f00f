#!/usr/bin/env bash
# Configures a test build, builds everything and runs the tests.
#   scripts/test.sh          AddressSanitizer and UndefinedBehaviorSanitizer (build/test)
#   scripts/test.sh --plain  optimised, assertions on, no sanitizers (build/plain): glibc's
#                            own heap checks and a plain memory layout see faults the
#                            sanitizers can hide
#   scripts/test.sh --tsan   ThreadSanitizer over the threaded suites (audio, storage,
#                            custody, sync, ui_kit, pairing, ui_pairing, window_logic)
#                            in build/tsan; not run by CI
#   scripts/test.sh [--plain] --build-only   configures and builds the tree, runs nothing
#   scripts/test.sh --no-extras     the sanitized build and ctest, without fuzz and end to end
#   scripts/test.sh --extras-only   fuzz and end to end alone, after a --no-extras run
# Extra arguments after the mode go to ctest (for example -R StoreTest), or with
# --tsan to each suite's binary (for example --gtest_filter='Journal*'); without
# them the sanitized run also runs each fuzz target for 10 s (scripts/fuzz.sh --ci).
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when present) keys objects by paths relative to the tree, so a fresh
# clone elsewhere reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

mode=sanitized
if [[ "${1:-}" == "--plain" ]]; then
  mode=plain
  shift
elif [[ "${1:-}" == "--tsan" ]]; then
  mode=tsan
  shift
fi
# What runs after the build: everything, nothing, ctest alone, or the fuzz
# and end-to-end stages alone (CI builds the package beside those).
stage=all
case "$mode:${1:-}" in
  sanitized:--build-only | plain:--build-only) stage=build; shift ;;
  sanitized:--no-extras) stage=suite; shift ;;
  sanitized:--extras-only) stage=extras; shift ;;
esac

if [[ "$mode" == tsan ]]; then
  build=${ELVARIN_TEST_BUILD_DIR:-build/tsan}
  suites=(audio storage custody sync ui_kit pairing ui_pairing window_logic)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DELVARIN_TSAN=ON -DELVARIN_BUILD_BENCHMARKS=OFF
  targets=(elvarin_tsan_clocklock)
  for suite in "${suites[@]}"; do targets+=("elvarin_${suite}_tests"); done
  cmake --build "$build" -j"${ELVARIN_TEST_JOBS:-$(nproc)}" --target "${targets[@]}"
  # TSan misses locks taken with pthread_mutex_clocklock; the interposer
  # routes them through a call it sees.
  export LD_PRELOAD="$PWD/$build/tests/support/tsan/libelvarin_tsan_clocklock.so${LD_PRELOAD:+:$LD_PRELOAD}"
  # Qt is not instrumented: its queued hand-offs read as races (see the file).
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/support/tsan/qt.supp}
  export QT_QPA_PLATFORM=offscreen
  failed=0
  for suite in "${suites[@]}"; do
    echo "== $suite"
    "$build/tests/elvarin_${suite}_tests" "$@" || failed=1
  done
  exit "$failed"
fi

if [[ "$mode" == plain ]]; then
  build=${ELVARIN_TEST_BUILD_DIR:-build/plain}
  # No NDEBUG: assert() stays on, and libstdc++ checks its own preconditions.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DELVARIN_SANITIZE=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -D_GLIBCXX_ASSERTIONS" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g"
  # Freed and fresh heap memory is filled with a pattern, so a read or write
  # of freed memory changes what the tests see.
  export GLIBC_TUNABLES=${GLIBC_TUNABLES:-glibc.malloc.perturb=165}
else
  build=${ELVARIN_TEST_BUILD_DIR:-build/test}
  # clang, so the fuzz targets link the libraries the tests link.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DELVARIN_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DELVARIN_FUZZ=ON
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
cmake --build "$build" -j"$(nproc)"
echo "== built in ${SECONDS} s"
if [[ "$stage" == build ]]; then
  exit 0
fi

# A default time-out for any test that does not set its own.
if [[ "$stage" != extras ]] && ! ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 120 "$@"; then
  # Repeated at the end, where a log's tail shows it: what each failed test printed.
  log="$build/Testing/Temporary/LastTest.log"
  failed_list="$build/Testing/Temporary/LastTestsFailed.log"
  if [[ -f "$log" && -f "$failed_list" ]]; then
    while IFS= read -r entry; do
      name=${entry#*:}
      echo "== output of failed test: $name"
      awk -v name="$name" '
        index($0, "Test: " name) && !shown { inside = 1 }
        inside && /^<end of output>/ { inside = 0; shown = 1 }
        inside' "$log" | tail -n 60
    done <"$failed_list"
  fi
  exit 1
fi
# The whole suite (no ctest filter) also runs every fuzz target briefly.
if [[ "$mode" == sanitized && $# -eq 0 && "$stage" != suite ]]; then
  ELVARIN_FUZZ_BUILD_DIR="$build" bash scripts/fuzz.sh --ci
  # Last, the real program driven end to end through its accessibility tree.
  # Once: each step waits for the state it needs, with a bound, so a failure
  # is a fault to find, not a slow machine to retry.
  bash tests/e2e/run_e2e.sh "$build/src/elvarin" "$build/tests/elvarin-fake-backend"
  # Then a zero-access account on three devices.
  bash tests/e2e/run_zero_access.sh "$build/src/elvarin" "$build/tests/elvarin-fake-backend"
fi
