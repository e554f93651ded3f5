#!/usr/bin/env bash
# The main job: the stand-in host plays a test sequence into the Glasswing module, which streams it
# to the test phone on loopback; the phone decodes it and the script prints what the phone measured.
#
#   bash scripts/demo.sh [--size WxH] [--fps RATE] [--codec h264|hevc] [--duration SECONDS]
#                        [--loss RATE] [--host NAME] [--no-install] [--keep] [--installer] [--pair]
#                        [--transport LIST [--keys]]
#
# What happens:
#   1. installs the build's packages (scripts/install-deps.sh; --no-install skips it) and builds the
#      module, the stand-in host, the test phone and glasswing-trust (preset "default");
#      with --installer, also the installer Setup, which then installs the plug-ins into a
#      temporary system root (scripts/setup-install.sh: its window on a private X server), and the
#      stand-in host plays the module from there;
#   2. makes a temporary HOME and trusts the phone for the played host there, as code pairing would
#      (glasswing-trust writes the host's trusted-peers file and the phone's token file), with
#      DNS-SD advertising switched off; with --pair the phone is not trusted beforehand but pairs
#      by code: the plug-in shows the code in its pairing panel (drawn offscreen, or on the screen
#      when there is a display, and written to the host's window snapshots) and the phone reads the
#      six digits off the panel, as a person would;
#   3. in a network namespace of its own (loopback only, so the fixed ports 471x0-47102 never meet
#      another program's), starts gw-host, waits for the module's control port, and runs
#      glasswing-phone for the duration; then stops the host (which disposes of its instance and
#      shuts the module down as a host does);
#      while they run, a status line a second (frames pushed by the host; frames received,
#      complete and rebuilt at the phone; bitrate), rewritten in place on a terminal;
#   4. prints the phone's summary: frames received, complete, rebuilt by parity, lost, decoded,
#      bitrate and push-to-arrival latency.
#
# Transport commands (--transport LIST, e.g. "play,pause,step"; the names are glasswing-phone's:
# play pause step step+ step- step+5 step-5 start end shuttle-left shuttle-stop shuttle-right
# wait=S): the host opens the sequence paused and waits; the phone sends each command a second
# apart, as its transport buttons do, and tells from the timecodes of the frames that follow
# whether the host's playhead did what the command says. The commands go through the host's control
# plug-in (GlasswingCtrl in Premiere Pro, GlasswingAE in After Effects, loaded by the host from
# beside the module); with --keys the host has no control plug-in and the plug-in presses the
# host's keys instead.
#
# Exit status: 0 when the phone decoded frames, the host played the whole run (at least 80% of its
# frame periods pushed or skipped; with --transport, followed every command instead) and both
# programs ended well; 2 for a bad option;
# 1 otherwise, with one line that says why (a program's own first error line). The build log, the
# programs' output and the temporary HOME live in one temporary folder, removed at the end unless
# --keep is given or something failed.
#
# Push-to-arrival latency: host and phone share one CLOCK_MONOTONIC. The phone places the plug-in's
# media-clock epoch on it with latency pings: each pong carries the plug-in's media-clock time at
# which the ping came in and the pong left (see tools/phone/ComputerClock.h). A frame's push time is
# that epoch plus the frame's pts, and its arrival is the arrival of its last datagram.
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
installer=0
pair=0
transport=""
keys=0

usage() {
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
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
    --installer) installer=1; shift ;;
    --pair) pair=1; shift ;;
    --transport) transport="${2:?--transport needs a list of commands}"; shift 2 ;;
    --keys) keys=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "demo: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

fail_usage() { echo "demo: $*" >&2; exit 2; }
case "$codec" in h264|hevc) ;; *) fail_usage "--codec takes h264 or hevc" ;; esac
case "$host" in
  premiere) port=47100 ;;
  aftereffects|ae) port=47110 ;;
  mediaencoder|ame) port=47120 ;;
  other) port=47130 ;;
  *) fail_usage "--host takes premiere, aftereffects, mediaencoder or other" ;;
