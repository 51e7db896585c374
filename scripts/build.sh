#!/usr/bin/env bash
# Configures and builds into ./build (RelWithDebInfo): everything, or only the
# targets named, e.g. scripts/build.sh QuenlyOCRWorker loop_benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if (($#)); then
    cmake --build build -j"$(nproc)" --target "$@" >/dev/null
else
    cmake --build build -j"$(nproc)"
fi
