#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test.
#   scripts/test.sh            plain RelWithDebInfo build
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan       ThreadSanitizer
# Extra arguments go to ctest (e.g. -R Pacer).
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-default}"
shift || true

bash scripts/install-deps.sh
bash scripts/start-test-services.sh

jobs="$(nproc)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
export AVAHI_COMPAT_NOWARN=1
export GW_LOG_OUTPUT="${GW_LOG_OUTPUT:-none}"

echo "== ctest ($preset) =="
ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 300 "$@"
