#!/usr/bin/env bash
# The standalone program must start and keep running (here: under Xvfb, with
# whatever audio devices the machine has, often none) until it is closed.
set -u
program="$1"
"$program" > /dev/null 2>&1 &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "the standalone program exited early (status $?)"
    exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null
exit 0
