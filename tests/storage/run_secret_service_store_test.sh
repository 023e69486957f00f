#!/usr/bin/env bash
# Runs the meeting store's Secret Service test against a real gnome-keyring on
# a private session bus, with a throw-away home so no real keyring is touched.
# Usage: run_secret_service_store_test.sh <path to elvarin_storage_tests>
set -euo pipefail
test_binary=$(realpath "$1")

scratch=$(mktemp -d /tmp/elvarin-keyring.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

export TEST_BINARY="$test_binary"
dbus-run-session -- bash -c '
  set -euo pipefail
  eval "$(echo -n test | gnome-keyring-daemon --unlock --components=secrets)"
  eval "$(gnome-keyring-daemon --start --components=secrets)"
  export GNOME_KEYRING_CONTROL
  "$TEST_BINARY" --gtest_filter="SecretServiceStoreTest.*"
'
