#!/usr/bin/env bash
# Builds and runs the benchmarks: the audio path, the transfers against the stand-in service,
# then the store grid.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" processor_benchmarks transfer_benchmarks pack_grid_benchmarks

"$build/benchmarks/processor_benchmarks" "$@"
"$build/benchmarks/transfer_benchmarks" "$@"
"$build/benchmarks/pack_grid_benchmarks" "$@"