esac
# What the stand-in host and the plug-in's encoder take, checked here so that a wrong value is one
# line up front rather than a run that streams nothing.
if ! [[ "$size" =~ ^([0-9]{1,5})x([0-9]{1,5})$ ]] ||
   (( BASH_REMATCH[1] < 16 || BASH_REMATCH[2] < 16 || BASH_REMATCH[1] > 8192 ||
      BASH_REMATCH[2] > 8192 || BASH_REMATCH[1] % 2 || BASH_REMATCH[2] % 2 )); then
  fail_usage "--size takes WxH, even, 16 to 8192 each (e.g. 1280x720), not '$size'"
fi
if ! [[ "$fps" =~ ^[0-9]+([.][0-9]+)?$|^[0-9]+/[1-9][0-9]*$ ]] ||
   ! awk -v f="$fps" 'BEGIN { n = split(f, p, "/"); r = n == 2 ? p[1] / p[2] : f + 0
                              exit !(r >= 1 && r <= 240) }'; then
  fail_usage "--fps takes a rate from 1 to 240 (30, 29.97, 30000/1001 ...), not '$fps'"
fi
if ! [[ "$duration" =~ ^[0-9]+([.][0-9]+)?$ ]] || ! awk -v d="$duration" 'BEGIN { exit !(d > 0 && d <= 3600) }'; then
  fail_usage "--duration takes seconds, more than 0 and at most 3600, not '$duration'"
fi
if ! [[ "$loss" =~ ^[0-9]*([.][0-9]+)?$ ]] || ! awk -v l="$loss" 'BEGIN { exit !(l >= 0 && l <= 1) }'; then
  fail_usage "--loss takes a rate from 0 to 1, not '$loss'"
fi
if [ -n "$transport" ]; then
  IFS=, read -r -a commands <<< "$transport"
  [ "${#commands[@]}" -gt 0 ] || fail_usage "--transport takes a list of commands, e.g. play,pause,step"
  for c in "${commands[@]}"; do
    case "$c" in
      play|pause|step|step+|step-|step+5|step-5|start|end|shuttle-left|shuttle-stop|shuttle-right) ;;
      wait=*) [[ "${c#wait=}" =~ ^[0-9]+([.][0-9]+)?$ ]] || fail_usage "--transport: bad wait '$c'" ;;
      *) fail_usage "--transport: unknown command '$c' (play pause step step+ step- step+5 step-5 start end shuttle-left shuttle-stop shuttle-right wait=S)" ;;
    esac
  done
elif [ "$keys" -eq 1 ]; then
  fail_usage "--keys goes with --transport"
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "demo: needs root (a network namespace of its own; package installation)" >&2
  exit 1
fi

