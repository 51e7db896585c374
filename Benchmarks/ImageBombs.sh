#!/usr/bin/env bash
# Time and peak memory of hostile images through the worker: one recognition
# each through the client, pinned to two cores.
# Usage: Benchmarks/ImageBombs.sh [BUILD_DIR...] (default: build); give an
# older build first to compare before and after.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/setup.sh --bench" >&2; exit 1; }
"$root/scripts/build.sh" QuenlyOCRWorker quenly-ocr image_bomb_fixtures
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")

files="$(mktemp -d)"
trap 'rm -rf "$files"' EXIT
"$root/build/image_bomb_fixtures" "$files"
echo "pinned to cores 0,1 of $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %8s  %-22s %7s %8s  %s\n' file bytes build seconds "peak MB" answer
for file in "$files"/*; do
    for build in "${builds[@]}"; do
        answer="$(taskset -c 0,1 /usr/bin/time -f '%e %M' -o "$files/.time" \
            "$build/quenly-ocr" recognize "$file" 2>&1 | head -c 60 | tr '\n' ' ' || true)"
        read -r secs kb < <(tail -1 "$files/.time")
        printf '%-28s %8s  %-22s %7s %8d  %s\n' "$(basename "$file")" "$(stat -c %s "$file")" \
            "$(basename "$(dirname "$build")")/$(basename "$build")" "$secs" $((kb / 1024)) \
            "${answer:-(no text)}"
    done
done
