#!/usr/bin/env bash
# Office extraction against docx2txt, pandoc and xlsx2csv (installed by
# scripts/setup.sh --bench). Each program runs once per file as its own process,
# timed by hyperfine; then the in-process benchmarks break our time down into the
# unzip children and the XML parsing.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target office_benchmarks >/dev/null
bench=build/office_benchmarks

fixtures=$(mktemp -d /tmp/quenly-office-bench-XXXXXX)
trap 'rm -rf "$fixtures"' EXIT
"$bench" --write-fixtures "$fixtures"
docx=$fixtures/bench.docx
xlsx=$fixtures/bench.xlsx

hyperfine -N --warmup 3 --min-runs 20 --export-markdown "$fixtures/docx.md" \
    -n ours "$bench --extract docx $docx" \
    -n docx2txt "docx2txt $docx -"
# Several seconds a run: a few runs are enough.
hyperfine -N --warmup 1 --runs 5 --export-markdown "$fixtures/pandoc.md" \
    -n pandoc "pandoc -t plain $docx"
hyperfine -N --warmup 3 --min-runs 20 --export-markdown "$fixtures/xlsx.md" \
    -n ours "$bench --extract xlsx $xlsx" \
    -n xlsx2csv "xlsx2csv -a $xlsx"
cat "$fixtures/docx.md" "$fixtures/pandoc.md" "$fixtures/xlsx.md"

"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
