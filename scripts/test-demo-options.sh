#!/usr/bin/env bash
# The demo's options, as a test: every value it cannot play is refused up front with one line and
# status 2, before anything is installed or built. Usage: test-demo-options.sh
set -uo pipefail
demo="$(dirname "$0")/demo.sh"
failed=0
check() {
  local want="$1"
  shift
  local err rc
  err="$(bash "$demo" "$@" 2>&1 >/dev/null)"
  rc=$?
  if [ "$rc" -ne 2 ] || [ "$err" != "$want" ]; then
    echo "demo $*: status $rc, said: $err" >&2
    echo "  wanted status 2 and: $want" >&2
    failed=1
  fi
}
check "demo: --size takes WxH, even, 16 to 8192 each (e.g. 1280x720), not '0x0'" --size 0x0
check "demo: --size takes WxH, even, 16 to 8192 each (e.g. 1280x720), not '17x17'" --size 17x17
check "demo: --size takes WxH, even, 16 to 8192 each (e.g. 1280x720), not '8194x720'" --size 8194x720
check "demo: --size takes WxH, even, 16 to 8192 each (e.g. 1280x720), not '1280'" --size 1280
check "demo: --fps takes a rate from 1 to 240 (30, 29.97, 30000/1001 ...), not '0.5'" --fps 0.5
check "demo: --fps takes a rate from 1 to 240 (30, 29.97, 30000/1001 ...), not '241'" --fps 241
check "demo: --fps takes a rate from 1 to 240 (30, 29.97, 30000/1001 ...), not '30/0'" --fps 30/0
check "demo: --duration takes seconds, more than 0 and at most 3600, not '0'" --duration 0
check "demo: --duration takes seconds, more than 0 and at most 3600, not '-1'" --duration -1
check "demo: --loss takes a rate from 0 to 1, not '2'" --loss 2
check "demo: --loss takes a rate from 0 to 1, not 'x'" --loss x
check "demo: --codec takes h264 or hevc" --codec vp9
check "demo: --host takes premiere, aftereffects, mediaencoder or other" --host resolve
if [ "$(bash "$demo" --help | head -1)" = "" ]; then
  echo "demo --help printed nothing" >&2
  failed=1
fi
exit "$failed"