work="$(mktemp -d /tmp/glasswing-demo-XXXXXX)"
cleanup() {
  if [ "$keep" -eq 1 ]; then
    echo "demo: logs and HOME kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

if [ "$install" -eq 1 ]; then
  echo "== installing packages"
  bash scripts/install-deps.sh
fi
echo "== building"
cmake --preset default >/dev/null
targets=(Glasswing gw-host glasswing-phone glasswing-trust)
[ "$installer" -eq 1 ] && targets+=(Setup glasswing-codesign)
[ -n "$transport" ] && targets+=(GlasswingCtrl GlasswingAE)
if ! cmake --build --preset default -j "$(nproc)" --target "${targets[@]}" > "$work/build.log" 2>&1; then
  tail -40 "$work/build.log" >&2
  echo "demo: the build failed (log $work/build.log)" >&2
  keep=1
  exit 1
fi
build="$root/build/default"
module="$build/plugins/Glasswing.so"
hostbin="$build/tools/host/gw-host"
phonebin="$build/tools/phone/glasswing-phone"
trustbin="$build/tools/trust/glasswing-trust"

export HOME="$work/home"
if [ "$installer" -eq 1 ]; then
  echo "== installing the plug-ins with Setup into $work/root"
  if ! installed="$(bash scripts/setup-install.sh "$work/root" "$work/setup")"; then
    keep=1
    exit 1
  fi
  # The host loads the installed module (a link without spaces, for the host's argument list).
  ln -s "$installed" "$work/Glasswing.so"
  module="$work/Glasswing.so"
fi
token="$work/phone-token"
trustArgs=(--host "$host" --discoverable off)
# Trusted beforehand, or (--pair) only DNS-SD switched off and the phone left to pair by code.
[ "$pair" -eq 0 ] && trustArgs+=(--token-file "$token" --name "Demo Phone")
if ! GW_LOG_OUTPUT=none "$trustbin" "${trustArgs[@]}" > "$work/trust.out" 2>&1; then
  echo "demo: $(head -1 "$work/trust.out")" >&2
  keep=1
  exit 1
fi
codeArgs=""
if [ "$pair" -eq 1 ]; then
  # The host's windows are written here as they change; the pairing panel as Tidescope.txt (what a
  # screen reader reads of it) and Tidescope.png.
  mkdir -p "$work/windows"
  export GW_WINDOW_SNAPSHOTS="$work/windows"
  [ -n "${DISPLAY:-}" ] || export GW_WINDOW_OUTPUT=offscreen
  codeArgs="--name Demo-Phone --code-from-window $work/windows/Tidescope.txt"
fi

echo "== streaming ${size} at ${fps} fps, ${codec}, ${duration} s, simulated loss ${loss}"
# The host plays far longer than the phone listens; it is stopped once the phone is done.
hostSeconds=$(awk -v d="$duration" 'BEGIN { print d + 60 }')
export GW_LOG_OUTPUT=stderr
export HOST_ARGS="--module $module --host $host --size $size --fps $fps --duration $hostSeconds --audio pull"
transportArgs=""
if [ -n "$transport" ]; then
  # Opened paused and left to the phone's commands; with --keys without the control plug-in.
  HOST_ARGS="$HOST_ARGS --paused --hold"
  [ "$keys" -eq 1 ] && HOST_ARGS="$HOST_ARGS --plugins none"
  transportArgs="--transport $transport"
fi
# What the phone app asks for on connecting: its settings snapshot (short-side cap = the sequence's
# short side, so nothing is scaled; the codec; short GOP; adaptive bitrate), and a receiver report
# every second that drives the adaptive bitrate.
width="${size%x*}"
height="${size#*x}"
shortSide=$(( width < height ? width : height ))
codecByte=$([ "$codec" = h264 ] && echo 1 || echo 0)
export PHONE_ARGS="--port $port --token-file $token $codeArgs --duration $duration --loss $loss --quiet --summary --reports --status $transportArgs --send snapshot=$shortSide,$codecByte,1,3"
export hostbin phonebin work port
bash scripts/in-netns.sh bash -c '
  "$hostbin" $HOST_ARGS > "$work/host.out" 2> "$work/host.log" &
  hostpid=$!
  # The module listens once the host has created its instance.
  for _ in $(seq 1 200); do
    ss -Hltn "sport = :$port" | grep -q . && break
    kill -0 $hostpid 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 $hostpid 2>/dev/null; then
    "$phonebin" $PHONE_ARGS > "$work/phone.out" 2> "$work/phone.log"
    phone=$?
  else
    phone=-
  fi
  kill -TERM $hostpid 2>/dev/null
  wait $hostpid
  host=$?
  echo "$phone $host" > "$work/status"
' &
run=$!

# One status line a second while they run: what the host pushed and what the phone received.
if [ -t 1 ]; then ending=$'\r'; clear=$'\033[K'; else ending=$'\n'; clear=""; fi
shown=0
while kill -0 "$run" 2>/dev/null; do
  sleep 1
  hostStatus="$(grep -a '^gw-host: status ' "$work/host.log" 2>/dev/null | tail -1 |
                sed 's/^gw-host: status //; s/, [0-9]* audio samples.*//' || true)"
  phoneStatus="$(grep -a '^status: ' "$work/phone.out" 2>/dev/null | tail -1 | sed 's/^status: //' || true)"
  [ -n "$hostStatus$phoneStatus" ] || continue
  if [ -t 1 ]; then printf '\r'; fi
  printf '  host %s | phone %s%s%s' "${hostStatus:-starting}" "${phoneStatus:-connecting}" \
    "$clear" "$ending"
  shown=1
