#!/bin/sh
# The application as a process: quit ends with 0 (also with standard output
# and error closed, and with no tray host on the bus), a second launch hands
# over to the running one, a failing start-up and a missing display end
# non-zero, and a damaged key shows its dialog and ends with 1.
#   application_test.sh <tessaly> <with_keyring.sh>
set -u
app=$1
keyring=$2

if [ -z "${TESSALY_APP_TEST_INNER:-}" ]; then
  # No display: the application says so and ends with 1.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1 </dev/null); status=$?
  if [ "$status" -ne 1 ]; then echo "FAIL no display: status $status"; exit 1; fi
  case "$out" in *display*) ;; *) echo "FAIL no display: message '$out'"; exit 1 ;; esac
  echo "ok no display"
  TESSALY_APP_TEST_INNER=1 NO_AT_BRIDGE=1 exec "$keyring" xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

failures=0
passes=1  # the display check above
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "ok $*"; passes=$((passes + 1)); }

owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.tessaly.app 2>/dev/null | grep -q true
}

# Waits up to 60 s for the running application to have opened its library.
wait_started() {
  i=0
  while [ $i -lt 600 ]; do
    if owned && [ -e "$1/tessaly.db" ]; then sleep 0.5; return 0; fi
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1; i=$((i + 1))
  done
  return 1
}

quit_app() {
  gdbus call --session --dest com.tessaly.app --object-path /com/tessaly/app \
    --method org.gtk.Actions.Activate quit "[]" "{}" >/dev/null
}

# Waits up to 20 s for pid to end; its status is left in $status (143 when
# it had to be killed).
wait_end() {
  ( sleep 20; kill "$1" 2>/dev/null ) &
  watchdog=$!
  wait "$1"; status=$?
  kill $watchdog 2>/dev/null
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# 1. Start (no tray host on this bus), a second launch, then quit: status 0.
lib="$scratch/one"
TESSALY_DIR=$lib "$app" >"$scratch/out1" 2>&1 &
pid=$!
if wait_started "$lib" $pid; then
  TESSALY_DIR=$lib timeout 30 "$app" >/dev/null 2>&1; second=$?
  if [ "$second" -eq 0 ] && kill -0 $pid 2>/dev/null; then pass "second launch"; else
    fail "second launch: status $second, first still running: $(kill -0 $pid 2>/dev/null && echo yes || echo no)"; fi
  quit_app
  wait_end $pid
  [ "$status" = 0 ] && pass "quit" || fail "quit: status $status"
else
  fail "start: never came up"; cat "$scratch/out1"; kill $pid 2>/dev/null
fi

# 2. Standard output and error closed.
lib="$scratch/two"
TESSALY_DIR=$lib "$app" >&- 2>&- &
pid=$!
if wait_started "$lib" $pid; then
  quit_app
  wait_end $pid
  [ "$status" = 0 ] && pass "closed descriptors" || fail "closed descriptors: status $status"
else
  fail "closed descriptors: never came up"; kill $pid 2>/dev/null
fi

# 3. A start-up that fails (the library folder cannot be made) ends non-zero.
touch "$scratch/file"
TESSALY_DIR="$scratch/file/lib" timeout 60 "$app" >"$scratch/out3" 2>&1; status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then pass "failing start-up ($status)"; else
  fail "failing start-up: status $status"; cat "$scratch/out3"; fi

# 4. A damaged library key: the dialog "Tessaly can't open your library"
# waits for the user, then the run ends with 1 and the library folder stays
# as it was. Last, since the damaged item stands in for every library.
lib="$scratch/four"
title="Tessaly can't open your library"
if ! command -v xdotool >/dev/null; then
  fail "key failure: xdotool is missing (scripts/tessaly install adds it)"
else
  printf '%s' "not-a-key" | secret-tool store --label="damaged key" xdg:schema com.tessaly.app.Credential \
    service com.tessaly.app account jbufuzb-tgv
  TESSALY_DIR=$lib "$app" >"$scratch/out4" 2>&1 &
  pid=$!
  dialog="" i=0
  while [ -z "$dialog" ] && [ $i -lt 300 ] && kill -0 $pid 2>/dev/null; do
    dialog=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1)
    sleep 0.1; i=$((i + 1))
  done
  if [ -z "$dialog" ]; then
    fail "key failure: no dialog titled '$title'"; cat "$scratch/out4"; kill $pid 2>/dev/null
  else
    sleep 0.5
    kill -0 $pid 2>/dev/null && pass "key failure waits for the user" || fail "key failure: ended before the dialog was closed"
    xdotool windowfocus --sync "$dialog" key Return
    wait_end $pid
    [ "$status" = 1 ] && pass "key failure exit status 1" || fail "key failure: status $status"
    [ -e "$lib/tessaly.db" ] && fail "key failure: a database was made"
  fi
  secret-tool clear xdg:schema com.tessaly.app.Credential service com.tessaly.app account jbufuzb-tgv
fi

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
