#!/usr/bin/python3
"""The newer package kinds read right and fast, against the usual tools.

usage: Benchmarks/FormatsBench.py [BUILD_DIR]

Makes documents of known text with tools nobody here wrote: pandoc writes
PPTX, ODT, EPUB and DOCX from one Markdown source (the GPL 3 text that Debian
ships, as headings, paragraphs, a list and a table); python3-odf writes an ODS
(each paragraph a row, each sentence a cell, some numbers as typed cells) and
an ODP (one page per section, its paragraphs in a text box, the last one as
speaker notes). Each file is read by the worker, started for the one request
as a command-line user starts it ("worker") and kept running as the parent
keeps it ("worker, running": one more request), and by the usual Debian tool
for its kind (odt2txt, pandoc -t plain, docx2txt; Debian's pandoc reads no
PPTX), each started per file.

Prints per file and tool: word recall against the source text (words found,
counted with multiplicity), word order (the longest common subsequence of the
words over the words found: 1.0 when every found word is in the source's
order), the median seconds of RUNS runs (default 7) and the peak RSS.
Targets: recall >= 0.99, order >= 0.98, faster than every peer.
Needs `scripts/setup.sh --bench` (pandoc, odt2txt, python3-odf, docx2txt).
"""
import collections
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "7"))
SOURCE = "/usr/share/common-licenses/GPL-3"
LIMITS = {"pdfBytes": 1 << 30, "officeBytes": 1 << 30, "htmlBytes": 1 << 30,
          "imageBytes": 1 << 30, "pdfPages": 1000, "archiveEntryBytes": 1 << 30,
          "textCharacters": 10_000_000, "repositoryFileBytes": 0, "repositoryFiles": 0,
          "repositoryBytes": 0, "seconds": 60}


def words(text):
    return re.findall(r"\w+", text.lower())


def sections():
    """(title, [paragraph]) from the license text: a title line is short and
    stands alone, in capitals or numbered."""
    blocks = [" ".join(b.split()) for b in open(SOURCE).read().split("\n\n")]
    out = [("GNU General Public License", [])]
    for block in blocks:
        if not block:
            continue
        if len(block) < 70 and (block.isupper() or re.match(r"^\d+\. [A-Z]", block)):
            out.append((block, []))
        else:
            out[-1][1].append(block)
    return [s for s in out if s[1]]


def markdown(parts):
    lines = []
    for i, (title, paragraphs) in enumerate(parts):
        lines += ["# " + title, ""]
        for k, p in enumerate(paragraphs):
            # Markdown would read these as markup rather than text.
            p = re.sub(r"([*_`\\<>\[\]#])", r"\\\1", p)
            # "a) ..." would open a list whose markers are no text.
            p = re.sub(r"^(\w+)([.)])", r"\1\\\2", p)
            lines += [("- " if i == 2 and k < 3 else "") + p, ""]
        if i == 1:
            lines += ["| Term | Meaning |", "|---|---|", "| Program | the covered work |",
                      "| Licensee | you |", ""]
    return "\n".join(lines)


def source_text(parts, table=True):
    text = []
    for i, (title, paragraphs) in enumerate(parts):
        text += [title] + paragraphs
        if i == 1 and table:
            text += ["Term Meaning Program the covered work Licensee you"]
    return "\n".join(text)


def write_ods(parts, path):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableCell, TableRow
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    table = Table(name="License")
    for title, paragraphs in parts:
        for block in [title] + paragraphs:
            row = TableRow()
            for sentence in re.split(r"(?<=[.;:])\s+", block):
                cell = TableCell(valuetype="string")
                cell.addElement(P(text=sentence))
                row.addElement(cell)
            table.addElement(row)
    row = TableRow()
    for n in (3, 29, 2007):
        cell = TableCell(valuetype="float", value=n)
        cell.addElement(P(text=str(n)))
        row.addElement(cell)
    table.addElement(row)
    doc.spreadsheet.addElement(table)
    doc.save(path)
    return source_text(parts, table=False) + "\n3 29 2007"


def write_odp(parts, path):
    from odf.draw import Frame, Page, TextBox
    from odf.opendocument import OpenDocumentPresentation
    from odf.presentation import Notes
    from odf.style import MasterPage, PageLayout
    from odf.text import P
    doc = OpenDocumentPresentation()
    layout = PageLayout(name="Layout")
    doc.automaticstyles.addElement(layout)
    master = MasterPage(name="Master", pagelayoutname=layout)
    doc.masterstyles.addElement(master)
    for title, paragraphs in parts:
        page = Page(masterpagename=master)
        frame = Frame(width="20cm", height="15cm", x="1cm", y="1cm")
        box = TextBox()
        for block in [title] + paragraphs[:-1]:
            box.addElement(P(text=block))
        frame.addElement(box)
        page.addElement(frame)
        if len(paragraphs) > 1:
            notes = Notes()
            noteFrame = Frame(width="20cm", height="10cm", x="1cm", y="1cm")
            noteBox = TextBox()
            noteBox.addElement(P(text=paragraphs[-1]))
            noteFrame.addElement(noteBox)
            notes.addElement(noteFrame)
            page.addElement(notes)
        else:
            box.addElement(P(text=paragraphs[-1]))
        doc.presentation.addElement(page)
    doc.save(path)
    return source_text(parts, table=False)


