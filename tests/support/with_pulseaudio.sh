#!/usr/bin/env bash
# Runs a test binary once per gtest filter against a private PulseAudio
# server: a null sink as the default sink (its monitor is the system audio)
# and a 660 Hz sine as the default source (the microphone), reached by
# PortAudio through ALSA's pulse plugin. The sine is module-sine playing
# into a second null sink whose monitor is the default source:
# module-sine-source has a fixed 2 s latency and hands its audio over in
# 2 s bursts, as no real microphone does. A throw-away home and runtime
# folder keep any real sound server out of reach; works as root.
# Usage: with_pulseaudio.sh <test binary> <filter> [<filter> ...]
set -euo pipefail
test_binary=$(realpath "$1")
shift

scratch=$(mktemp -d /tmp/elvarin-pulse.XXXXXX)
server_pid=""
keepers=()
cleanup() {
  for pid in "${keepers[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 0700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" PULSE_RUNTIME_PATH="$scratch/run/pulse"
export XDG_CONFIG_HOME="$scratch/home/.config"
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# PortAudio also probes JACK; never let it start a server.
export JACK_NO_START_SERVER=1
# ALSA's default device is the sound server, and the only device: the
# distribution's configuration would have PortAudio open every plugin it
# lists (JACK, the a52 and libav converters) just to enumerate them.
cat >"$scratch/asound.conf" <<'ALSA'
pcm.!default { type pulse }
ctl.!default { type pulse }
ALSA
export ALSA_CONFIG_PATH="$scratch/asound.conf"

# --system=false with a private runtime folder is what lets root run a
# per-user server; -n skips the system configuration.
pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit --use-pid-file=false \
  --disable-shm=true --log-target=stderr --log-level=error \
  -L "module-null-sink sink_name=elvarin_null rate=48000" \
  -L "module-null-sink sink_name=elvarin_mic rate=48000 channels=1" \
  -L "module-sine sink=elvarin_mic frequency=660" \
  -L "module-native-protocol-unix" 2>"$scratch/pulseaudio.log" &
server_pid=$!
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then break; fi
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "PulseAudio did not start:" >&2
  cat "$scratch/pulseaudio.log" >&2
  exit 1
fi
pactl set-default-sink elvarin_null
pactl set-default-source elvarin_mic.monitor
# With no client asking for low latency a null sink renders in 2 s blocks,
# as no real device does: one quiet reader on each keeps it at 50 ms.
for device in elvarin_mic.monitor elvarin_null.monitor; do
  parec --latency-msec=50 -d "$device" >/dev/null 2>&1 &
  keepers+=("$!")
done
# A sink picks up a new latency only when its current 2 s block ends.
sleep 2.5

# The server pid lets a test stop the server (SIGSTOP) to play a hung one.
export ELVARIN_PULSE_TEST=1 ELVARIN_PULSE_SCRATCH="$scratch" ELVARIN_PULSE_SERVER_PID="$server_pid"
for filter in "$@"; do
  "$test_binary" --gtest_filter="$filter"
done
