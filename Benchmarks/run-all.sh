#!/usr/bin/env bash
# Installs the peer tools and runs every benchmark, one after another.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
for b in LoopBenchmark.sh OCRBenchmark.sh PageBench.py PageClassesBench.py LightBench.py ImageBombs.sh ExtractionBench.py OfficeBenchmarks.sh HostileFiles.py ClientBench.sh; do
    echo "=== $b"
    case "$b" in
        *.py) python3 "Benchmarks/$b" build ;;
        *) "Benchmarks/$b" ;;
    esac
done
echo "=== RealFilesBench.py"
python3 Benchmarks/RealFilesBench.py --detectors build/encoding_detectors worker=build/QuenlyOCRWorker
echo "=== HtmlParsersBench.py"
python3 Benchmarks/HtmlParsersBench.py build worker=build/QuenlyOCRWorker
echo "=== FormatsBench.py"
# Debian's interpreter: python3-odf is installed for it.
/usr/bin/python3 Benchmarks/FormatsBench.py build
echo "=== XlsxValuesBench.py"
python3 Benchmarks/XlsxValuesBench.py worker=build/QuenlyOCRWorker
echo "=== RtfBench.py"
python3 Benchmarks/RtfBench.py build/QuenlyOCRWorker