done
if [ "$shown" -eq 1 ] && [ -t 1 ]; then echo; fi
wait "$run" || true
read -r phoneStatus hostStatus < "$work/status" 2>/dev/null || { phoneStatus=-; hostStatus=1; }

# The programs' own words: the phone's first line on standard error, the host's last line of its
# own (a failing gw-host ends with its reason), the plug-in's first error line.
phone_error() { grep -a -m1 '^glasswing-phone: ' "$work/phone.log" 2>/dev/null || echo "see $work/phone.log"; }
host_error() {
  grep -a '^gw-host: ' "$work/host.log" 2>/dev/null | grep -av '^gw-host: status ' | tail -1 |
    grep . || echo "see $work/host.log"
}
plugin_error() {
  grep -a -m1 -E '\] (error|fault): ' "$work/host.log" 2>/dev/null || echo "no error logged; see $work/host.log"
}

if [ "$phoneStatus" = "-" ]; then
  echo "demo: the stand-in host ended before the module listened: $(host_error)" >&2
  keep=1
  exit 1
fi
# The phone's account of the transport commands, and which road they took in the plug-in.
show_transport() {
  [ -n "$transport" ] || return 0
  # The road: the control plug-in the host loaded (gw-host names it), else the host's keys, of
  # which the plug-in logs each press it posts.
  local plugin pressed road
  plugin="$(sed -n 's/^control plug-in: \(.*\) started$/\1/p' "$work/host.out" | head -1)"
  pressed=$(grep -ac 'posted NSEvent keyCode=' "$work/host.log" || true)
  if [ -n "$plugin" ]; then
    road="through the control plug-in $(basename "$plugin")"
  else
    road="as the host's keys"
  fi
  echo
  echo "What the phone saw of the host's transport (commands $road; key presses posted: $pressed):"
  grep -a '^transport: ' "$work/phone.out" | sed 's/^transport: /  /'
}
if [ "$phoneStatus" -eq 6 ]; then
  show_transport
  echo "demo: the host did not follow the phone's transport commands:" \
    "$(grep -a -m1 'NOT followed' "$work/phone.out" | sed 's/^transport: //')" >&2
  keep=1
  exit 1
fi
if [ "$phoneStatus" -ne 0 ]; then
  echo "demo: the phone failed: $(phone_error)" >&2
  keep=1
  exit 1
fi

echo
echo "What the phone measured (${size} at ${fps} fps, ${codec}, ${duration} s):"
sed -n '/^summary:$/,$p' "$work/phone.out" | tail -n +2
grep -E '^(clock|pairing):' "$work/phone.out" | sed 's/^/  phone /'
show_transport
echo
echo "The stand-in host:"
sed 's/^/  /' "$work/host.out"
if [ "$hostStatus" -ne 0 ]; then
  echo "demo: the stand-in host ended with status $hostStatus: $(host_error)" >&2
  keep=1
  exit 1
fi
decoded="$(sed -n '/^summary:$/,$p' "$work/phone.out" | awk '$1 == "decoded" { print $2; exit }' || true)"
if [ "${decoded:-0}" = "0" ] || [ "${decoded:-0}" = "off" ]; then
  echo "demo: the phone decoded no frame; the plug-in said: $(plugin_error)" >&2
  keep=1
  exit 1
fi
# The host plays the whole run: every frame period of it was pushed or skipped. Far fewer means
# playback stopped early (something paused the host), which the phone's count alone would hide.
# With --transport the phone's commands pause the host on purpose.
if [ -z "$transport" ]; then
  played="$(sed -n 's/^frames pushed: \([0-9]*\) (skipped \([0-9]*\),.*/\1 \2/p' "$work/host.out" |
    awk '{ print $1 + $2; exit }')"
  periods="$(awk -v f="$fps" -v d="$duration" 'BEGIN { printf "%d", f * d }')"
  if [ "${played:-0}" -lt $(( periods * 8 / 10 )) ]; then
    echo "demo: the host played ${played:-0} of the ${periods} frame periods of ${duration} s at ${fps} fps: playback stopped early (see $work/host.log)" >&2
    keep=1
    exit 1
  fi
fi
