#!/usr/bin/env bash
# Starts the machine services that the DNS-SD tests need: the system D-Bus, then an avahi-daemon that
# runs with our own loopback-only configuration (scripts/avahi/avahi-daemon.conf). Idempotent: a bus
# or a daemon of ours that is already up is left alone. Needs root; CI runs as root without systemd.
#
# avahi-daemon is never started with the distribution's default configuration: that one multicasts
# on every interface, and test announcements must stay on loopback. If some other avahi-daemon is
# already running, this script refuses to go on rather than let the tests publish through it.
#
# When the services cannot be started (not root, binaries missing) the script says so and exits 0;
# the tests that need the daemon then fail in CI (CI=true) and skip locally, each with a message.
set -euo pipefail
cd "$(dirname "$0")/.."

runtime_dir=/run/glasswing-test
# The tests look for this path in the running daemon's command line (see the DNS-SD test fixture).
conf="$runtime_dir/avahi-daemon.conf"
avahi_pidfile=/run/avahi-daemon/pid

say() { echo "start-test-services: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  say "not root: cannot start the system D-Bus and avahi-daemon; the DNS-SD tests will skip (or fail in CI)"
  exit 0
fi
for tool in dbus-daemon dbus-send avahi-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    say "$tool is not installed (scripts/install-deps.sh installs it); the DNS-SD tests will skip (or fail in CI)"
    exit 0
  fi
done

# Runs a daemon with none of this shell's descriptors beyond the standard three: a daemon that
# outlives the script must not keep a caller's pipe or lock file open (a CI step waiting for its
# output to end, or a lock taken around the tests, would wait for the daemon to exit).
run_daemon() {
  (
    for fd in /proc/"$BASHPID"/fd/*; do
      fd="${fd##*/}"
      [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
    exec "$@"
  )
}

bus_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId \
    >/dev/null 2>&1
}

# Prints "2" once avahi's server has finished probing its host name (AVAHI_SERVER_RUNNING).
avahi_state() {
  dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | awk '/int32/ {print $2}'
}

avahi_pid() {
  local pid
  pid="$(cat "$avahi_pidfile" 2>/dev/null || true)"
  if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q avahi-daemon; then
    echo "$pid"
  fi
}

# --- system D-Bus ---------------------------------------------------------------------------------
if ! bus_answers; then
  mkdir -p /run/dbus
  rm -f /run/dbus/pid
  run_daemon dbus-daemon --system --fork
  for _ in $(seq 50); do
    bus_answers && break
    sleep 0.1
  done
  if ! bus_answers; then
    say "the system D-Bus did not come up; the DNS-SD tests will skip (or fail in CI)"
    exit 0
  fi
  say "system D-Bus started"
fi

# --- avahi-daemon on loopback ---------------------------------------------------------------------
mkdir -p "$runtime_dir"
pid="$(avahi_pid)"
if [ -n "$pid" ]; then
  cmdline="$(tr '\0' ' ' <"/proc/$pid/cmdline")"
  case "$cmdline" in
    *" -f $conf "*|*" --file=$conf "*) ;;
    *)
      say "avahi-daemon (pid $pid) is running with a configuration that is not the loopback-only test one:"
      say "  $cmdline"
      say "refusing to run the DNS-SD tests through it; stop it and run this script again"
      exit 1
      ;;
  esac
  if cmp -s scripts/avahi/avahi-daemon.conf "$conf"; then
    if [ "$(avahi_state)" = 2 ]; then
      exit 0
    fi
  else
    # Our own daemon, started from an older copy of the file: restart it with the current one.
    say "test configuration changed; restarting avahi-daemon (pid $pid)"
    kill "$pid"
    for _ in $(seq 50); do
      [ -d "/proc/$pid" ] || break
      sleep 0.1
    done
    pid=""
  fi
fi

if [ -z "$pid" ]; then
  rm -f "$avahi_pidfile"
  cp scripts/avahi/avahi-daemon.conf "$conf.tmp"
  mv "$conf.tmp" "$conf"
  # --no-proc-title keeps "-f $conf" visible in /proc/PID/cmdline, which is how this script and the
  # tests recognise the daemon as ours.
  run_daemon avahi-daemon -D --no-proc-title -f "$conf"
fi

# Host-name probing takes about a second; registrations made before it ends are published later.
for _ in $(seq 100); do
  [ "$(avahi_state)" = 2 ] && break
  sleep 0.1
done
if [ "$(avahi_state)" != 2 ]; then
  say "avahi-daemon did not reach the running state; the DNS-SD tests will skip (or fail in CI)"
  exit 0
fi
say "avahi-daemon running on loopback only ($conf)"
