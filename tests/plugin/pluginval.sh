#!/usr/bin/env bash
# Runs the plug-in validator on the built VST3 bundle at the highest
# strictness, editor tests included, on a display of its own.
# Arguments: the validator, the folder of the bundle's shared object (the
# bundle is two folders up), then any further validator options.
set -euo pipefail
validator="$1"
bundle="$(cd "$2/../.." && pwd)"
shift 2

display=()
if command -v xvfb-run > /dev/null; then
    display=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

# A session of its own: the validator writes settings and logs under HOME.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch"

exec "${display[@]}" "$validator" --strictness-level 10 --timeout-ms 600000 "$@" --validate "$bundle"
