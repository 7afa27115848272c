#!/usr/bin/env bash
# Times CI as it runs on a fresh machine: a fresh clone, pinned to two cores,
# with no compiler cache. Builds as CI does (scripts/setup.sh), then runs
# `CI=true .ci/run` (the tests), and prints both times, the build's CPU time
# and where the build time went. Packages must be installed already (their
# download is not counted).
#
#   scripts/ci-timing.sh [commit]      (default: HEAD)
#
# Environment: KOVA_TIMING_CPUS (default 0,1) picks the cores; KOVA_TIMING_KEEP=1
# keeps the clone (its path is printed).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revision="${1:-HEAD}"
cpus="${KOVA_TIMING_CPUS:-0,1}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kova-ci-timing.XXXXXX")"
if [[ "${KOVA_TIMING_KEEP:-0}" != 1 ]]; then
    trap 'rm -rf "$work"' EXIT
fi
clone="$work/kova"
git clone --quiet "$repo" "$clone"
git -C "$clone" checkout --quiet --detach "$(git -C "$repo" rev-parse "$revision")"

# The clone sits elsewhere: point the validator test at the binary beside this repository.
if [[ -z "${KOVA_PLUGINVAL:-}" && -x "$repo/../shared/tools/pluginval/pluginval" ]]; then
    export KOVA_PLUGINVAL="$repo/../shared/tools/pluginval/pluginval"
fi

command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (package time)"; exit 1; }
export CCACHE_DISABLE=1
pinned=(taskset -c "$cpus")

echo "Timing $(git -C "$clone" log -1 --format='%h %s' | cut -c1-72) on cores $cpus, no compiler cache"

"${pinned[@]}" /usr/bin/time -f "%e %U %S" -o "$work/build.time" \
    "$clone/scripts/setup.sh" >"$work/build.log" 2>&1 || {
    tail -40 "$work/build.log"
    echo "The build failed (log: $work/build.log)"
    exit 1
}

test_status=0
(cd "$clone" && CI=true "${pinned[@]}" /usr/bin/time -f "%e %U %S" -o "$work/test.time" \
    bash .ci/run >"$work/test.log" 2>&1) || test_status=$?

read -r build_wall build_user build_sys <"$work/build.time"
read -r test_wall test_user test_sys < <(tail -1 "$work/test.time")

echo
python3 "$clone/scripts/build-times.py" "$clone/build" --top 15
echo
grep -E "tests passed|tests failed|Total Test time" "$work/test.log" || true
if ((test_status != 0)); then
    grep -A40 "The following tests FAILED" "$work/test.log" || tail -40 "$work/test.log"
fi
echo
awk -v w="$build_wall" -v u="$build_user" -v s="$build_sys" -v tw="$test_wall" -v tu="$test_user" -v ts="$test_sys" 'BEGIN {
    printf "Build: %5.1f min wall, %5.1f min CPU (user %.1f + sys %.1f)\n", w / 60, (u + s) / 60, u / 60, s / 60
    printf "Tests: %5.1f min wall, %5.1f min CPU\n", tw / 60, (tu + ts) / 60
}'
if [[ "${KOVA_TIMING_KEEP:-0}" == 1 ]]; then echo "Clone and logs kept in $work"; fi
exit "$test_status"
