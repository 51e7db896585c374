#!/usr/bin/env python3
"""Recognition of pages turned by any angle: a phone or a scanner's feeder holding
the sheet askew, up to 45 degrees either way, and with a quarter or half turn on top.

usage: Benchmarks/SkewBench.py [WORKER_OR_BUILD_DIR ...]

Builds a labelled set in a temporary directory (KEEP=DIR keeps it there; ANGLES=a,b
reads only those angles; KINDS=clean,photo only those kinds; TEXTS=0,3 only those
texts; PEERS=none leaves out the commands): prose Debian ships
(licences in English, a translated manual page in French) rendered by ImageMagick
at 150 dpi in several fonts and sizes, each
  clean   the page turned by 0, 5, 10, 15, 20, 30, 40 and 45 degrees either way,
          and by 110, 150, 235 and 315 (a quarter or half turn and a lean), the
          picture grown so that nothing of the page is cut
  photo   a 12 MP phone photo of the sheet on a desk under light that fades across
          it, the whole photo turned 0, 10, 20, 30 and 45 degrees either way
Each WORKER (default: build/QuenlyOCRWorker beside this script), the `tesseract`
command (one thread) and, when installed, `ocrmypdf --rotate-pages --deskew` (one
job, its text from --sidecar) read every image. Reports per kind and angle the
character error rate (CER) and the word recall, and per kind the processor seconds
per page (user + system of the reader and its children), and how many pages each
worker answered as not read whole (`unreadPages`). Needs ImageMagick, man-db and
tesseract (scripts/setup.sh --bench); ocrmypdf optionally.
"""
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import PageBench  # noqa: E402
from PageBench import PAGE, DPI, MARGIN, cpu_seconds, error_rates, escaped, magick  # noqa: E402
import PageClassesBench  # noqa: E402
from PageClassesBench import photo, recall  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (language tag, tesseract model, source, heading that starts the prose, font, points)
TEXTS = [
    ("en-US", "eng", "/usr/share/common-licenses/LGPL-2.1", "Preamble", "Nimbus-Sans-Regular", 10),
    ("en-US", "eng", "/usr/share/common-licenses/Artistic", "Preamble", "P052-Roman", 12),
    ("en-US", "eng", "/usr/share/common-licenses/GFDL-1.3", "0. PREAMBLE", "URW-Gothic-Book", 11),
    ("fr-FR", "fra", "/usr/share/man/fr/man8/apt-get.8.gz", "DESCRIPTION", "DejaVu-Serif", 9),
]
CLEAN_ANGLES = [0, 5, -5, 10, -10, 15, -15, 20, -20, 30, -30, 40, -40, 45, -45, 110, 150, 235, 315]
PHOTO_ANGLES = [0, 10, -10, 20, -20, 30, -30, 45, -45]


def build_text(directory, n):
    """[(kind, angle, path, tag, model, reference)] made from one text."""
    tag, model, source, heading, font, points = TEXTS[n]
    text = PageBench.prose(source, heading)
    stem = os.path.join(directory, f"s{n}")
    w, h = PAGE
    level = stem + "-level.png"
    if not os.path.exists(level):
        magick("-density", DPI, "-size", f"{w - 2 * MARGIN}x", "-background", "white",
               "-fill", "black", "-font", font, "-pointsize", points, "caption:" + escaped(text),
               "-gravity", "north", "-extent", f"{w - 2 * MARGIN}x{h - 2 * MARGIN}",
               "-bordercolor", "white", "-border", MARGIN, "-colorspace", "Gray",
               "-depth", "8", level)
    out = []
    for angle in CLEAN_ANGLES:
        path = f"{stem}-clean{angle}.png"
        if not os.path.exists(path):
            magick(level, "-background", "white", "-rotate", angle, "+repage", path)
        out.append(("clean", angle, path, tag, model, text))
    light = ["-size", "4000x3000", "gradient:white-gray55", "-rotate", "90"]
    for angle in PHOTO_ANGLES:
        path = f"{stem}-photo{angle}.jpg"
        if not os.path.exists(path):
            photo(directory, path[:-4], [(level, (400, 576), 0.5)], (3000, 4000), light,
                  turn=angle)
        out.append(("photo", angle, path, tag, model, text))
    return out


def build_set(directory):
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        made = pool.map(lambda n: build_text(directory, n), range(len(TEXTS)))
    items = [item for items in made for item in items]
    if os.environ.get("ANGLES"):
        angles = {int(a) for a in os.environ["ANGLES"].split(",")}
        items = [item for item in items if item[1] in angles]
    if os.environ.get("TEXTS"):
        chosen = {os.path.join(directory, f"s{n}-") for n in os.environ["TEXTS"].split(",")}
        items = [item for item in items if any(item[2].startswith(c) for c in chosen)]
    if os.environ.get("KINDS"):
        items = [item for item in items if item[0] in os.environ["KINDS"].split(",")]
    return items


class Worker(PageClassesBench.Worker):
    def recognize(self, path, tag):
        """The text and whether the answer marks the page not read whole."""
        result = self.result(path, tag)
        return result.get("text", ""), bool(result.get("unreadPages"))


