#!/usr/bin/env bash
# Extraction benchmarks against the tools a user would otherwise run.
#   Benchmarks/ExtractionBench.sh [build-dir] [more.html ...]
# Needs the peers from `scripts/setup.sh --bench` (poppler-utils, html2text, w3m,
# hyperfine, time). Prints mean times, ratios and the worker's peak RSS per job.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
shift || true
worker="$build/QuenlyOCRWorker"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/extraction_bench_fixtures" "$work"
cd "$work"

# Mean seconds of a command over several runs (the same sh wrapper for every side).
mean() {
    hyperfine -N --warmup 2 --runs "${RUNS:-15}" --export-json t.json "sh -c '$1'" >/dev/null
    python3 -c 'import json;print(json.load(open("t.json"))["results"][0]["mean"])'
}
rss() { /usr/bin/time -f %M "$worker" <"$1" 2>&1 >/dev/null | tail -1; }
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
ms() { python3 -c "print(f'{$1*1000:.0f} ms')"; }

echo "== PDF, 300 pages ($(stat -c %s book.pdf) bytes)"
w=$(mean "$worker < pdf.request > /dev/null")
p=$(mean "pdftotext book.pdf - > /dev/null")
echo "worker $(ms "$w"), pdftotext $(ms "$p"): worker/pdftotext = $(ratio "$w" "$p")"
echo "one request to a running worker: $(python3 "$here/ExtractionWarm.py" "$worker" pdf.request) ms"
echo "peak RSS $(rss pdf.request) KB"

html_job() {
    local page=$1 request=$2
    echo "== HTML $(basename "$page") ($(stat -c %s "$page") bytes)"
    w=$(mean "$worker < $request > /dev/null")
    h=$(mean "html2text $page > /dev/null")
    d=$(mean "w3m -dump -T text/html $page > /dev/null")
    faster=$(python3 -c "print(min($h, $d))")
    echo "worker $(ms "$w"), html2text $(ms "$h"), w3m -dump $(ms "$d"):" \
        "worker/faster = $(ratio "$w" "$faster")"
    echo "one request to a running worker: $(python3 "$here/ExtractionWarm.py" "$worker" "$request") ms"
    echo "peak RSS $(rss "$request") KB"
}
html_job "$work/page.html" html.request
for extra in "$@"; do
    cp "$extra" "$work/extra.html"
    sed "s|$work/page.html|$work/extra.html|" html.request >extra.request
    html_job "$work/extra.html" extra.request
done

budget=$((1000000 * 4 + 4))
echo "== Plain text, 1,000,000 characters of a $(stat -c %s notes.txt)-byte file"
w=$(mean "$worker < text.request > /dev/null")
h=$(mean "head -c $budget notes.txt > /dev/null")
echo "worker $(ms "$w"), head -c $budget $(ms "$h"): worker/head = $(ratio "$w" "$h")"
echo "one request to a running worker: $(python3 "$here/ExtractionWarm.py" "$worker" text.request) ms"
echo "peak RSS $(rss text.request) KB"

echo "== Worker start and end alone"
e=$(mean "$worker < /dev/null")
echo "$(ms "$e")"
