#!/usr/bin/env bash
# The main job: the stand-in host streams a test sequence to the test phone on loopback.
# It arrives with the stand-in host and the test phone; until then this says so and fails.
set -euo pipefail
echo "demo: the stand-in host and the test phone are not built yet; nothing to run." >&2
exit 1