def children_cpu(run):
    before = os.times()
    out = run()
    after = os.times()
    return out, (after.children_user - before.children_user) + (
        after.children_system - before.children_system)


def tesseract(path, model):
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    out, cpu = children_cpu(lambda: subprocess.run(
        ["tesseract", path, "stdout", "-l", model], capture_output=True, env=env))
    return out.stdout.decode("utf-8", "replace"), cpu


def ocrmypdf(path, model, dpi):
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    # Its own scratch: runs of this script side by side share the set's folder.
    scratch = tempfile.mkdtemp(prefix="skewbench-ocrmypdf-")
    sidecar = os.path.join(scratch, "sidecar.txt")
    out, cpu = children_cpu(lambda: subprocess.run(
        ["ocrmypdf", "--rotate-pages", "--deskew", "--jobs", "1", "--image-dpi", str(dpi),
         "--output-type", "pdf", "--sidecar", sidecar, "-l", model, "--quiet", path,
         os.path.join(scratch, "out.pdf")], capture_output=True, env=env))
    if out.returncode != 0 or not os.path.exists(sidecar):
        shutil.rmtree(scratch)
        return "", cpu
    text = open(sidecar, encoding="utf-8", errors="replace").read()
    shutil.rmtree(scratch)
    return text, cpu


def main():
    workers = [os.path.join(a, "QuenlyOCRWorker") if os.path.isdir(a) else a
               for a in sys.argv[1:] or [os.path.join(ROOT, "build")]]
    for tool in ("convert", "tesseract", "man"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}: run scripts/setup.sh --bench")
    directory = os.environ.get("KEEP") or tempfile.mkdtemp(prefix="skewbench-")
    os.makedirs(directory, exist_ok=True)
    start = time.perf_counter()
    items = build_set(directory)
    print(f"{len(items)} images built in {time.perf_counter() - start:.0f} s in {directory}")

    runners = [(os.path.relpath(w, ROOT) if w.startswith(ROOT) else w, Worker(w)) for w in workers]
    for _, worker in runners:  # the models load before anything is timed
        worker.recognize(items[0][2], items[0][3])
    peers = [("tesseract", lambda path, model, kind: tesseract(path, model))]
    if os.environ.get("PEERS") == "none":
        peers = []
    elif shutil.which("ocrmypdf"):
        peers.append(("ocrmypdf", lambda path, model, kind: ocrmypdf(
            path, model, 150 if kind == "clean" else 260)))
    results = {}  # (reader, kind, angle) -> [(cer, recall, cpu, unread)]
    for n, (kind, angle, path, tag, model, reference) in enumerate(items):
        print(f"\r{n + 1}/{len(items)}", end="", file=sys.stderr, flush=True)
        for name, worker in runners:
            cpu = cpu_seconds(worker.proc.pid)
            text, unread = worker.recognize(path, tag)
            cpu = cpu_seconds(worker.proc.pid) - cpu
            if os.environ.get("SHOW"):
                print(f"\n{name} {path}\n{text}", file=sys.stderr)
            results.setdefault((name, kind, angle), []).append(
                (error_rates(reference, text)[0], recall(reference, text), cpu, unread))
        for name, read in peers:
            text, cpu = read(path, model, kind)
            results.setdefault((name, kind, angle), []).append(
                (error_rates(reference, text)[0], recall(reference, text), cpu, False))
    for _, worker in runners:
        worker.close()
    print(file=sys.stderr)

    names = [name for name, _ in runners] + [name for name, _ in peers]
    keys = list(dict.fromkeys((kind, angle) for kind, angle, *_ in items))
    print("CER % (word recall) per angle")
    print(f"{'kind':<6} {'angle':>5} " + " ".join(f"{name[-22:]:>22}" for name in names))
    for kind, angle in keys:
        cells = []
        for name in names:
            rows = results[(name, kind, angle)]
            cer = 100 * statistics.mean(r[0] for r in rows)
            rec = statistics.mean(r[1] for r in rows)
            unread = sum(r[3] for r in rows)
            cells.append(f"{cer:6.2f} ({rec:5.3f})" + (f" u{unread}" if unread else "   "))
        print(f"{kind:<6} {angle:>5} " + " ".join(f"{c:>22}" for c in cells))
    print()
    print(f"{'kind':<6} {'reader':<36} {'pages':>5} {'CER %':>7} {'recall':>7} {'CPU s/page':>10} "
          f"{'unread':>6}")
    for kind in dict.fromkeys(kind for kind, _ in keys):
        for name in names:
            rows = [r for (n, k, _), rs in results.items() if n == name and k == kind for r in rs]
            print(f"{kind:<6} {name[-36:]:<36} {len(rows):5d} "
                  f"{100 * statistics.mean(r[0] for r in rows):7.2f} "
                  f"{statistics.mean(r[1] for r in rows):7.3f} "
                  f"{statistics.mean(r[2] for r in rows):10.2f} {sum(r[3] for r in rows):6d}")
    if not os.environ.get("KEEP"):
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
