#!/usr/bin/env bash
# Runs the package-installer D-Bus tests on a private session bus, where the
# tests play PackageKit.
# Usage: run_update_bus_test.sh <path to elvarin_ui_window_tests>
set -euo pipefail
test_binary=$(realpath "$1")

scratch=$(mktemp -d /tmp/elvarin-update-bus.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" QT_QPA_PLATFORM=offscreen
# Tells the tests that the bus is theirs to take names on.
export ELVARIN_PRIVATE_SESSION_BUS=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- "$test_binary" --gtest_filter='PackageKitBusTest.*'
