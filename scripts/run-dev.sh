#!/usr/bin/env bash
# Builds Elvarin and the local fake backend, starts the backend on 127.0.0.1
# and runs the application against it, with its own throw-away user folders
# so a real installation's settings and keyring are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ELVARIN_DEV_BUILD_DIR:-build/dev}
port=${ELVARIN_DEV_PORT:-8765}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DELVARIN_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"$(nproc)" --target elvarin elvarin-fake-backend

home="$PWD/$build/dev-home"
mkdir -p -m 0700 "$home" "$home/config/Elvarin" "$home/data" "$home/state" "$home/runtime"
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state"
export XDG_RUNTIME_DIR="$home/runtime"
# Development runs keep their secrets in a private file vault under dev-home.
export ELVARIN_ALLOW_INSECURE_DEV_VAULT=1

config="$XDG_CONFIG_HOME/Elvarin/config.json"
[ -f "$config" ] || printf '{"server_url": "http://127.0.0.1:%s"}\n' "$port" > "$config"

"$build/tests/elvarin-fake-backend" "$port" &
backend=$!
trap 'kill "$backend" 2>/dev/null || true' EXIT
"$build/src/elvarin" "$@"
