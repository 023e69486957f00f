#!/usr/bin/env bash
# Runs the self-check process tests against a real gnome-keyring on a
# private session bus, with a throw-away home so no real keyring is touched.
# Usage: run_self_check_test.sh <path to elvarin_app_tests>
set -euo pipefail
test_binary=$(realpath "$1")

scratch=$(mktemp -d /tmp/elvarin-self-check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
# Tells the tests that the bus and keyring are theirs to write to.
export ELVARIN_PRIVATE_SECRET_SERVICE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL QT_QPA_PLATFORM

export TEST_BINARY="$test_binary"
dbus-run-session -- bash -c '
  set -euo pipefail
  # --unlock creates the login keyring with this password and unlocks it.
  eval "$(echo -n test | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL
  QT_QPA_PLATFORM=offscreen "$TEST_BINARY" --gtest_filter="SelfCheckProcessTest.*:EachCheck/SelfCheckFailureTest.*"
'
