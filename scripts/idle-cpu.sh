#!/usr/bin/env bash
# The program's idle CPU on All Meetings, in the end-to-end run's private
# desktop: signed in as the development account, measured over 60 s.
# Usage: scripts/idle-cpu.sh [build folder]   (default build/rel)
# ELVARIN_IDLE_SECONDS sets the window; ELVARIN_IDLE_PROFILE a command run
# over it with {pid} replaced, e.g. "perf record -g -p {pid} -o idle.data -- sleep 30".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/rel}
ELVARIN_E2E_DRIVER="$PWD/scripts/idle_cpu.py" exec bash tests/e2e/run_e2e.sh "$build/src/elvarin" "$build/tests/elvarin-fake-backend"
