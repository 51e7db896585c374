#!/usr/bin/env bash
# Round-trip latency of the worker's loop against an echo process, cold start,
# and a 4 MiB request line written a byte at a time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" QuenlyOCRWorker loop_benchmark
"$root/build/loop_benchmark" "$root/build/QuenlyOCRWorker" "${1:-10000}"
