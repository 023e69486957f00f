#!/usr/bin/env bash
# A zero-access account on three devices, in the private desktop of
# world.sh. Each device is its own elvarin process with its own home,
# configuration, data, state, cache and runtime folders, its own session bus
# and, on that bus, its own unlocked gnome-keyring (its keyring files under
# its own data folder), so no device can reach another's vault. One
# accessibility bus, on the desktop's session bus, carries all three to
# drive_zero_access.py, which drives them by accessible names only.
# Usage: run_zero_access.sh <elvarin> <elvarin-fake-backend> [screens folder]
set -euo pipefail

# The owner check asks polkit only at the system bus's fixed socket. As
# root, the run moves into a mount namespace of its own (the variable names
# the one it left: the covering happens only in another), where a scratch
# folder covers /run/dbus for this run alone, the host's /run/dbus never
# touched, and a private system bus there carries an authority that
# approves.
own_mounts=
if [ -n "${ELVARIN_E2E_HOST_MOUNTS:-}" ]; then
  here_mounts=$(readlink /proc/self/ns/mnt)
  if [ "$here_mounts" != "$ELVARIN_E2E_HOST_MOUNTS" ] && [ "$here_mounts" != "$(readlink /proc/1/ns/mnt)" ]; then
    own_mounts=1
  fi
elif [ "$(id -u)" -eq 0 ] && [ -d /run/dbus ] && unshare --mount --propagation private true 2>/dev/null; then
  ELVARIN_E2E_HOST_MOUNTS=$(readlink /proc/self/ns/mnt) exec unshare --mount --propagation private bash "$0" "$@"
fi
unset ELVARIN_E2E_HOST_MOUNTS

app_binary=$(realpath "$1")
backend_binary=$(realpath "$2")
screens=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

# Three devices on one account: each sign-in is a session of its own.
backend_options=--sessions-per-device
source "$here/world.sh"

# Starts a session bus for the folder $1; its address goes to $1/bus.
start_bus() {
  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$1/bus" 4>"$1/bus.pid"
  world_track "$(cat "$1/bus.pid")"
}

# The desktop's bus: the accessibility bus launcher and the driver.
mkdir -p "$scratch/desktop"
start_bus "$scratch/desktop"
DBUS_SESSION_BUS_ADDRESS=$(cat "$scratch/desktop/bus")
export DBUS_SESSION_BUS_ADDRESS
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$scratch/atspi.log" 2>&1 &
world_track $!
for _ in $(seq 1 100); do
  AT_SPI_BUS_ADDRESS=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ') && [ -n "$AT_SPI_BUS_ADDRESS" ] && break
  sleep 0.1
done
[ -n "${AT_SPI_BUS_ADDRESS:-}" ] || { echo "no accessibility bus" >&2; cat "$scratch/atspi.log" >&2; exit 1; }
a11y_address=$AT_SPI_BUS_ADDRESS
unset AT_SPI_BUS_ADDRESS
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

# The private system bus and its authority, whose checks land in $polkit_checks.
polkit_checks=
if [ -n "$own_mounts" ]; then
  mkdir "$scratch/system-bus"
  mount --bind "$scratch/system-bus" /run/dbus
  cat >"$scratch/system-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$scratch/system-bus.conf" --fork --nopidfile --print-pid=4 4>"$scratch/system-bus.pid"
  world_track "$(cat "$scratch/system-bus.pid")"
  polkit_checks="$scratch/polkit-checks"
  /usr/bin/python3 "$here/polkit_authority.py" unix:path=/run/dbus/system_bus_socket "$polkit_checks" \
    2> >(world_quiet) &
  world_track $!
  for _ in $(seq 1 100); do [ -e "$polkit_checks.ready" ] && break; sleep 0.1; done
  [ -e "$polkit_checks.ready" ] || { echo "no polkit authority on the private system bus" >&2; exit 1; }
else
  echo "e2e: no mount namespace of its own here (it needs root and unshare): the owner check falls back to" \
    "the password" >&2
fi

for device in a b c; do
  root="$scratch/device-$device"
  mkdir -p "$root/home" "$root/config/Elvarin" "$root/data" "$root/state" "$root/cache" "$root/run"
  printf '{"server_url": "%s"}\n' "$server_url" >"$root/config/Elvarin/config.json"
  start_bus "$root"
  bus=$(cat "$root/bus")
  (
    export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
    export XDG_STATE_HOME="$root/state" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
    export DBUS_SESSION_BUS_ADDRESS="$bus"
    unset AT_SPI_BUS_ADDRESS
    # Each keyring is private to its device; its password guards nothing else.
    eval "$(printf %s "e2e-$device" | gnome-keyring-daemon --unlock --components=secrets)"
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
    # It leaves with its bus.
    # A notification area on the device's bus: its tray menu quits it.
    /usr/bin/python3 "$here/tray_host.py" "$root/tray-items" 2> >(world_quiet) &
    echo "$!" >"$root/tray.pid"
    # Qt finds the accessibility bus through its session bus only (it
    # connects to AT_SPI_BUS_ADDRESS but never registers there).
    /usr/bin/python3 "$here/a11y_bus_proxy.py" "$a11y_address" "$root/a11y.ready" 2> >(world_quiet) &
    echo "$!" >"$root/a11y.pid"
    # A speech service: what the device reads aloud lands in $root/spoken.
    /usr/bin/python3 "$here/speech_host.py" "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" "$root/spoken" &
    echo "$!" >"$root/speech.pid"
    for _ in $(seq 1 100); do
      [ -e "$root/tray-items.ready" ] && [ -e "$root/a11y.ready" ] && [ -e "$root/spoken.ready" ] && break
      sleep 0.1
    done
    # The device's environment (NAME=value, each ended by a NUL) for the driver.
    env -0 >"$root/env"
  )
  world_track "$(cat "$root/tray.pid")"
  world_track "$(cat "$root/a11y.pid")"
  world_track "$(cat "$root/speech.pid")"
  [ -e "$root/tray-items.ready" ] || { echo "device $device has no notification area" >&2; exit 1; }
  [ -e "$root/a11y.ready" ] || { echo "device $device has no accessibility bus" >&2; exit 1; }
  [ -e "$root/spoken.ready" ] || { echo "device $device has no speech service" >&2; exit 1; }
done

export ELVARIN_E2E_APP="$app_binary" ELVARIN_E2E_SCREENS="$screens" ELVARIN_E2E_SCRATCH="$scratch"
export ELVARIN_E2E_POLKIT="$polkit_checks" ELVARIN_E2E_SERVER="$server_url"
status=0
/usr/bin/python3 "${ELVARIN_E2E_DRIVER:-$here/drive_zero_access.py}" 2> >(world_quiet) || status=$?
if [ "$status" -ne 0 ]; then world_report_failure; fi
exit "$status"
