#!/usr/bin/env bash
# Builds lumenctl and runs its demo on a simulated board. Arguments go to the demo
# (for instance --out DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target lumenctl
exec build/tools/lumenctl demo "$@"
