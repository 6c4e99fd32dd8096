#!/usr/bin/env bash
# Sets up, builds (release) and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release

app=build/release/src/app/tavro
if [ -x "$app" ]; then
    exec "$app" "$@"
fi
echo "Built the core library and the command-line tools under build/release; the desktop application is not part of this build yet."
