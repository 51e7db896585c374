#!/usr/bin/env python3
"""Spreadsheet values against xlsx2csv: how many cells agree, and which differ.

usage: Benchmarks/XlsxValuesBench.py [--show N] LABEL=WORKER [LABEL=WORKER ...]

Reads every test workbook that Debian's xlsx2csv package ships
(/usr/share/doc/xlsx2csv/examples/test/*.xlsx and *.xlsm) with each worker
(extractionKind "xlsx") and with `xlsx2csv -a -i` (all sheets, empty lines
skipped). Sheets are paired by name, rows by position after empty rows are
dropped, cells by column. A cell agrees when both texts are equal; empty cells
that both leave empty are not counted. Prints, per worker, the cells that agree
of all cells either side has, per workbook and in total, and with --show the
first N differences of the last worker (xlsx2csv's text, then the worker's).
Needs `scripts/setup.sh --bench` (xlsx2csv).
"""
import csv
import glob
import io
import json
import subprocess
import sys

LIMITS = {"pdfBytes": 64 << 20, "officeBytes": 64 << 20, "htmlBytes": 64 << 20,
          "imageBytes": 64 << 20, "pdfPages": 1000, "archiveEntryBytes": 64 << 20,
          "textCharacters": 10_000_000, "repositoryFileBytes": 1 << 30,
          "repositoryBytes": 1 << 30, "repositoryFiles": 1000, "seconds": 60}


def reference(book):
    """{sheet name: rows} as xlsx2csv writes them."""
    out = subprocess.run(["xlsx2csv", "-a", "-i", book], capture_output=True).stdout.decode()
    sheets, name, lines = {}, None, []

    def close():
        if name is not None:
            rows = [r for r in csv.reader(io.StringIO("".join(lines)))]
            sheets[name] = [r for r in rows if any(r)]

    for line in out.splitlines(keepends=True):
        if line.startswith("-------- "):
            close()
            name, lines = line.rstrip("\n").split(" - ", 1)[1], []
        else:
            lines.append(line)
    close()
    return sheets


def worker_sheets(text):
    sheets, name = {}, None
    for line in text.split("\n"):
        if line.startswith("[") and line.endswith("]") and (name is None or line not in sheets):
            name = line[1:-1]
            sheets[name] = []
        elif name is not None and line:
            sheets[name].append(line.split("\t"))
    return sheets


def extract(worker, book):
    request = {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "operation": "extractText",
               "path": book, "languages": [], "maxPages": 1, "extractionKind": "xlsx",
               "extractionLimits": LIMITS}
    worker.stdin.write((json.dumps(request) + "\n").encode())
    worker.stdin.flush()
    return json.loads(worker.stdout.readline()).get("extraction", {}).get("text") or ""


def compare(ref, got):
    agree, total, differences = 0, 0, []
    for name in ref.keys() | got.keys():
        a, b = ref.get(name, []), got.get(name, [])
        for r in range(max(len(a), len(b))):
            ra = a[r] if r < len(a) else []
            rb = b[r] if r < len(b) else []
            for c in range(max(len(ra), len(rb))):
                va = ra[c] if c < len(ra) else ""
                vb = rb[c] if c < len(rb) else ""
                if not va and not vb:
                    continue
                total += 1
                if va == vb:
                    agree += 1
                else:
                    differences.append((name, r, c, va, vb))
    return agree, total, differences


def main():
    args = sys.argv[1:]
    show = 0
    if args[:1] == ["--show"]:
        show, args = int(args[1]), args[2:]
    if not args:
        sys.exit(__doc__)
    books = sorted(glob.glob("/usr/share/doc/xlsx2csv/examples/test/*.xls[xm]"))
    refs = {book: reference(book) for book in books}
    for label, path in (a.split("=", 1) for a in args):
        worker = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        print(f"\n## {label}: cells agreeing with xlsx2csv")
        all_agree, all_total, all_differences = 0, 0, []
        for book in books:
            agree, total, differences = compare(refs[book], worker_sheets(extract(worker, book)))
            all_agree += agree
            all_total += total
            all_differences += [(book.rsplit("/", 1)[1],) + d for d in differences]
            print(f"{book.rsplit('/', 1)[1]:<28} {agree:>5} of {total:<5}")
        print(f"{'total':<28} {all_agree:>5} of {all_total:<5} ({100 * all_agree / max(all_total, 1):.1f}%)")
        worker.stdin.close()
        worker.wait()
    for d in all_differences[:show]:
        print("  {} [{}] r{} c{}: {!r} vs {!r}".format(*d))


if __name__ == "__main__":
    main()
