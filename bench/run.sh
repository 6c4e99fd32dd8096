#!/usr/bin/env bash
# Builds the release preset and runs every benchmark against the simulator, beside curl and nmap,
# inside a private network namespace with only loopback up. Prints the figures.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
cmake --preset release >/dev/null
cmake --build --preset release --target tavro-bench tavro-fleet-bench tavro-history-bench tavro-inventory-bench tavro-rollout-bench tavro-minersim

if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- bench/run-inside-sandbox.sh "$@"
else
    exec unshare -rn -- bench/run-inside-sandbox.sh "$@"
fi
