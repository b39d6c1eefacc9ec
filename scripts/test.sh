#!/usr/bin/env bash
# Builds everything and runs every test. Tests that touch the display run under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"

cd "$build"
xvfb-run -a --server-args="-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 600
