#!/usr/bin/env bash
# Builds and runs the benchmarks: the audio path, the transfers against the stand-in service,
# then the store grid, the catalogue from reply to grid, the idle editor and the cover decoder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" processor_benchmarks transfer_benchmarks pack_grid_benchmarks catalogue_benchmarks idle_cpu_benchmarks \
    cover_decode_benchmarks

"$build/benchmarks/processor_benchmarks" "$@"
"$build/benchmarks/transfer_benchmarks" "$@"
"$build/benchmarks/pack_grid_benchmarks" "$@"
"$build/benchmarks/catalogue_benchmarks" "$@"
"$build/benchmarks/idle_cpu_benchmarks" "$@"
"$build/benchmarks/cover_decode_benchmarks" "$@"
