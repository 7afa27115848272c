#!/usr/bin/env bash
# Builds what is needed, then starts the standalone program (ALSA or JACK;
# it also starts, with no device open, on a machine without audio).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/setup.sh"
exec "${KOVA_BUILD_DIR:-$repo/build}/plugin/Kova_artefacts/Release/Standalone/Kova" "$@"
