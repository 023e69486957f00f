#!/usr/bin/env bash
# Runs a test binary's gtest filter on a private X server (Xvfb, on a display
# number it picks itself) with openbox as the window manager, and a
# throw-away home so no real settings are touched.
# Usage: run_with_xvfb.sh <test binary> <filter>
set -euo pipefail
test_binary=$(realpath "$1")
filter=$2

scratch=$(mktemp -d /tmp/elvarin-xvfb.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 0700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
unset WAYLAND_DISPLAY XAUTHORITY

# -displayfd writes the display number once the server accepts clients.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
read -r -t 30 number <"$scratch/display" || { cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
pids+=($!)
# The window manager is up once it names itself on the root window.
for _ in $(seq 1 300); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.1
done

# Qt's xcb platform reads the keymap through libxkbcommon-x11, which hands
# strndup a length past the end of an atom name's text; strict string checks
# report that library's read, not ours, so they are off for X11 runs only.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi

# Tells the tests that the display is theirs to open windows on.
export ELVARIN_PRIVATE_X_DISPLAY=1
"$test_binary" --gtest_filter="$filter"
