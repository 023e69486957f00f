#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# Runs every benchmark of one benchmark binary for a single round, so a
# benchmark that no longer runs to its end fails the test run. The figures
# of such a run mean nothing (sanitized build, one iteration, a busy machine).
# Usage: scripts/bench-once.sh path/to/elvarin_<suite>_bench [benchmark flags]
# Fails when the binary fails or any benchmark reports an error; a benchmark
# that needs what the machine or the build lacks says so and is let pass.
set -euo pipefail

binary="$1"
shift
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

export ELVARIN_BENCH_ONCE=1
# The benchmarks that take a size from the environment run small.
export ELVARIN_BENCH_MEETINGS="${ELVARIN_BENCH_MEETINGS:-40}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Leaks are the test suites' to find; a benchmark keeps its corpora and the
# toolkit's font caches to the end.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
status=0
"$binary" --benchmark_min_time=0 --benchmark_repetitions=1 "$@" >"$out" 2>&1 || status=$?
cat "$out"
if [[ $status -ne 0 ]]; then
  echo "== $(basename "$binary") ended with status $status" >&2
  exit 1
fi
# Let pass: no X display, and a sanitized build, where the sanitizer's own
# operator new stands in for the counting one.
if grep 'ERROR OCCURRED' "$out" |
  grep -v -e "ERROR OCCURRED: 'needs an X display'" -e "ERROR OCCURRED: 'the counting operator new is not linked'" >&2; then
  echo "== a benchmark of $(basename "$binary") reported an error" >&2
  exit 1
fi
if ! grep -q '^BM_' "$out"; then
  echo "== $(basename "$binary") ran no benchmark" >&2
  exit 1
fi
