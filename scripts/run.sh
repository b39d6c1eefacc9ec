#!/usr/bin/env bash
# Builds the standalone program and runs it against the stand-in web service with its demo packs.
# Sign in with any e-mail address: the 6-digit code is printed here, in the stand-in's console.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
port="${STANDIN_PORT:-8787}"

"$root/scripts/build.sh" PlimsoLibrary_Standalone standin_server

"$build/standin/standin_server" --port "$port" &
standin=$!
trap 'kill "$standin" 2>/dev/null || true' EXIT

export PLIMSO_TOVEL_API="http://127.0.0.1:$port/api.php"
for _ in $(seq 50); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/plugin/version.txt" && break
    kill -0 "$standin" 2>/dev/null || { echo "the stand-in service did not start" >&2; exit 1; }
    sleep 0.1
done

program="$build/processor/PlimsoLibrary_artefacts/RelWithDebInfo/Standalone/plimso.tovel Library"
if [ -n "${DISPLAY:-}" ]; then
    "$program"
else
    # No desktop: the program still runs, on a virtual screen of its own.
    echo "No display found: running on a virtual screen (Xvfb)." >&2
    xvfb-run -a --server-args="-screen 0 1400x900x24" "$program"
fi
