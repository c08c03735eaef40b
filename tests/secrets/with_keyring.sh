#!/bin/sh
# with_keyring.sh COMMAND [ARGS...]
#
# Runs COMMAND inside a private D-Bus session whose Secret Service is a
# gnome-keyring daemon with an unlocked login keyring, all kept in a
# throwaway home. Nothing of the caller's own home, keyring or session bus is
# seen or touched. Exits with COMMAND's status.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: with_keyring.sh COMMAND [ARGS...]" >&2
  exit 2
fi

if [ -z "${TESSALY_KEYRING_INNER:-}" ]; then
  # Outer half: a fresh home and XDG folders, then a private session bus.
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-keyring.XXXXXX")
  # A helper the command started (a web view's) may still be writing in the
  # home for a moment after the command ends; the removal waits it out
  # rather than turn the command's status into its own.
  remove_scratch() {
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      rm -rf "$scratch" 2>/dev/null && return 0
      sleep 0.2
    done
    echo "with_keyring.sh: could not remove $scratch" >&2
  }
  trap remove_scratch EXIT
  mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/state" "$scratch/runtime"
  chmod 700 "$scratch" "$scratch/runtime"
  export HOME="$scratch/home"
  export XDG_DATA_HOME="$scratch/data"
  export XDG_CONFIG_HOME="$scratch/config"
  export XDG_CACHE_HOME="$scratch/cache"
  export XDG_STATE_HOME="$scratch/state"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  # No display: an unlock prompt must fail at once instead of waiting for a
  # person who is not there.
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK || true
  status=0
  TESSALY_KEYRING_INNER=1 dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inner half, on the private bus. The password only unlocks the throwaway
# login keyring; it is created with it on first start.
unset TESSALY_KEYRING_INNER
daemon_output=$(printf '%s\n' "throwaway-keyring-password" |
  gnome-keyring-daemon --unlock --components=secrets)
# Take only NAME=value lines; the output is never evaluated as shell code.
old_ifs=$IFS
IFS='
'
for line in $daemon_output; do
  case "$line" in
    [A-Z_]*=*)
      name=${line%%=*}
      case "$name" in
        *[!A-Z0-9_]*) ;;
        *) export "$line" ;;
      esac
      ;;
  esac
done
IFS=$old_ifs

# The daemon answers on the bus once it has started; wait for it briefly.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -ge 50 ]; then
    echo "with_keyring.sh: the keyring daemon did not start" >&2
    exit 1
  fi
  sleep 0.1
done
daemon_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
  sed -n 's/.*uint32 \([0-9][0-9]*\).*/\1/p')

status=0
"$@" || status=$?

if [ -n "$daemon_pid" ]; then
  kill "$daemon_pid" 2>/dev/null || true
fi
exit "$status"