def scores(got, want):
    """Recall with multiplicity, and the order of the words found."""
    g, w = words(got), words(want)
    found = sum((collections.Counter(g) & collections.Counter(w)).values())
    recall = found / len(w) if w else 1.0
    # Longest common subsequence, one row at a time.
    index = {word: i for i, word in enumerate(set(w))}
    wi = [index[x] for x in w]
    gi = [index.get(x, -1) for x in g]
    previous = [0] * (len(gi) + 1)
    for a in wi:
        current = [0] * (len(gi) + 1)
        for j, b in enumerate(gi, 1):
            current[j] = previous[j - 1] + 1 if a == b else max(previous[j], current[j - 1])
        previous = current
    order = previous[-1] / found if found else 0.0
    return recall, order


def peak_rss(argv, data=None):
    """Peak RSS in kB of one run, through GNU time (the child and what it waits for)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, input=data,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return int(result.stderr.decode().strip().splitlines()[-1])


def timed(argv, data=None):
    out, seconds = b"", []
    for _ in range(RUNS):
        start = time.perf_counter()
        out = subprocess.run(argv, input=data, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout
        seconds.append(time.perf_counter() - start)
    return out.decode("utf-8", "replace"), statistics.median(seconds), peak_rss(argv, data)


def warm(worker, request):
    """Output and median seconds of one request to a worker kept running, as
    the parent keeps it (the first request, which loads the libraries, left out)."""
    proc = subprocess.Popen([worker], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    seconds, line = [], b""
    for run in range(RUNS + 1):
        start = time.perf_counter()
        proc.stdin.write(request)
        proc.stdin.flush()
        line = proc.stdout.readline()
        if run:
            seconds.append(time.perf_counter() - start)
    proc.stdin.close()
    proc.wait()
    return line.decode(), statistics.median(seconds)


def worker_request(path, kind):
    return (json.dumps({"id": "6F1C1A52-0C3E-4D7A-9B7E-2F4F7E0C0002",
                        "operation": "extractText", "path": path, "languages": [],
                        "maxPages": 0, "extractionKind": kind, "extractionLimits": LIMITS})
            + "\n").encode()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    worker = os.path.abspath(os.path.join(build, "QuenlyOCRWorker"))
    if not os.access(worker, os.X_OK):
        sys.exit(f"no worker at {worker}")
    for tool in ("pandoc", "odt2txt", "docx2txt", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing: run scripts/setup.sh --bench")
    parts = sections()
    with tempfile.TemporaryDirectory() as tmp:
        md = os.path.join(tmp, "source.md")
        open(md, "w").write(markdown(parts))
        truth = source_text(parts)
        files = []
        for kind in ("pptx", "odt", "epub", "docx"):
            path = os.path.join(tmp, "gpl." + kind)
            subprocess.run(["pandoc", md, "-o", path, "--metadata", "title=License"],
                           check=True, stderr=subprocess.DEVNULL)
            files.append((kind, path, truth, "pandoc"))
        ods = os.path.join(tmp, "gpl.ods")
        files.append(("ods", ods, write_ods(parts, ods), "python3-odf"))
        odp = os.path.join(tmp, "gpl.odp")
        files.append(("odp", odp, write_odp(parts, odp), "python3-odf"))

        peers = {
            "odt": [("odt2txt", lambda p: ["odt2txt", "--width=-1", p]),
                    ("pandoc -t plain", lambda p: ["pandoc", "-t", "plain", "--wrap=none", p])],
            "ods": [("odt2txt", lambda p: ["odt2txt", "--width=-1", p])],
            "odp": [("odt2txt", lambda p: ["odt2txt", "--width=-1", p])],
            "epub": [("pandoc -t plain", lambda p: ["pandoc", "-t", "plain", "--wrap=none", p])],
            "docx": [("pandoc -t plain", lambda p: ["pandoc", "-t", "plain", "--wrap=none", p]),
                     ("docx2txt", lambda p: ["docx2txt", p, "-"])],
        }
        print(f"source: {SOURCE}, {len(words(truth))} words; RUNS={RUNS}; seconds are medians")
        print(f"{'kind':5} {'made by':12} {'bytes':>7} {'tool':16} {'recall':>7} {'order':>7} "
              f"{'seconds':>8} {'peak kB':>8}")
        for kind, path, want, maker in files:
            rows = []
            out, seconds, peak = timed([worker], worker_request(path, kind))
            response = json.loads(out)
            text = response.get("extraction", {}).get("text", "")
            rows.append(("worker", text, seconds, peak))
            _, seconds = warm(worker, worker_request(path, kind))
            rows.append(("worker, running", text, seconds, peak))
            for name, argv in peers.get(kind, []):
                rows.append((name,) + timed(argv(path)))
            for name, text, seconds, peak in rows:
                recall, order = scores(text, want)
                print(f"{kind:5} {maker:12} {os.path.getsize(path):7} {name:16} {recall:7.4f} "
                      f"{order:7.4f} {seconds:8.4f} {peak:8}")


if __name__ == "__main__":
    main()
