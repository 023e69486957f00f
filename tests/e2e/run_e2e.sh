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

source "$here/world.sh"
printf '{"server_url": "%s"}\n' "$server_url" >"$XDG_CONFIG_HOME/Elvarin/config.json"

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
' 2> >(world_quiet) || status=$?
if [ "$status" -ne 0 ]; then world_report_failure; fi
exit "$status"
