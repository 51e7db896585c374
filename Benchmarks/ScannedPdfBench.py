#!/usr/bin/env python3
"""Scanned and mixed PDFs read by `quenly-ocr extract`, against the usual tools.

usage: Benchmarks/ScannedPdfBench.py [--before CLIENT] [--after CLIENT] [--texts N]

Builds a folder of PDFs from known text in a temporary directory (KEEP=DIR keeps
it there): prose that Debian ships (its common licences) cut into pages
of 36 lines, each page either drawn as text by pango-view (a PDF with a text
layer) or drawn by pango-view as a 150 dpi picture and wrapped by img2pdf (a page
with no text at all, as a scanner makes it), joined by pdfunite into
  scanned   three picture pages
  mixed     text, picture, text, picture
  text      three text pages
Each tool reads every file once, one file at a time:
  before    CLIENT extract FILE (default: main's build, /work/main/build/quenly-ocr)
  after     CLIENT extract FILE (default: build/quenly-ocr beside this script)
  pdftotext pdftotext FILE -
  ocrmypdf  ocrmypdf --skip-text --jobs 1 -l eng --sidecar TXT FILE OUT.pdf: the
            sidecar (which holds only the recognized pages), and pdftotext of OUT.pdf
            (the text pages and the recognized ones)
Reports per kind of file the word recall (the share of the reference's words,
counted with their repeats, found in the output; letters and digits, lower-cased)
and the seconds per page (wall time of the file over its pages). Needs
pango1.0-tools, img2pdf, poppler-utils and ocrmypdf (scripts/setup.sh --bench).

usage: Benchmarks/ScannedPdfBench.py --scan [--cores 2-5] [--worker W ...] [--runs N]

A scan of ten pages read whole, the way a parent asks for it: ten pages of other
prose, each in a font of its own (serif, sans, mono, narrow; 9 to 12 points),
drawn by pango-view as 300 dpi pictures and wrapped by img2pdf. Each reader
runs on the cores given (taskset), under /usr/bin/time:
  worker    each W (default: build/QuenlyOCRWorker) answering one `recognize`
            request ("en-US", maxPages 100) on its standard input
  ocrmypdf  ocrmypdf --rotate-pages --deskew -l eng --sidecar TXT FILE OUT.pdf
            (its jobs default to the cores it may use)
Reports wall time, processor time of the process tree (user + sys), peak memory
of the largest process, and word recall, the median of N runs each.
"""
import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = ["/usr/share/common-licenses/" + name
           for name in ("GPL-3", "Apache-2.0", "GPL-2", "LGPL-2.1", "MPL-2.0", "Artistic")]
LINES_PER_PAGE = 36
FONT = "Liberation Serif 11"
DPI = 150
# Which pages of each kind of file are pictures.
LAYOUTS = {
    "scanned": [True, True, True],
    "mixed": [False, True, False, True],
    "text": [False, False, False],
}


def words(text):
    return re.findall(r"[^\W_]+", text.lower())


def recall(got, want):
    have = collections.Counter(words(got))
    need = collections.Counter(words(want))
    return sum(min(n, have[w]) for w, n in need.items()) / max(1, sum(need.values()))


def run(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)


def wrapped_lines(sources, width):
    """The paragraphs of the files, wrapped, a blank line after each."""
    lines = []
    for source in sources:
        with open(source, encoding="utf-8") as f:
            for paragraph in f.read().split("\n\n"):
                text = " ".join(paragraph.split())
                if text:
                    lines += textwrap.wrap(text, width) + [""]
    return lines


def pages_of_prose():
    """Pages of 36 wrapped lines, in source order."""
    lines = wrapped_lines(SOURCES, 78)
    return ["\n".join(lines[i:i + LINES_PER_PAGE]).strip()
            for i in range(0, len(lines), LINES_PER_PAGE)]


def draw_page(folder, name, text, picture):
    source = os.path.join(folder, name + ".txt")
    with open(source, "w", encoding="utf-8") as f:
        f.write(text + "\n")
    pdf = os.path.join(folder, name + ".pdf")
    common = ["pango-view", "-q", "--no-display", "--font=" + FONT, "--margin=72"]
    if picture:
        png = os.path.join(folder, name + ".png")
        subprocess.run(common + ["--dpi=%d" % DPI, "--output=" + png, source], check=True)
        subprocess.run(["img2pdf", "--imgsize", "%ddpi" % DPI, png, "-o", pdf], check=True)
    else:
        subprocess.run(common + ["--output=" + pdf, source], check=True)
    return pdf


