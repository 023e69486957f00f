#!/usr/bin/env bash
# Runs the window's session-lock test on a private session bus, where the
# test plays the screen saver.
# Usage: run_session_lock_window_test.sh <path to elvarin_ui_window_tests>
set -euo pipefail
test_binary=$(realpath "$1")

scratch=$(mktemp -d /tmp/elvarin-window-lock.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" QT_QPA_PLATFORM=offscreen
# Tells the tests that the bus is theirs to take names on.
export ELVARIN_PRIVATE_SESSION_BUS=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- "$test_binary" --gtest_filter='WindowSessionLockBusTest.*'
