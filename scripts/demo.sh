#!/usr/bin/env bash
# The main job: the stand-in host plays a test sequence into the Glasswing module, which streams it
# to the test phone on loopback; the phone decodes it and the script prints what the phone measured.
#
#   bash scripts/demo.sh [--size WxH] [--fps RATE] [--codec h264|hevc] [--duration SECONDS]
#                        [--loss RATE] [--host NAME] [--no-install] [--keep]
#
# What happens:
#   1. installs the build's packages (scripts/install-deps.sh; --no-install skips it) and builds the
#      module, the stand-in host, the test phone and glasswing-trust (preset "default");
#   2. makes a temporary HOME and trusts the phone for the played host there, as code pairing would
#      (glasswing-trust writes the host's trusted-peers file and the phone's token file), with
#      DNS-SD advertising switched off;
#   3. in a network namespace of its own (loopback only, so the fixed ports 471x0-47102 never meet
#      another program's), starts gw-host, waits for the module's control port, and runs
#      glasswing-phone for the duration; then stops the host (which disposes of its instance and
#      shuts the module down as a host does);
#   4. prints the phone's summary: frames received, complete, rebuilt by parity, lost, decoded,
#      bitrate and push-to-arrival latency.
#
# Push-to-arrival latency: host and phone share one CLOCK_MONOTONIC. The phone places the plug-in's
# media-clock epoch on it with latency pings, or, while the plug-in's hub answers none, from the
# plug-in's own latency-diagnostics log (GW_SCREEN_BENCH=1: each frame taken from the host is logged
# with its pts and the steady clock); see tools/phone/ComputerClock.h. A frame's push time is that
# epoch plus the frame's pts, and its arrival is the arrival of its last datagram.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

size=1280x720
fps=30
codec=h264
duration=5
loss=0
host=premiere
install=1
keep=0

usage() {
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
}

while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="${2:?--size needs WxH}"; shift 2 ;;
    --fps) fps="${2:?--fps needs a rate}"; shift 2 ;;
    --codec) codec="${2:?--codec needs h264 or hevc}"; shift 2 ;;
    --duration) duration="${2:?--duration needs seconds}"; shift 2 ;;
    --loss) loss="${2:?--loss needs a rate between 0 and 1}"; shift 2 ;;
    --host) host="${2:?--host needs a name}"; shift 2 ;;
    --no-install) install=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "demo: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

case "$codec" in h264|hevc) ;; *) echo "demo: --codec takes h264 or hevc" >&2; exit 2 ;; esac
case "$host" in
  premiere) port=47100 ;;
  aftereffects|ae) port=47110 ;;
  mediaencoder|ame) port=47120 ;;
  other) port=47130 ;;
  *) echo "demo: --host takes premiere, aftereffects, mediaencoder or other" >&2; exit 2 ;;
esac
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "demo: --size takes WxH, e.g. 1920x1080" >&2; exit 2; }
[[ "$duration" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "demo: --duration takes seconds" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "demo: needs root (a network namespace of its own; package installation)" >&2
  exit 1
fi

if [ "$install" -eq 1 ]; then
  echo "== installing packages"
  bash scripts/install-deps.sh
fi
echo "== building"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target Glasswing gw-host glasswing-phone glasswing-trust \
  > /tmp/glasswing-demo-build.log 2>&1 || { tail -40 /tmp/glasswing-demo-build.log; exit 1; }
build="$root/build/default"
module="$build/plugins/Glasswing.so"
hostbin="$build/tools/host/gw-host"
phonebin="$build/tools/phone/glasswing-phone"
trustbin="$build/tools/trust/glasswing-trust"

work="$(mktemp -d /tmp/glasswing-demo-XXXXXX)"
cleanup() {
  if [ "$keep" -eq 1 ]; then
    echo "demo: logs and HOME kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME/Library/Application Support"
token="$work/phone-token"
GW_LOG_OUTPUT=none "$trustbin" --host "$host" --token-file "$token" --name "Demo Phone" --discoverable off \
  >/dev/null

echo "== streaming ${size} at ${fps} fps, ${codec}, ${duration} s, simulated loss ${loss}"
# The host plays far longer than the phone listens; it is stopped once the phone is done.
hostSeconds=$(awk -v d="$duration" 'BEGIN { print d + 60 }')
export GW_LOG_OUTPUT=stderr
# Latency diagnostics on: the plug-in logs each frame it takes with its pts and the steady clock,
# which places its media clock for the phone (the phone's latency pings get no answer from this
# build's hub).
export GW_SCREEN_BENCH=1
export HOST_ARGS="--module $module --host $host --size $size --fps $fps --duration $hostSeconds --audio pull"
# What the phone app asks for on connecting: its settings snapshot (short-side cap = the sequence's
# short side, so nothing is scaled; the codec; short GOP; adaptive bitrate), and a receiver report
# every second that drives the adaptive bitrate.
width="${size%x*}"
height="${size#*x}"
shortSide=$(( width < height ? width : height ))
codecByte=$([ "$codec" = h264 ] && echo 1 || echo 0)
export PHONE_ARGS="--port $port --token-file $token --duration $duration --loss $loss --quiet --summary --reports --computer-epoch-log $work/host.log --send snapshot=$shortSide,$codecByte,1,3"
export hostbin phonebin work port
set +e
bash scripts/in-netns.sh bash -c '
  "$hostbin" $HOST_ARGS > "$work/host.out" 2> "$work/host.log" &
  hostpid=$!
  # The module listens once the host has created its instance.
  for _ in $(seq 1 200); do
    ss -Hltn "sport = :$port" | grep -q . && break
    kill -0 $hostpid 2>/dev/null || break
    sleep 0.05
  done
  "$phonebin" $PHONE_ARGS > "$work/phone.out" 2> "$work/phone.log"
  phone=$?
  kill -TERM $hostpid 2>/dev/null
  wait $hostpid
  host=$?
  echo "$phone $host" > "$work/status"
'
set -e
read -r phoneStatus hostStatus < "$work/status" 2>/dev/null || { phoneStatus=1; hostStatus=1; }

if [ "$phoneStatus" -ne 0 ]; then
  echo "demo: the phone ended with status $phoneStatus" >&2
  grep -v 'gf256_ctx' "$work/phone.out" | tail -20 >&2 || true
  tail -20 "$work/host.log" >&2 || true
  keep=1
  exit 1
fi

echo
echo "What the phone measured (${size} at ${fps} fps, ${codec}, ${duration} s):"
sed -n '/^summary:$/,$p' "$work/phone.out" | tail -n +2
grep -E '^(clock|pairing):' "$work/phone.out" | sed 's/^/  phone /'
echo
echo "The stand-in host:"
sed 's/^/  /' "$work/host.out"
if [ "$hostStatus" -ne 0 ]; then
  echo "demo: the stand-in host ended with status $hostStatus (see $work/host.log)" >&2
  keep=1
  exit 1
fi
