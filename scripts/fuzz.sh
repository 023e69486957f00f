#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs them: in build/fuzz,
# or in the tree ELVARIN_FUZZ_BUILD_DIR names (scripts/test.sh passes its own).
#   scripts/fuzz.sh                 build only (build/fuzz)
#   scripts/fuzz.sh --ci            build, then run every target for 10 s on its seed corpus
#   scripts/fuzz.sh --long SECONDS  build, then run every target for SECONDS
#   scripts/fuzz.sh --runs N        build, then run every target for N executions
# Targets run in parallel, up to nproc at once (ELVARIN_FUZZ_JOBS overrides);
# ELVARIN_FUZZ_TARGETS="json url" limits the run to those targets. Corpora
# grow in <tree>/corpus/<target> (the checked-in seeds in fuzz/corpus
# are read, never written); a crash leaves its input in
# <tree>/artifacts/<target>/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=0
runs=0
seed=()
case "${1:-}" in
  # A fixed seed, so a CI run explores the same inputs each time.
  --ci) seconds=10 seed=(-seed=1) ;;
  --long)
    seconds=${2:?"--long needs a number of seconds"}
    [[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "--long needs a positive number of seconds" >&2; exit 2; }
    ;;
  --runs)
    runs=${2:?"--runs needs a number of executions"}
    [[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a positive number of executions" >&2; exit 2; }
    ;;
  "") ;;
  *) echo "usage: $0 [--ci | --long SECONDS | --runs N]" >&2; exit 2 ;;
esac

build=${ELVARIN_FUZZ_BUILD_DIR:-build/fuzz}
jobs=${ELVARIN_FUZZ_JOBS:-$(nproc)}

# A tree that already builds the targets is built as it is: the sanitized
# test tree (scripts/test.sh) builds them beside the tests, from the same
# library objects.
if ! grep -qs '^ELVARIN_FUZZ:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DELVARIN_FUZZ=ON -DELVARIN_SANITIZE=OFF -DELVARIN_BUILD_TESTS=OFF -DELVARIN_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" -j"$jobs" --target elvarin_fuzz_targets elvarin_wordlist

(( seconds > 0 || runs > 0 )) || exit 0

# The dictionary each target starts from.
dictionary_of() {
  case "$1" in
    url | websocket_url | otpauth | loopback_request | service_url) echo fuzz/dict/url.dict ;;
    json | json_differential | config | policy | problem | wire_* | recovery | key_epoch | custody_record | pairing_row | approver_row | first_run_record | pairing_relay | crypto_events | update_manifest | journal | sealed_envelope | opened_section | pairing_body) echo fuzz/dict/json.dict ;;
    *) echo "" ;;
  esac
}

targets=()
if [[ -n "${ELVARIN_FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$ELVARIN_FUZZ_TARGETS"
else
  for path in fuzz/*_fuzz.cpp; do
    name=$(basename "$path" _fuzz.cpp)
    targets+=("$name")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Targets that read files write their inputs here: memory when the machine
# has it, as a disk round trip per input would dominate their time.
if [[ -d /dev/shm && -w /dev/shm ]]; then
  scratch=$(mktemp -d /dev/shm/elvarin-fuzz.XXXXXX)
else
  scratch="$PWD/$build/tmp"
  rm -rf "$scratch"
  mkdir -p "$scratch"
fi
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/logs"
export TMPDIR="$scratch"

# Flags a target needs beyond the common ones.
extra_flags_of() {
  case "$1" in
    # The listener's thread keeps allocations across inputs, so a per-input
    # leak scan would run after every input and find only those; the leak
    # check at exit still runs.
    loopback_request) echo -detect_leaks=0 ;;
    *) echo "" ;;
  esac
}

run_target() {
  local name=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/" dict
  dict=$(dictionary_of "$name")
  mkdir -p "$corpus" "$artifacts"
  local args=(-timeout=25 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts")
  if (( runs > 0 )); then args+=(-runs="$runs"); else args+=(-max_total_time="$seconds"); fi
  [[ -n "$dict" ]] && args+=(-dict="$dict")
  local extra
  extra=$(extra_flags_of "$name")
  [[ -n "$extra" ]] && args+=("$extra")
  args+=("${seed[@]}")
  "$build/fuzz/fuzz_$name" "${args[@]}" "$corpus" "fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1
}

failed=()
for name in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  rm -f "$build/logs/$name.rc"
  (if run_target "$name"; then echo 0; else echo $?; fi >"$build/logs/$name.rc") &
done
wait
for name in "${targets[@]}"; do
  [[ "$(cat "$build/logs/$name.rc" 2>/dev/null)" == 0 ]] || failed+=("$name")
done

printf '%-24s %12s %10s\n' target execs exec/s
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-24s %12s %10s\n' "$name" "${execs:-?}" "${rate:-?}"
done

if (( ${#failed[@]} > 0 )); then
  for name in "${failed[@]}"; do
    echo "fuzz_$name failed; its log:" >&2
    tail -n 60 "$build/logs/$name.log" >&2
  done
  exit 1
fi
