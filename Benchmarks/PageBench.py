#!/usr/bin/env python3
"""Accuracy of recognition on pages as people scan and photograph them.

usage: Benchmarks/PageBench.py [WORKER_OR_BUILD_DIR ...]

Builds a labelled set in a temporary directory (KEEP=DIR keeps it there; TEXTS=N
uses only the first N texts): real
prose that Debian ships (licences in English, translated manual pages in French,
German and Spanish) rendered by ImageMagick in several fonts and sizes as 150 dpi
pages, as PNG images and as image-only PDFs, plus degraded copies made from each
page:
  scan    noise, a slight blur and JPEG artefacts
  skew    turned 1 to 3 degrees, either way
  turn90 / turn180 / turn270    quarter and half turns
  photo   a 12 MP phone photo: the sheet keystoned by about 3 degrees and its
          lines fanned out, on a desk, under warm light that fades across the
          picture, saved as JPEG
Each WORKER (default: build/QuenlyOCRWorker beside this script) and the
`tesseract` command (page segmentation mode 3, the same language) read every
image; PDFs go to the tesseract command through pdftoppm at 144 dpi. Reports, per
kind of page, the character and word error rates (edit distance over the
reference, white space collapsed; a PDF's answer without its `--- Page N ---`
headers), the median seconds per page and each worker's processor time for the
kind. Pass main's
worker and this branch's to compare before and after. Needs ImageMagick,
man-db, tesseract and poppler-utils (scripts/setup.sh --bench).
"""
import concurrent.futures
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unicodedata
import zlib

from editdistance import edit_distance

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DPI = 150
PAGE = (1275, 1650)  # US Letter at 150 dpi
MARGIN = 150

# (language tag, tesseract model, source, section heading that starts the prose)
SOURCES = [
    ("en-US", "eng", "/usr/share/common-licenses/GPL-3", "Preamble"),
    ("en-US", "eng", "/usr/share/common-licenses/Apache-2.0", "TERMS AND CONDITIONS"),
    ("fr-FR", "fra", "/usr/share/man/fr/man8/apt-cache.8.gz", "DESCRIPTION"),
    ("fr-FR", "fra", "/usr/share/man/fr/man1/man.1.gz", "DESCRIPTION"),
    ("de-DE", "deu", "/usr/share/man/de/man8/apt-cache.8.gz", "BESCHREIBUNG"),
    ("de-DE", "deu", "/usr/share/man/de/man1/man.1.gz", "BESCHREIBUNG"),
    ("es-ES", "spa", "/usr/share/man/es/man8/apt-cache.8.gz", "DESCRIPCI"),
    ("es-ES", "spa", "/usr/share/man/es/man1/man.1.gz", "DESCRIPCI"),
]
# (font, points): one per page in turn.
FONTS = [
    ("Liberation-Serif", 12),
    ("DejaVu-Sans", 10),
    ("Liberation-Sans", 11),
    ("C059-Roman", 12),
    ("DejaVu-Serif", 10),
    ("Liberation-Mono", 10),
    ("Bookman-Light", 11),
    ("Liberation-Sans", 14),
]
SKEWS = [1.0, -1.5, 2.0, -2.5, 3.0, 2.5, -1.0, 1.5]
CHARACTERS = 1100  # about a page in the smaller fonts


def prose(path, heading):
    """Paragraphs of running text from a licence or a manual page."""
    if path.endswith(".gz"):
        env = dict(os.environ, MANWIDTH="4000", LANG="C.UTF-8")
        out = subprocess.run(["man", "-l", "-E", "UTF-8", path], capture_output=True, env=env,
                             check=True).stdout
        out = subprocess.run(["col", "-bx"], input=out, capture_output=True, check=True).stdout
        lines = out.decode("utf-8").splitlines()
    else:
        lines = open(path, encoding="utf-8").read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().startswith(heading))
    paragraphs, current = [], []
    for line in lines[start + 1:]:
        if not line.strip():
            if current:
                paragraphs.append(" ".join(current))
                current = []
            continue
        current.append(line.strip())
    text = ""
    for paragraph in paragraphs:
        words = paragraph.split()
        # Running text only: no option lists or headings.
        if len(words) < 12:
            continue
        text += ("\n\n" if text else "") + " ".join(words)
        if len(text) >= CHARACTERS:
            break
    cut = text[:CHARACTERS]
    return cut[:cut.rfind(" ")] if len(text) > CHARACTERS else cut


