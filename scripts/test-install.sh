#!/usr/bin/env bash
# The installed tree, as a test: installs the build tree given into a temporary prefix, checks that
# the deliverables and tools are in place and find their shared libraries there, and lets the
# installed gw-host play the installed plug-in (with a HOME of its own, discoverability off).
# Usage: test-install.sh BUILD_DIR. Writes only inside its own temporary folder.
set -euo pipefail
build="$1"
tmp="$(mktemp -d /tmp/gw-install-test-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

fail() { echo "test-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

for f in bin/gw-host bin/glasswing-phone bin/glasswing-trust lib/glasswing/plugins/Glasswing.so; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# No installed program may reach into the build tree for a library.
for f in "$prefix"/bin/* "$prefix"/lib/glasswing/*.so "$prefix"/lib/glasswing/plugins/*.so \
         "$prefix"/lib/glasswing/*.app/Contents/MacOS/*; do
  [ -e "$f" ] || continue
  if ldd "$f" | grep -q "not found"; then fail "$f misses a library: $(ldd "$f" | grep 'not found')"; fi
  if ldd "$f" | grep -q "$build"; then fail "$f loads a library from the build tree"; fi
done

export HOME="$tmp/home" GW_LOG_OUTPUT=none
"$prefix/bin/glasswing-trust" --host premiere --token-file "$tmp/token" --discoverable off \
  > "$tmp/trust.out" 2>&1 || { cat "$tmp/trust.out" >&2; fail "glasswing-trust failed"; }
# The build's own module moved aside would leave the installed one as the only one; instead the
# installed gw-host must prefer the module installed beside it.
"$prefix/bin/gw-host" --frames 3 --size 64x48 --audio none > "$tmp/host.out" 2> "$tmp/host.err" ||
  { cat "$tmp/host.err" >&2; fail "the installed gw-host failed"; }
grep -q "^gw-host: loaded \"Tidescope\" from $prefix/lib/glasswing/plugins/Glasswing.so\$" \
  "$tmp/host.err" || { cat "$tmp/host.err" >&2; fail "gw-host did not play the installed module"; }
grep -q "^module: ok$" "$tmp/host.out" || { cat "$tmp/host.out" >&2; fail "no clean play"; }
echo "test-install: ok"
