# The private desktop both end-to-end runs share, sourced by them: a scratch
# folder removed on exit, a private X server (Xvfb) with openbox, a private
# sound server, and the fake backend on a free loopback port. The caller sets
# app_binary and backend_binary (and optionally backend_options, the
# backend's flags) first; afterwards $scratch, $port and
# $server_url name the world, world_track <pid> adds a process to the ones
# ended on exit, and world_report_failure prints the programs' output.
set -euo pipefail

scratch=$(mktemp -d /tmp/elvarin-e2e.XXXXXX)
pids=()
world_track() { pids+=("$1"); }
world_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap world_cleanup EXIT
umask 077
mkdir -p "$scratch/home" "$scratch/config/Elvarin" "$scratch/data" "$scratch/state" "$scratch/run"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/run"
unset WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL ELVARIN_ALLOW_INSECURE_DEV_VAULT
unset QT_QPA_PLATFORM AT_SPI_BUS_ADDRESS SPEECHD_ADDRESS
# Qt's xcb platform reads the keymap through libxkbcommon-x11, which hands
# strndup a length past the end of an atom name's text; strict string checks
# report that library's read, not ours, so they are off for this X11 run.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi

mkfifo "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x900x24 3>"$scratch/display" 2>"$scratch/xvfb.log" &
world_track $!
read -r -t 30 number <"$scratch/display" || { cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
world_track $!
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
world_track $!
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then break; fi
  sleep 0.1
done
pactl set-default-sink elvarin_null
pactl set-default-source elvarin_mic.monitor
for device in elvarin_mic.monitor elvarin_null.monitor; do
  parec --latency-msec=50 -d "$device" >/dev/null 2>&1 &
  world_track $!
done
espeak-ng -w "$scratch/speech.wav" "We agreed to ship the release on Friday after the design review." 2>/dev/null
(while true; do paplay -d elvarin_null "$scratch/speech.wav" 2>/dev/null || sleep 0.5; done) &
world_track $!

# A free loopback port for the backend.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$backend_binary" ${backend_options:-} "$port" >"$scratch/backend.log" 2>&1 &
world_track $!
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
server_url="http://127.0.0.1:$port"

# Quiets the bus daemons' routine lines on the runs' standard error.
world_quiet() { grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry daemon' >&2; }

world_report_failure() {
  local log
  for log in "$scratch"/app*.log; do
    [ -e "$log" ] || continue
    echo "== the program's output ($(basename "$log"))" >&2
    tail -n 80 "$log" >&2 || true
  done
  echo "== the backend's output" >&2
  tail -n 40 "$scratch/backend.log" >&2 || true
}
