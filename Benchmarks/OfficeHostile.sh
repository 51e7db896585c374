#!/usr/bin/env bash
# Hostile office packages through the worker, one request each: time and peak
# RSS from /usr/bin/time -v. The shared-string workbook (1.7 kB: one 1 MB shared
# string referenced by 4,000 cells), and a document part near the entry limit.
# Usage: Benchmarks/OfficeHostile.sh [worker [quick]] (default worker:
# build/QuenlyOCRWorker).
set -euo pipefail
cd "$(dirname "$0")/.."
worker=${1:-build/QuenlyOCRWorker}
scripts/build.sh QuenlyOCRWorker

out=$(mktemp -d /tmp/quenly-office-hostile-XXXXXX)
trap 'rm -rf "$out"' EXIT
python3 - "$out" <<'PY'
import sys, zipfile
out = sys.argv[1]
def book(path, shared, cells):
    sheet = ('<worksheet><sheetData><row>' + '<c t="s"><v>0</v></c>' * cells +
             '</row></sheetData></worksheet>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("xl/sharedStrings.xml", f"<sst><si><t>{shared}</t></si></sst>")
        z.writestr("xl/workbook.xml", '<workbook><sheets><sheet name="S"/></sheets></workbook>')
        z.writestr("xl/worksheets/sheet1.xml", sheet)
book(f"{out}/amplify.xlsx", "A" * 1_000_000, 4000)
# A document part of 60 MB, just under a 64 MiB entry limit.
with zipfile.ZipFile(f"{out}/large.docx", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("word/document.xml", "<w:document><w:body><w:p><w:r><w:t>" + "word " * 12_000_000 +
               "</w:t></w:r></w:p></w:body></w:document>")
PY
ls -l "$out"/amplify.xlsx "$out"/large.docx | awk '{print $5, $9}'

run() {  # file kind textCharacters
    local limits='{"pdfBytes":67108864,"officeBytes":67108864,"htmlBytes":67108864,'
    limits+='"imageBytes":67108864,"pdfPages":1000,"archiveEntryBytes":67108864,'
    limits+="\"textCharacters\":$3,\"repositoryFileBytes\":1073741824,\"repositoryFiles\":1000,"
    limits+='"repositoryBytes":1073741824,"seconds":30}'
    local line="{\"id\":\"00000000-0000-0000-0000-000000000001\",\"operation\":\"extractText\","
    line+="\"path\":\"$1\",\"languages\":[],\"maxPages\":1,\"extractionKind\":\"$2\","
    line+="\"extractionLimits\":$limits}"
    echo "$line" | /usr/bin/time -v "$worker" 2>"$out/time" >"$out/answer" || true
    printf '%-14s %-5s textCharacters=%-9s answer %9s bytes  %s  %s\n' "$(basename "$1")" "$2" "$3" \
        "$(wc -c <"$out/answer")" \
        "$(grep -o 'Elapsed (wall clock) time.*' "$out/time" | sed 's/.*: /wall /')" \
        "$(grep -o 'Maximum resident set size.*' "$out/time" | sed 's/.*: \(.*\)/peak RSS \1 kB/')"
}
run "$out/large.docx" docx 100000
run "$out/amplify.xlsx" xlsx 100000
# Before bounding, this one took minutes and about 12 GB: skip it with "quick".
[ "${2:-}" = quick ] || run "$out/amplify.xlsx" xlsx 10000000
