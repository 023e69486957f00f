#!/usr/bin/env bash
# The whole program as a person meets it: a private X server (Xvfb) with
# openbox, a session bus with the accessibility bus and an unlocked
# gnome-keyring, the fake backend on a free loopback port, and the real
# elvarin binary with Qt's accessibility on, driven by drive.py through the
# accessibility tree only.
# Usage: run_e2e.sh <elvarin> <elvarin-fake-backend> [screens folder]
set -euo pipefail
app_binary=$(realpath "$1")
backend_binary=$(realpath "$2")
screens=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d /tmp/elvarin-e2e.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
umask 077
mkdir -p "$scratch/home" "$scratch/config/Elvarin" "$scratch/data" "$scratch/state" "$scratch/run"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/run"
unset WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL ELVARIN_ALLOW_INSECURE_DEV_VAULT
unset QT_QPA_PLATFORM
# Qt's xcb platform reads the keymap through libxkbcommon-x11, which hands
# strndup a length past the end of an atom name's text; strict string checks
# report that library's read, not ours, so they are off for this X11 run.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi

mkfifo "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x900x24 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
read -r -t 30 number <"$scratch/display" || { cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.1
done

# A private sound server: the microphone is a 660 Hz sine, the default
# sink (the system audio) plays speech.
export PULSE_RUNTIME_PATH="$scratch/run/pulse" JACK_NO_START_SERVER=1
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE
cat >"$scratch/asound.conf" <<'ALSA'
pcm.!default { type pulse }
ctl.!default { type pulse }
ALSA
export ALSA_CONFIG_PATH="$scratch/asound.conf"
pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit --use-pid-file=false \
  --disable-shm=true --log-target=stderr --log-level=error \
  -L "module-null-sink sink_name=elvarin_null rate=48000" \
  -L "module-null-sink sink_name=elvarin_mic rate=48000 channels=1" \
  -L "module-sine sink=elvarin_mic frequency=660" \
  -L "module-native-protocol-unix" 2>"$scratch/pulseaudio.log" &
pids+=($!)
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then break; fi
  sleep 0.1
done
pactl set-default-sink elvarin_null
pactl set-default-source elvarin_mic.monitor
for device in elvarin_mic.monitor elvarin_null.monitor; do
  parec --latency-msec=50 -d "$device" >/dev/null 2>&1 &
  pids+=($!)
done
espeak-ng -w "$scratch/speech.wav" "We agreed to ship the release on Friday after the design review." 2>/dev/null
(while true; do paplay -d elvarin_null "$scratch/speech.wav" 2>/dev/null || sleep 0.5; done) &
pids+=($!)

# A free loopback port for the backend.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$backend_binary" "$port" >"$scratch/backend.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
printf '{"server_url": "http://127.0.0.1:%s"}\n' "$port" >"$XDG_CONFIG_HOME/Elvarin/config.json"

export ELVARIN_E2E_APP="$app_binary" ELVARIN_E2E_SCREENS="$screens" ELVARIN_E2E_SCRATCH="$scratch"
# Another driver (a measuring script) may run in the same world.
export ELVARIN_E2E_DRIVER="${ELVARIN_E2E_DRIVER:-$here/drive.py}" ELVARIN_E2E_HERE="$here"
status=0
dbus-run-session -- bash -c '
  set -euo pipefail
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$ELVARIN_E2E_SCRATCH/atspi.log" 2>&1 &
  # The keyring is private to this run; its password guards nothing else.
  eval "$(printf %s e2e | gnome-keyring-daemon --unlock --components=secrets)"
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  # A notification area, as a desktop panel gives one: the tray menu quits.
  /usr/bin/python3 "$ELVARIN_E2E_HERE/tray_host.py" "$ELVARIN_E2E_SCRATCH/tray-items" &
  for _ in $(seq 1 100); do [ -e "$ELVARIN_E2E_SCRATCH/tray-items.ready" ] && break; sleep 0.1; done
  exec /usr/bin/python3 "$ELVARIN_E2E_DRIVER"
' 2> >(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry daemon' >&2) || status=$?
if [ "$status" -ne 0 ]; then
  echo "== the program's output" >&2
  tail -n 80 "$scratch/app.log" >&2 2>/dev/null || true
  echo "== the backend's output" >&2
  tail -n 40 "$scratch/backend.log" >&2 || true
fi
exit "$status"
