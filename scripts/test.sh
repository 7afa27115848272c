#!/usr/bin/env bash
# Builds what is needed (on a clean clone this sets the machine up first),
# then runs every test. Window tests need X: the whole run goes under Xvfb.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KOVA_BUILD_DIR:-$repo/build}"

"$repo/scripts/setup.sh"

# A third of the tests' time is spent waiting (servers, threads, timers), so
# half as many again as there are cores keeps the cores busy.
# KOVA_TEST_JOBS sets the number of tests run at once.
jobs="${KOVA_TEST_JOBS:-$(( $(nproc) + ($(nproc) + 1) / 2 ))}"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
