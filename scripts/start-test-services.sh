#!/usr/bin/env bash
# Starts the machine services that some tests need (none yet). Idempotent; tests that need a service
# that is not running skip with a clear message instead of failing.
set -euo pipefail
exit 0