def magick(*args):
    # One thread each: three pages are made at a time.
    env = dict(os.environ, MAGICK_THREAD_LIMIT="1")
    subprocess.run(["convert", *map(str, args)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env)


def escaped(text):
    """Text as a caption: ImageMagick expands % and backslash sequences."""
    return text.replace("\\", "\\\\").replace("%", "%%")


def gray_pdf(png, pdf):
    """A one-page PDF holding the page as a picture, 144 points per 150 pixels."""
    raw = subprocess.run(["convert", png, "-depth", "8", "gray:-"], capture_output=True,
                         check=True).stdout
    w, h = PAGE
    data = zlib.compress(raw)
    pw, ph = w * 72 / DPI, h * 72 / DPI
    content = f"q {pw:.2f} 0 0 {ph:.2f} 0 0 cm /I Do Q".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {pw:.2f} {ph:.2f}] "
        f"/Resources << /XObject << /I 4 0 R >> >> /Contents 5 0 R >>".encode(),
        f"<< /Type /XObject /Subtype /Image /Width {w} /Height {h} /ColorSpace /DeviceGray "
        f"/BitsPerComponent 8 /Filter /FlateDecode /Length {len(data)} >>\nstream\n".encode() +
        data + b"\nendstream",
        f"<< /Length {len(content)} >>\nstream\n".encode() + content + b"\nendstream",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    open(pdf, "wb").write(out)


def build_page(directory, n):
    """[(kind, path, tag, model, reference)] for the pages made from one text."""
    tag, model, source, heading = SOURCES[n]
    text = prose(source, heading)
    font, points = FONTS[n % len(FONTS)]
    stem = os.path.join(directory, f"p{n}")
    kinds = [("clean", "-clean.png"), ("clean-pdf", "-clean.pdf"), ("scan", "-scan.jpg"),
             ("skew", "-skew.png"), ("turn90", "-turn90.png"), ("turn180", "-turn180.png"),
             ("turn270", "-turn270.png"), ("photo", "-photo.jpg")]
    items = [(kind, stem + suffix, tag, model, text) for kind, suffix in kinds]
    if all(os.path.exists(path) for _, path, *_ in items):  # kept from an earlier run
        return items
    open(stem + ".txt", "w", encoding="utf-8").write(text)
    w, h = PAGE
    clean = stem + "-clean.png"
    magick("-density", DPI, "-size", f"{w - 2 * MARGIN}x", "-background", "white",
           "-fill", "black", "-font", font, "-pointsize", points, "caption:" + escaped(text),
           "-gravity", "north", "-extent", f"{w - 2 * MARGIN}x{h - 2 * MARGIN}",
           "-bordercolor", "white", "-border", MARGIN, "-colorspace", "Gray",
           "-depth", "8", clean)
    gray_pdf(clean, stem + "-clean.pdf")
    magick(clean, "-blur", "0x0.6", "-attenuate", "0.6", "+noise", "Gaussian",
           "-colorspace", "Gray", "-quality", "45", stem + "-scan.jpg")
    magick(clean, "-background", "white", "-rotate", SKEWS[n % len(SKEWS)],
           "-gravity", "center", "-extent", f"{w}x{h}", stem + "-skew.png")
    for turn in (90, 180, 270):
        magick(clean, "-rotate", turn, f"{stem}-turn{turn}.png")
    # The sheet at about 260 dpi in a 3000 × 4000 frame, photographed from below
    # and to the left: its sides converge by about 3 degrees, its top edge leans
    # one way and its bottom edge the other, so the text lines fan out.
    pw, ph = 2200, 2847
    x0, y0 = (3000 - pw) // 2, (4000 - ph) // 2
    quad = [(x0 + 190, y0 + 60), (x0 + pw - 120, y0 - 40), (x0 + pw + 30, y0 + ph + 20),
            (x0 - 20, y0 + ph - 30)]
    corners = "  ".join(f"{sx},{sy} {dx},{dy}"
                        for (sx, sy), (dx, dy) in zip([(0, 0), (pw, 0), (pw, ph), (0, ph)], quad))
    magick("(", "-size", "750x1000", "xc:#7a5a40", "-attenuate", "3", "+noise", "Gaussian",
           "-blur", "0x1.5", "-resize", "3000x4000!", ")",
           "(", clean, "-resize", f"{pw}x{ph}!", "-colorspace", "sRGB",
           "-virtual-pixel", "transparent", "-background", "none",
           "-define", "distort:viewport=3000x4000+0+0", "-distort", "Perspective", corners,
           ")", "-compose", "over", "-composite",
           "(", "-size", "4000x3000", "gradient:white-gray60", "-rotate", "90", ")",
           "-compose", "multiply", "-composite",
           "-fill", "#ffcf8a", "-colorize", "18%", "-attenuate", "0.3", "+noise",
           "Gaussian", "-quality", "88", stem + "-photo.jpg")
    return items


