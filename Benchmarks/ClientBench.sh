#!/usr/bin/env bash
# The command-line client against the tools people reach for.
#  1. One-off cost on a small file (median of 20, hyperfine): quenly-ocr extract vs
#     pdftotext / docx2txt, and the share of it that is the client before the worker
#     starts (quenly-ocr --version, and extract with a worker that exits at once).
#  2. Batch throughput on a generated folder of mixed documents (default 250 files):
#     files/s with -j 1 and with one worker per core, vs xargs -P running the peers
#     (pdftotext, docx2txt, xlsx2csv, html2text, cat).
#   Benchmarks/ClientBench.sh [BUILD_DIR] [FILES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" QuenlyOCRWorker quenly-ocr
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-250}
client="$build/quenly-ocr"
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/docs" "$count" <<'PY'
import os, sys, zipfile
out, count = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
words = ("the quick brown fox jumps over a lazy dog while notes and plans for the week "
         "are written down in a small book").split()
def para(i, n=60):
    return " ".join(words[(i * 7 + k) % len(words)] for k in range(n))

def pdf(path, pages):
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", None,
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for p in range(pages):
        lines = [para(p * 13 + l, 10) for l in range(30)]
        stream = "BT /F1 11 Tf 50 750 Td 14 TL " + " ".join(f"({t}) '" for t in lines) + " ET"
        objs.append(f"<< /Length {len(stream)} >>\nstream\n{stream}\nendstream")
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    f"/Resources << /Font << /F1 3 0 R >> >> /Contents {len(objs)} 0 R >>")
        kids.append(f"{len(objs)} 0 R")
    objs[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {pages} >>"
    body, offsets = "%PDF-1.4\n", []
    for n, o in enumerate(objs, 1):
        offsets.append(len(body))
        body += f"{n} 0 obj\n{o}\nendobj\n"
    xref = len(body)
    body += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n"
    body += "".join(f"{o:010d} 00000 n \n" for o in offsets)
    body += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    open(path, "w").write(body)

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
CT = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="xml" ContentType="application/xml"/></Types>')
def docx(path, i):
    body = "".join(f"<w:p><w:r><w:t>{para(i + k)}</w:t></w:r></w:p>" for k in range(20))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("word/document.xml", f'<?xml version="1.0"?><w:document {W}><w:body>{body}</w:body></w:document>')

S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
def xlsx(path, i):
    rows = "".join(f'<row r="{r}">' + "".join(
        f'<c r="{c}{r}" t="inlineStr"><is><t>{words[(i + r + k) % len(words)]}</t></is></c>'
        for k, c in enumerate("ABCDEF")) + "</row>" for r in range(1, 40))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook {S} {R}><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", f'<?xml version="1.0"?><worksheet {S}><sheetData>{rows}</sheetData></worksheet>')

for i in range(count):
    kind = i % 5
    name = os.path.join(out, f"file{i:04d}")
    if kind == 0: pdf(name + ".pdf", 1 + i % 4)
    elif kind == 1: docx(name + ".docx", i)
    elif kind == 2: xlsx(name + ".xlsx", i)
    elif kind == 3: open(name + ".html", "w").write("<html><body>" + "".join(f"<p>{para(i + k)}</p>" for k in range(20)) + "</body></html>")
    else: open(name + ".txt", "w").write("\n".join(para(i + k) for k in range(20)))
PY

cat >"$work/peer.sh" <<'EOF2'
#!/bin/sh
# The usual tool for each kind, text to stdout.
case "$1" in
    *.pdf) exec pdftotext -q "$1" - ;;
    *.docx) exec docx2txt "$1" - ;;
    *.xlsx) exec xlsx2csv "$1" ;;
    *.html) exec html2text "$1" ;;
    *) exec cat "$1" ;;
esac
EOF2
chmod +x "$work/peer.sh"

docs="$work/docs"
small_pdf=$(ls "$docs"/*.pdf | head -1)
small_docx=$(ls "$docs"/*.docx | head -1)
echo "== one-off cost on a small file (median of 20), $cores cores"
hyperfine -N -i -w 3 -r 20 --style basic --export-json "$work/once.json" \
    "$client extract $small_pdf" "pdftotext -q $small_pdf -" \
    "$client extract $small_docx" "docx2txt $small_docx -" \
    "$client --version" "$client extract $small_pdf --worker /bin/cat" >/dev/null 2>&1
python3 - "$work/once.json" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"  {statistics.median(r['times']) * 1000:7.2f} ms  {r['command'].split('/')[-1] if r['command'].startswith('/') else r['command']}")
PY

echo "== batch: $count mixed files (pdf, docx, xlsx, html, txt), 3 runs each"
hyperfine -w 1 -r 3 --style basic --export-json "$work/batch.json" \
    "$client extract -q -r -j 1 $docs >/dev/null" \
    "$client extract -q -r $docs >/dev/null" \
    "find $docs -type f | xargs -P 1 -n 1 $work/peer.sh >/dev/null" \
    "find $docs -type f | xargs -P $cores -n 1 $work/peer.sh >/dev/null" >/dev/null 2>&1
python3 - "$work/batch.json" "$count" "$cores" <<'PY'
import json, statistics, sys
count, cores = int(sys.argv[2]), sys.argv[3]
labels = ["quenly-ocr -j 1", f"quenly-ocr (-j {cores})", "xargs -P 1 peers", f"xargs -P {cores} peers"]
for label, r in zip(labels, json.load(open(sys.argv[1]))["results"]):
    m = statistics.median(r["times"])
    print(f"  {count / m:8.1f} files/s  {m:6.2f} s  {label}")
PY
