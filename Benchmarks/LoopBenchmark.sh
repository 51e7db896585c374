#!/usr/bin/env bash
# Round-trip latency of the worker's loop against an echo process, cold start,
# and a 4 MiB request line written a byte at a time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target QuenlyOCRWorker loop_benchmark >/dev/null
"$root/build/loop_benchmark" "$root/build/QuenlyOCRWorker" "${1:-10000}"
