#!/usr/bin/env bash
# Builds Elvarin and the local fake backend, starts the backend on 127.0.0.1
# (or reuses the one an earlier run started) and runs the application against
# it. The application gets its own user folders and its own Secret Service, a
# gnome-keyring on a private session bus, under build/dev/dev-home, so a real
# installation's settings and keyring are never touched.
# Headless: xvfb-run -a bash scripts/run-dev.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ELVARIN_DEV_BUILD_DIR:-build/dev}
port=${ELVARIN_DEV_PORT:-8765}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DELVARIN_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"$(nproc)" --target elvarin elvarin-fake-backend

umask 077
home="$PWD/$build/dev-home"
folders=("$home" "$home/config" "$home/config/Elvarin" "$home/data" "$home/state" "$home/runtime")
mkdir -p "${folders[@]}"
# Folders of an earlier run may have been created readable by others.
chmod 0700 "${folders[@]}"
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state"
export XDG_RUNTIME_DIR="$home/runtime"

# Point the configuration at the development backend on every run, keeping
# whatever else it holds; private, like every file the application writes.
origin="http://127.0.0.1:$port"
config="$XDG_CONFIG_HOME/Elvarin/config.json"
next="$config.run-dev"
if [ -s "$config" ] && jq -e 'type == "object"' "$config" >/dev/null 2>&1; then
  jq -S -a --arg url "$origin" '.server_url = $url' "$config" >"$next"
else
  jq -n -S -a --arg url "$origin" '{server_url: $url}' >"$next"
fi
chmod 0600 "$next"
mv -f "$next" "$config"

backend_binary="$PWD/$build/tests/elvarin-fake-backend"
pid_file="$home/fake-backend.pid"
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# True when the pid file names a live fake backend (not a recycled pid).
our_backend_runs() {
  [ -f "$pid_file" ] || return 1
  local pid exe
  pid=$(cat "$pid_file")
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
  [ "${exe% (deleted)}" = "$backend_binary" ]
}

if port_taken; then
  if ! our_backend_runs; then
    echo "run-dev: 127.0.0.1:$port is taken by another program; set ELVARIN_DEV_PORT to a free port." >&2
    exit 1
  fi
  echo "run-dev: using the fake backend already running on 127.0.0.1:$port."
else
  "$backend_binary" "$port" &
  backend=$!
  echo "$backend" >"$pid_file"
  trap 'kill "$backend" 2>/dev/null || true; rm -f "$pid_file"' EXIT
  for _ in $(seq 100); do
    port_taken && break
    # The backend has already said in one line why it stopped.
    kill -0 "$backend" 2>/dev/null || exit 1
    sleep 0.05
  done
fi

# The development keyring's password only guards throw-away development data.
export ELVARIN_DEV_KEYRING_PASSWORD=${ELVARIN_DEV_KEYRING_PASSWORD:-elvarin-dev}
export ELVARIN_DEV_BINARY="$PWD/$build/src/elvarin"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL ELVARIN_ALLOW_INSECURE_DEV_VAULT
dbus-run-session -- bash -c '
  set -euo pipefail
  # Creates the keyring on the first run and unlocks it on every run.
  eval "$(printf %s "$ELVARIN_DEV_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets)"
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  unset ELVARIN_DEV_KEYRING_PASSWORD
  "$ELVARIN_DEV_BINARY" "$@"
' bash "$@"
