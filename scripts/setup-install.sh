#!/usr/bin/env bash
# Installs the built plug-ins with the installer, as a person would: the installer's window on a
# private X server (Xvfb), Return on its Install button, into a private system root instead of the
# machine's own, with no administrator prompt (a private root needs no rights).
#
#   bash scripts/setup-install.sh ROOT WORK
#
# ROOT is the system root to install under; WORK a folder for the installer's signed copy, its
# signing key, its log and the X server's display file. The copy is signed with a key made here and
# the installer is told to trust that key only (GW_SETUP_ANCHORS), so its signature check of itself
# runs for real. Prints the installed streaming module's path; exits 1 with the installer's own
# reason when the install did not finish. The build (preset "default") must have Setup and
# glasswing-codesign.
set -euo pipefail
cd "$(dirname "$0")/.."

target="${1:?usage: setup-install.sh ROOT WORK}"
work="${2:?usage: setup-install.sh ROOT WORK}"
build=build/default
codesign="$build/tools/codesign/glasswing-codesign"
team="$(sed -n 's/^GW_SETUP_TEAM_ID:STRING=//p' "$build/CMakeCache.txt")"
copy="$work/Install Tidescope.app"
log="$work/Setup.log"
mkdir -p "$target" "$work"

rm -rf "$copy" "$work/setup-key"
cp -a "$build/installer/Install Tidescope.app" "$copy"
public="$("$codesign" keygen "$work/setup-key")"
"$codesign" sign --key "$work/setup-key" --team "${team:-GLASSWING0}" \
  --identifier com.glasswing.setup "$copy" > /dev/null

exec 8> "$work/display"
Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
xvfb=$!
exec 8>&-
setup=""
stop() {
  [ -n "$setup" ] && kill "$setup" 2> /dev/null || true
  kill "$xvfb" 2> /dev/null || true
  wait 2> /dev/null || true
}
trap stop EXIT
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"

NO_AT_BRIDGE=1 GW_SETUP_ROOT="$target" GW_SETUP_ADMIN="" GW_SETUP_ANCHORS="$public" \
  "$copy/Contents/MacOS/Setup" --log "$log" > "$work/setup.out" 2>&1 &
setup=$!

# The page focuses its Install button once it is shown; Return presses it.
started=0
for _ in $(seq 1 60); do
  kill -0 "$setup" 2> /dev/null || break
  if window="$(xdotool search --name '^Install Tidescope$' 2> /dev/null | head -1)" && [ -n "$window" ]; then
    xdotool windowfocus "$window" key Return 2> /dev/null || true
  fi
  sleep 0.5
  if grep -q '] install: Adobe apps to turn on' "$log" 2> /dev/null; then started=1; break; fi
done
if [ "$started" -ne 1 ]; then
  echo "setup-install: the installer's page did not start an install (log $log)" >&2
  exit 1
fi
for _ in $(seq 1 240); do
  grep -qE '] install: (done|failed|cancelled)' "$log" && break
  sleep 0.25
done
xdotool key ctrl+q 2> /dev/null || true
if ! grep -q '] install: done' "$log"; then
  reason="$(grep -a -A3 'install-plugins.sh: error' "$log" | sed -n '2,4p' | grep -v '^\[' | head -2 | tr '\n' ' ')"
  [ -n "$reason" ] || reason="$(grep -a -m1 'install-plugins.sh: error' "$log" | sed 's/^\[[^]]*\] //')"
  echo "setup-install: the install did not finish: ${reason:-see $log}" >&2
  exit 1
fi
echo "$target/Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/Glasswing.bundle/Contents/MacOS/Glasswing.so"
