#!/usr/bin/env bash
# Builds the worker and runs the recognition benchmark against the command-line
# tools (installed by scripts/setup.sh --bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
for tool in tesseract pdftoppm; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh --bench" >&2; exit 1; }
done
"$root/scripts/build.sh" QuenlyOCRWorker ocr_benchmark
echo "cores: $(nproc); $(tesseract --version 2>&1 | head -1)"
"$root/build/ocr_benchmark"
