#!/usr/bin/env bash
# Installs the peer tools and runs every benchmark, one after another.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
for b in LoopBenchmark.sh OCRBenchmark.sh ExtractionBench.py OfficeBenchmarks.sh PageBench.py; do
    echo "=== $b"
    case "$b" in
        *.py) python3 "Benchmarks/$b" build ;;
        *) "Benchmarks/$b" ;;
    esac
done
