#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# Launch figures of the built desktop program, offscreen with a warm cache:
# the median of 10 launches to the first shown window, and the median of 10
# second launches handing over to a running instance.
# Usage: scripts/bench-launch.sh [path/to/elvarin]   (a build with test hooks)
set -euo pipefail

binary="${1:-build/app/src/elvarin}"
runs=10
work="$(mktemp -d)"
primary=""
cleanup() {
  if [[ -n "$primary" ]]; then kill -TERM "$primary" 2>/dev/null || true; wait "$primary" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{home,config,data,state,run}
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" ELVARIN_ALLOW_INSECURE_DEV_VAULT=1 \
  ELVARIN_TEST_DIALOGS=stderr ELVARIN_TEST_WINDOW_EVENTS=1

now_us() { echo $(( $(date +%s%N) / 1000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Starts the program and returns once it reports its first shown window;
# sets $primary to its process id.
launch_to_shown() {
  local fifo="$work/out.fifo"
  rm -f "$fifo"
  mkfifo "$fifo"
  "$binary" >"$fifo" 2>/dev/null &
  primary=$!
  exec 3<"$fifo"
  local line
  while IFS= read -r -t 20 line <&3; do
    [[ "$line" == "elvarin-test: shown" ]] && break
  done
  # Keep draining so the program never blocks on a full pipe.
  cat <&3 >/dev/null &
  exec 3<&-
}

stop_primary() {
  kill -TERM "$primary"
  wait "$primary" || true
  primary=""
}

"$binary" --frozen-runtime-smoke >/dev/null 2>&1 || true  # warm the cache
launch_to_shown; stop_primary

: >"$work/launch.txt"
for _ in $(seq "$runs"); do
  start=$(now_us)
  launch_to_shown
  echo $(( $(now_us) - start )) >>"$work/launch.txt"
  stop_primary
done

launch_to_shown
: >"$work/handover.txt"
: >"$work/handover_inside.txt"
for _ in $(seq "$runs"); do
  start=$(now_us)
  "$binary" 2>"$work/second.err" >/dev/null
  echo $(( $(now_us) - start )) >>"$work/handover.txt"
  sed -n 's/^elvarin-test: handover_us=//p' "$work/second.err" >>"$work/handover_inside.txt"
done
stop_primary

echo "launch to first shown window, median of $runs: $(median <"$work/launch.txt") us"
echo "second launch to exit after hand-over, median of $runs: $(median <"$work/handover.txt") us"
echo "  of which lock attempt and hand-over round trip: $(median <"$work/handover_inside.txt") us"
