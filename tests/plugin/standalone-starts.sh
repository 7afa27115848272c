#!/usr/bin/env bash
# The standalone program must start and keep running (here: under Xvfb, with
# whatever audio devices the machine has, often none) until it is closed.
# Without a sound card it must say that no audio device is open.
# A loaded machine can take long to show a window: poll for what we wait for
# instead of looking once after a fixed time.
set -u
program="$1"
limit_seconds=60
interval=0.5

if ! grep -qsv "no soundcards" /proc/asound/cards && ! pgrep -x jackd > /dev/null; then
    wanted='"No audio device"'
    missing="no audio device is open, and the program did not say so"
else
    wanted='"Kova"'
    missing="the program's window did not appear"
fi

# Settings of its own, not the user's.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export KOVA_USER_DATA_ROOT="$scratch/user" KOVA_COMMON_DATA_ROOT="$scratch/common"

"$program" > /dev/null 2>&1 &
pid=$!

exited_early() {
    wait "$pid"
    echo "the standalone program exited early (status $?)"
    exit 1
}

seen=0
deadline=$((SECONDS + limit_seconds))
while ((SECONDS < deadline)); do
    kill -0 "$pid" 2>/dev/null || exited_early
    if xwininfo -root -tree 2>/dev/null | grep -qF "$wanted"; then
        seen=1
        break
    fi
    sleep "$interval"
done

kill -0 "$pid" 2>/dev/null || exited_early

status=0
if ((! seen)); then
    echo "$missing (waited ${limit_seconds} s for $wanted)"
    status=1
fi

kill "$pid"
wait "$pid" 2>/dev/null
exit $status