def build_set(directory):
    """Every page of the set, three texts at a time."""
    count = int(os.environ.get("TEXTS", len(SOURCES)))
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        pages = pool.map(lambda n: build_page(directory, n), range(count))
    return [item for items in pages for item in items]


def normalized(text):
    text = unicodedata.normalize("NFKC", text)
    for a, b in (("‘", "'"), ("’", "'"), ("“", '"'), ("”", '"'), ("—", "-"), ("–", "-")):
        text = text.replace(a, b)
    return " ".join(text.split())


def without_page_headers(text):
    """A PDF's answer less the `--- Page N ---` line that heads each page."""
    return "\n".join(line for line in text.splitlines()
                     if not re.fullmatch(r"--- Page \d+ ---", line.strip()))


def error_rates(reference, text):
    r, t = normalized(reference), normalized(without_page_headers(text))
    return edit_distance(r, t) / len(r), edit_distance(r.split(), t.split()) / len(r.split())


class Worker:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.n = 0

    def recognize(self, path, tag):
        self.n += 1
        request = {"id": f"00000000-0000-4000-8000-{self.n:012d}", "operation": "recognize", "path": path,
                   "languages": [tag], "maxPages": 1}
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        response = json.loads(self.proc.stdout.readline())
        if "result" not in response:
            sys.exit(f"worker failed on {path}: {response}")
        return response["result"]["text"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def cpu_seconds(pid):
    """User and system seconds process `pid` has run so far (its own, not its children's)."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tesseract(path, model, scratch):
    if path.endswith(".pdf"):
        prefix = os.path.join(scratch, "page")
        subprocess.run(["pdftoppm", "-r", "144", "-gray", "-png", "-singlefile", path, prefix],
                       check=True)
        path = prefix + ".png"
    # One thread, as the worker runs: a team of threads spins to no gain on a
    # busy machine.
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    out = subprocess.run(["tesseract", path, "stdout", "-l", model], capture_output=True,
                         check=True, env=env)
    return out.stdout.decode("utf-8", "replace")


def main():
    # The targets it runs, built into ./build (other builds given are taken as they are).
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "build.sh"),
                    "QuenlyOCRWorker"], check=True)
    workers = [os.path.join(a, "QuenlyOCRWorker") if os.path.isdir(a) else a
               for a in sys.argv[1:] or [os.path.join(ROOT, "build")]]
    for tool in ("convert", "man", "tesseract", "pdftoppm"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}: run scripts/setup.sh --bench")
    directory = os.environ.get("KEEP") or tempfile.mkdtemp(prefix="pagebench-")
    os.makedirs(directory, exist_ok=True)
    start = time.perf_counter()
    items = build_set(directory)
    print(f"{len(items)} pages built in {time.perf_counter() - start:.0f} s in {directory}")

    runners = [(os.path.relpath(w, ROOT) if w.startswith(ROOT) else w, Worker(w))
               for w in workers]
    for _, worker in runners:  # loads the models before anything is timed
        worker.recognize(items[0][1], items[0][2])
    results = {}  # (runner, kind) -> [(cer, wer, seconds)]
    for n, (kind, path, tag, model, reference) in enumerate(items):
        print(f"\r{n + 1}/{len(items)}", end="", file=sys.stderr, flush=True)
        for name, worker in runners:
            t, cpu = time.perf_counter(), cpu_seconds(worker.proc.pid)
            text = worker.recognize(path, tag)
            seconds = time.perf_counter() - t
            results.setdefault((name, kind), []).append(
                (*error_rates(reference, text), seconds, cpu_seconds(worker.proc.pid) - cpu))
        t = time.perf_counter()
        text = tesseract(path, model, directory)
        seconds = time.perf_counter() - t
        results.setdefault(("tesseract", kind), []).append(
            (*error_rates(reference, text), seconds, None))
    for _, worker in runners:
        worker.close()

    print(file=sys.stderr)
    kinds = list(dict.fromkeys(kind for kind, *_ in items))
    names = [name for name, _ in runners] + ["tesseract"]
    print(f"{'pages':<10} {'reader':<40} {'CER %':>7} {'WER %':>7} {'s/page':>7} {'CPU s':>7}")
    for kind in kinds:
        for name in names:
            rows = results[(name, kind)]
            cer = 100 * statistics.mean(r[0] for r in rows)
            wer = 100 * statistics.mean(r[1] for r in rows)
            seconds = statistics.median(r[2] for r in rows)
            # The worker's processor time for the kind, all its pages together.
            cpu = "" if rows[0][3] is None else f"{sum(r[3] for r in rows):7.2f}"
            print(f"{kind:<10} {name:<40} {cer:7.2f} {wer:7.2f} {seconds:7.2f} {cpu:>7}")
    if not os.environ.get("KEEP"):
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
