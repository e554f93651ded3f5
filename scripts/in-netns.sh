#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so that tests which bind
# the fixed media and control ports never meet another test (or another checkout's tests) on them.
exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
