#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), unpacks it into a scratch
# root and runs the unpacked program's release self-check on a private
# session bus with an unlocked gnome-keyring and a throw-away home. Fails
# unless the report says every check passed in a packaged build.
#   scripts/package-check.sh [package.deb]   (an existing package skips the build)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -ge 1 ]]; then
  package=$(realpath "$1")
else
  package=$(bash scripts/package.sh | tail -n 1)
fi

scratch=$(mktemp -d /tmp/elvarin-package-check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$package" "$scratch/root"
program="$scratch/root/usr/bin/elvarin"
[[ -x "$program" ]] || { echo "the package holds no usr/bin/elvarin" >&2; exit 1; }
# Nothing of the test tree ships.
if find "$scratch/root" -name '*fake*' | grep -q .; then
  echo "the package holds a test program" >&2
  exit 1
fi

mkdir -m 0700 "$scratch/home" "$scratch/run" "$scratch/tmp"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" TMPDIR="$scratch/tmp"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export ELVARIN_FROZEN_SMOKE_REPORT="$scratch/report.json"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL QT_QPA_PLATFORM
unset ELVARIN_ALLOW_INSECURE_DEV_VAULT
export PROGRAM="$program"
status=0
dbus-run-session -- bash -c '
  set -euo pipefail
  eval "$(echo -n test | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL
  status=0
  "$PROGRAM" --frozen-runtime-smoke || status=$?
  # The throw-away keyring entries are gone again.
  items=$(gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.SearchItems {})
  if [[ "$items" != "(@ao [], @ao [])" && "$items" != "([], [])" ]]; then
    echo "the self-check left keyring entries: $items" >&2
    exit 3
  fi
  exit "$status"
' || status=$?

echo "== self-check report (exit status $status)"
cat "$scratch/report.json" 2>/dev/null || echo "(no report)"
[[ $status -eq 0 ]] || exit 1
jq -e '.status == "ok" and .development_file_vault == "excluded" and .main_window == "created-and-closed"' \
  "$scratch/report.json" >/dev/null
# The check cleans up after itself: nothing in the temporary folder.
if [[ -n "$(ls -A "$scratch/tmp")" ]]; then
  echo "the self-check left files in its temporary folder" >&2
  exit 1
fi
echo "== the packaged self-check passed"
