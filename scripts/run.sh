#!/usr/bin/env bash
# Builds the standalone program and runs it against the stand-in web service with its demo packs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
port="${STANDIN_PORT:-8765}"

targets=(PlimsoLibrary_Standalone)
[ -f "$root/standin/CMakeLists.txt" ] && targets+=(standin_server)
"$root/scripts/build.sh" "${targets[@]}"

app="$(find "$build" -type f -name 'plimso.tovel Library' -perm -u+x | head -n 1)"

if [ -x "$build/standin/standin_server" ]; then
    "$build/standin/standin_server" --port "$port" &
    standin=$!
    trap 'kill "$standin" 2>/dev/null || true' EXIT
    export PLIMSO_TOVEL_API="http://127.0.0.1:$port/api.php"
    sleep 1
    echo "Stand-in service at $PLIMSO_TOVEL_API (sign-in codes are printed here)"
fi

"$app"
