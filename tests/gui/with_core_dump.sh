#!/bin/sh
# with_core_dump.sh COMMAND [ARGS...]
#
# Runs COMMAND with core dumps allowed, in a scratch working folder. When it
# dies of a signal, its core dump is found and the stack of every thread is
# printed with gdb, the crashing one first, so a crash in a test run names
# where it happened. Exits with COMMAND's status.
#
# The core is looked for where the kernel's core_pattern puts it: the
# working folder for a relative pattern, the pattern's folder for an
# absolute one, or systemd's store when a pipe hands it to
# systemd-coredump. TESSALY_KEEP_CORE=<folder> keeps the core there.
set -u

if [ "$#" -eq 0 ]; then
  echo "usage: with_core_dump.sh COMMAND [ARGS...]" >&2
  exit 2
fi

ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)" 2>/dev/null || true
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-core.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/.started"
program=$(command -v "$1" || printf '%s' "$1")
case "$program" in /*) ;; *) program="$(pwd)/$program" ;; esac
shift

# Started in the scratch folder, where a relative core_pattern puts its core.
cd "$scratch" || exit 1
"$program" "$@" &
pid=$!
wait "$pid"
status=$?

if [ "$status" -le 128 ]; then
  exit "$status"
fi

signal=$((status - 128))
echo "with_core_dump.sh: $program (pid $pid) ended by signal $signal"
pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null || echo core)

# The newest core written since the start, in one folder.
newest_core() {
  find "$1" -maxdepth 1 -type f -newer "$scratch/.started" \( -name 'core' -o -name 'core.*' -o -name "*$pid*" \) \
    -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -n 1 | cut -d' ' -f2-
}

core=""
case "$pattern" in
  "|"*systemd-coredump*)
    if command -v coredumpctl >/dev/null 2>&1; then
      # The store takes a moment to receive the dump.
      tries=0
      while [ -z "$core" ] && [ "$tries" -lt 20 ]; do
        if coredumpctl --no-pager -q dump "$pid" --output="$scratch/core.$pid" >/dev/null 2>&1; then
          core="$scratch/core.$pid"
        else
          sleep 0.5
          tries=$((tries + 1))
        fi
      done
    fi
    ;;
  "|"*) ;;
  /*) core=$(newest_core "$(dirname "$pattern")") ;;
  *) core=$(newest_core "$scratch") ;;
esac

if [ -z "$core" ] || [ ! -s "$core" ]; then
  echo "with_core_dump.sh: no core dump was found (core_pattern: $pattern)"
  exit "$status"
fi
if ! command -v gdb >/dev/null 2>&1; then
  echo "with_core_dump.sh: a core dump is in $core but gdb is not installed"
  exit "$status"
fi

echo "with_core_dump.sh: the stack from $core"
# JavaScriptCore's thread-suspension signals mean nothing here.
gdb -batch -nx -q \
  -ex "set pagination off" -ex "set print frame-arguments scalars" \
  -ex "echo --- crashing thread ---\n" -ex "bt 60" \
  -ex "echo --- all threads ---\n" -ex "thread apply all bt 25" \
  "$program" "$core" 2>&1 | grep -v '^\[New LWP\|^warning: Can.t open file\|^warning: Could not load shared library'

if [ -n "${TESSALY_KEEP_CORE:-}" ]; then
  mkdir -p "$TESSALY_KEEP_CORE" && mv "$core" "$TESSALY_KEEP_CORE/" && echo "with_core_dump.sh: core kept in $TESSALY_KEEP_CORE"
fi
case "$core" in "$scratch"/*) ;; *) rm -f "$core" ;; esac
exit "$status"
