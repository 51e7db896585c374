#!/usr/bin/env bash
# Office extraction against docx2txt, pandoc and xlsx2csv (installed by
# scripts/setup.sh --bench). Each program runs once per file as its own process,
# timed by hyperfine; then the in-process benchmarks break our time down into
# inflating the parts and the XML parsing, and a summary gives the ratios to the faster
# peer both ways (our one-shot process, and the library call inside a running worker).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh office_benchmarks
bench=build/office_benchmarks

out=$(mktemp -d /tmp/quenly-office-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT
"$bench" --write-fixtures "$out"
docx=$out/bench.docx
xlsx=$out/bench.xlsx

hyperfine -N --warmup 3 --min-runs 20 --export-json "$out/docx.json" \
    -n ours "$bench --extract docx $docx" \
    -n docx2txt "docx2txt $docx -"
# Several seconds a run: a few runs are enough.
hyperfine -N --warmup 1 --runs 5 --export-json "$out/pandoc.json" \
    -n pandoc "pandoc -t plain $docx"
hyperfine -N --warmup 3 --min-runs 20 --export-json "$out/xlsx.json" \
    -n ours "$bench --extract xlsx $xlsx" \
    -n xlsx2csv "xlsx2csv -a $xlsx"

"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/inprocess.json" --benchmark_out_format=json

python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
def runs(name):
    return {r["command"]: r["mean"] * 1000 for r in json.load(open(f"{out}/{name}.json"))["results"]}
inproc = {b["run_name"]: b["real_time"] for b in json.load(open(f"{out}/inprocess.json"))["benchmarks"]
          if b.get("aggregate_name") == "mean"}
docx = runs("docx") | runs("pandoc")
xlsx = runs("xlsx")
def line(kind, ours, peers, library, inflate, target):
    peer, t = min(peers.items(), key=lambda p: p[1])
    print(f"{kind}: faster peer {peer} {t:.1f} ms (target ratio <= {target})")
    print(f"  one-shot process {ours:.1f} ms, ratio {ours / t:.2f}")
    print(f"  library call in-process {library:.1f} ms, ratio {library / t:.2f}; "
          f"inflating the parts {inflate:.1f} ms = {100 * inflate / library:.0f}% of it")
print("Summary (means)")
line("DOCX", docx.pop("ours"), docx, inproc["ExtractDocx"], inproc["InflateDocxEntry"], 0.5)
line("XLSX", xlsx.pop("ours"), xlsx, inproc["ExtractXlsx"], inproc["InflateXlsxEntries"], 0.3)
print(f"  opening the XLSX package {inproc['OpenXlsx']:.2f} ms; "
      f"a part it lacks {inproc['MissingEntry'] / 1000:.4f} ms")
PY
