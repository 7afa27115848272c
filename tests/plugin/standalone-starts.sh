#!/usr/bin/env bash
# The standalone program must start and keep running (here: under Xvfb, with
# whatever audio devices the machine has, often none) until it is closed.
# Without a sound card it must say that no audio device is open.
set -u
program="$1"
"$program" > /dev/null 2>&1 &
pid=$!
sleep 6
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "the standalone program exited early (status $?)"
    exit 1
fi

status=0
if ! grep -qsv "no soundcards" /proc/asound/cards && ! pgrep -x jackd > /dev/null; then
    if ! xwininfo -root -tree | grep -q '"No audio device"'; then
        echo "no audio device is open, and the program did not say so"
        status=1
    fi
fi

kill "$pid"
wait "$pid" 2>/dev/null
exit $status