def build(folder, count):
    """The PDFs and the reference text of each: [(kind, path, pages, text)]."""
    prose = iter(pages_of_prose())
    parts = os.path.join(folder, "parts")
    os.makedirs(parts, exist_ok=True)
    files = []
    for n in range(count):
        for kind, layout in LAYOUTS.items():
            pages, texts = [], []
            for i, picture in enumerate(layout):
                text = next(prose)
                pages.append(draw_page(parts, "%s-%d-%d" % (kind, n, i), text, picture))
                texts.append(text)
            path = os.path.join(folder, "%s-%d.pdf" % (kind, n))
            subprocess.run(["pdfunite"] + pages + [path], check=True)
            files.append((kind, path, len(layout), "\n".join(texts)))
    return files


def client(executable):
    return lambda path, scratch: run([executable, "extract", "-q", path]).stdout.decode(
        "utf-8", "replace")


def pdftotext(path, scratch):
    return run(["pdftotext", path, "-"]).stdout.decode("utf-8", "replace")


def ocrmypdf(path, scratch):
    """Both readings of one run: the sidecar, and the text of the PDF it writes."""
    sidecar = os.path.join(scratch, "sidecar.txt")
    out = os.path.join(scratch, "out.pdf")
    for stale in (sidecar, out):
        if os.path.exists(stale):
            os.unlink(stale)
    run(["ocrmypdf", "--skip-text", "--jobs", "1", "-l", "eng", "--sidecar", sidecar, path, out])
    side = open(sidecar, encoding="utf-8", errors="replace").read() if os.path.exists(
        sidecar) else ""
    layer = pdftotext(out, scratch) if os.path.exists(out) else ""
    return {"ocrmypdf --sidecar": side, "ocrmypdf, then pdftotext": layer}


SCAN_SOURCES = ["/usr/share/common-licenses/" + name
                for name in ("GFDL-1.3", "LGPL-3", "MPL-1.1", "CC0-1.0", "BSD")]
SCAN_FONTS = ["DejaVu Sans 10", "Nimbus Roman 12", "URW Bookman 10", "C059 11",
              "Liberation Mono 9", "P052 11", "URW Gothic 10", "DejaVu Serif 10",
              "Nimbus Sans 11", "Liberation Sans Narrow 12"]
SCAN_DPI = 300


def build_scan(folder):
    """The ten-page scan and its reference text."""
    lines = wrapped_lines(SCAN_SOURCES, 72)
    pictures, texts = [], []
    for page, font in enumerate(SCAN_FONTS):
        text = "\n".join(lines[page * 40:(page + 1) * 40]).strip()
        source = os.path.join(folder, "scan-%d.txt" % page)
        with open(source, "w", encoding="utf-8") as f:
            f.write(text + "\n")
        png = os.path.join(folder, "scan-%d.png" % page)
        subprocess.run(["pango-view", "-q", "--no-display", "--font=" + font, "--margin=90",
                        "--dpi=%d" % SCAN_DPI, "--output=" + png, source], check=True)
        pictures.append(png)
        texts.append(text)
    path = os.path.join(folder, "scan-10.pdf")
    subprocess.run(["img2pdf", "--imgsize", "%ddpi" % SCAN_DPI] + pictures + ["-o", path],
                   check=True)
    return path, "\n".join(texts)


def timed(argv, cores, stdin=None):
    """(stdout, wall s, cpu s, peak KB) of argv on `cores` under /usr/bin/time."""
    report = tempfile.NamedTemporaryFile(prefix="time-", delete=False)
    report.close()
    full = ["/usr/bin/time", "-o", report.name, "-f", "%e %U %S %M", "taskset", "-c", cores]
    done = subprocess.run(full + argv, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=False)
    wall, user, system, peak = open(report.name).read().split()[-4:]
    os.unlink(report.name)
    return done.stdout, float(wall), float(user) + float(system), int(peak)


