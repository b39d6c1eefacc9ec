#!/usr/bin/env bash
# Builds and runs the benchmarks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" processor_benchmarks

"$build/benchmarks/processor_benchmarks" "$@"
