#!/usr/bin/env bash
# Runs a test binary once per gtest filter against a real gnome-keyring on a
# private session bus, with a throw-away home so no real keyring is touched.
# Filters run in order, each in its own process (a test that locks the
# collection for good goes last).
# Usage: with_secret_service.sh <test binary> <filter> [<filter> ...]
set -euo pipefail
test_binary=$(realpath "$1")
shift

scratch=$(mktemp -d /tmp/elvarin-keyring.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

export TEST_BINARY="$test_binary"
dbus-run-session -- bash -c '
  set -euo pipefail
  # --unlock creates the login keyring with this password and unlocks it.
  eval "$(echo -n test | gnome-keyring-daemon --unlock --components=secrets)"
  eval "$(gnome-keyring-daemon --start --components=secrets)"
  export GNOME_KEYRING_CONTROL
  for filter in "$@"; do
    "$TEST_BINARY" --gtest_filter="$filter"
  done
' bash "$@"