def scan_bench(args):
    for tool in ("pango-view", "img2pdf", "ocrmypdf", "taskset"):
        if not shutil.which(tool):
            sys.exit("missing %s: run scripts/setup.sh --bench" % tool)
    workers = args.worker or [os.path.join(ROOT, "build", "QuenlyOCRWorker")]
    folder = tempfile.mkdtemp(prefix="scan-bench-")
    try:
        path, want = build_scan(folder)
        request = json.dumps({"id": "6F1B3C2A-0D4E-4F5A-9B8C-7D6E5F4A3B2C",
                              "operation": "recognize", "path": path,
                              "languages": ["en-US"], "maxPages": 100}) + "\n"

        def worker(executable):
            out, *figures = timed([executable], args.cores, request.encode())
            answer = json.loads(out.decode("utf-8") or "{}")
            return (answer.get("result") or {}).get("text", ""), figures

        def ocrmypdf_scan():
            sidecar, out = os.path.join(folder, "sidecar.txt"), os.path.join(folder, "out.pdf")
            _, *figures = timed(["ocrmypdf", "--rotate-pages", "--deskew", "-l", "eng",
                                 "--sidecar", sidecar, path, out], args.cores)
            text = open(sidecar, encoding="utf-8", errors="replace").read() if os.path.exists(
                sidecar) else ""
            return text, figures

        readers = [("worker " + w, lambda w=w: worker(w)) for w in workers]
        readers.append(("ocrmypdf --rotate-pages --deskew", ocrmypdf_scan))
        print("10 pages, %d dpi, on cores %s; median of %d runs" %
              (SCAN_DPI, args.cores, args.runs))
        print()
        print("| reader | wall s | CPU s (user+sys) | peak MB | word recall |")
        print("|---|---:|---:|---:|---:|")
        for label, read in readers:
            runs = [read() for _ in range(args.runs)]
            middle = lambda i: sorted(r[1][i] for r in runs)[len(runs) // 2]
            print("| %s | %.2f | %.2f | %.0f | %.1f%% |" %
                  (label, middle(0), middle(1), middle(2) / 1024, 100 * recall(runs[0][0], want)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", default="/work/main/build/quenly-ocr")
    parser.add_argument("--after", default=os.path.join(ROOT, "build", "quenly-ocr"))
    parser.add_argument("--texts", type=int, default=2, help="files of each kind")
    parser.add_argument("--scan", action="store_true", help="the ten-page scan read whole")
    parser.add_argument("--worker", action="append", help="a worker to time (repeatable)")
    parser.add_argument("--cores", default="2-5", help="taskset's list of cores")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if args.scan:
        return scan_bench(args)
    for tool in ("pango-view", "img2pdf", "pdfunite", "pdftotext", "ocrmypdf"):
        if not shutil.which(tool):
            sys.exit("missing %s: run scripts/setup.sh --bench" % tool)

    keep = os.environ.get("KEEP")
    folder = keep or tempfile.mkdtemp(prefix="scanned-bench-")
    os.makedirs(folder, exist_ok=True)
    scratch = os.path.join(folder, "scratch")
    os.makedirs(scratch, exist_ok=True)
    try:
        files = build(folder, args.texts)
        tools = [("quenly-ocr extract, before", client(args.before)),
                 ("quenly-ocr extract, after", client(args.after)),
                 ("pdftotext", pdftotext),
                 ("ocrmypdf", ocrmypdf)]
        # (tool, kind) -> [recall per file], [seconds], pages
        scores = collections.defaultdict(list)
        seconds = collections.defaultdict(float)
        pages = collections.defaultdict(int)
        names = []
        for label, read in tools:
            for kind, path, count, want in files:
                start = time.monotonic()
                got = read(path, scratch)
                elapsed = time.monotonic() - start
                readings = got if isinstance(got, dict) else {label: got}
                for name, text in readings.items():
                    if name not in names:
                        names.append(name)
                    scores[name, kind].append(recall(text, want))
                    seconds[name, kind] += elapsed
                    pages[name, kind] += count
        kinds = list(LAYOUTS)
        print("%d files of each kind (%s), %d pages in all" %
              (args.texts, ", ".join("%s %d pages" % (k, len(LAYOUTS[k])) for k in kinds),
               sum(c for _, _, c, _ in files)))
        print()
        header = "| tool | " + " | ".join(
            "%s: word recall | %s: s/page" % (k, k) for k in kinds) + " |"
        print(header)
        print("|" + "---|" * (1 + 2 * len(kinds)))
        for name in names:
            cells = []
            for kind in kinds:
                values = scores[name, kind]
                cells.append("%.1f%%" % (100 * sum(values) / len(values)))
                cells.append("%.2f" % (seconds[name, kind] / pages[name, kind]))
            print("| %s | %s |" % (name, " | ".join(cells)))
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
