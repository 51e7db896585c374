#!/usr/bin/env python3
"""Recognition with no language sent against the right language sent.

usage: Benchmarks/OCRLanguagesBench.py [WORKER] [--pages N] [--beyond]

Renders pages of real prose that Debian ships (Vim's tutor in English, French,
German and Spanish, from the `vim-runtime` package) with pango-view at 144 dpi
in two fonts and sizes, then recognizes every page with one running worker twice:
with an empty language list and with the page's own tag ("fr-FR", ...). Reports
per language the character error rate (edit distance over the true text, white
space folded) and the seconds per page, wall clock and the worker's CPU time
(the CPU figure is the steadier one on a shared machine). WORKER defaults to
build/QuenlyOCRWorker; point it at another build to compare before and after.

--beyond reads Latin-script languages outside those the worker knows common words
of (Hungarian, Turkish, Czech, Vietnamese, Slovak, Croatian: Vim's tutors), and
Polish and Dutch, in other fonts and sizes at 150 dpi, three ways: no language,
the whole-script "Latin" model, and the page's own language (where its model is
installed; Slovak and Croatian have none here); and the `tesseract` command with
one thread and the same model. Models it needs: tesseract-ocr-hun, -tur, -ces,
-vie, -pol, -nld and -script-latn. "No language" must read no worse than "Latin".
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import uuid

from editdistance import edit_distance
from PageBench import cpu_seconds

TUTORS = {
    "en-US": "/usr/share/vim/vim90/tutor/tutor.utf-8",
    "fr-FR": "/usr/share/vim/vim90/tutor/tutor.fr.utf-8",
    "de-DE": "/usr/share/vim/vim90/tutor/tutor.de.utf-8",
    "es-ES": "/usr/share/vim/vim90/tutor/tutor.es.utf-8",
}
FONTS = ["Liberation Serif 12", "Liberation Sans 10"]
LINES_PER_PAGE = 18

# Latin-script languages beyond the twelve with common words listed, and two of
# them (Polish, Dutch) whose models, installed side by side, must not mislead.
TUTOR = "/usr/share/vim/vim90/tutor/tutor.{}.utf-8"
BEYOND = {
    "hu-HU": ("hun", "hu"), "tr-TR": ("tur", "tr"), "cs-CZ": ("ces", "cs"),
    "vi-VN": ("vie", "vi"), "sk-SK": ("slk", "sk"), "hr-HR": ("hrv", "hr"),
    "pl-PL": ("pol", "pl"), "nl-NL": ("nld", "nl"),
}
BEYOND_FONTS = ["Nimbus Roman 11", "DejaVu Sans Condensed 9", "URW Bookman 10", "P052 13"]


def prose_lines(path):
    """Lines of running text: indented prose, mostly letters, no drawings."""
    lines = []
    for raw in open(path, encoding="utf-8"):
        line = raw.strip()
        if len(line) < 30 or re.search(r"[~=^<>|*]|:\w|\.\.\.", line):
            continue
        letters = sum(c.isalpha() or c == " " for c in line)
        if letters / len(line) < 0.9 or re.match(r"^\d", line):
            continue
        lines.append(re.sub(r"\s+", " ", line))
    return lines


def render(lines, font, path, dpi=144):
    text_path = path + ".txt"
    with open(text_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    subprocess.run(["pango-view", "--font=" + font, f"--dpi={dpi}", "--margin=60", "-q",
                    "--background=white", "-o", path, text_path], check=True)


def tesseract_cpu(path, model):
    """The `tesseract` command's text and processor seconds, one thread."""
    before = os.times()
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    out = subprocess.run(["tesseract", path, "-", "-l", model, "--psm", "3"], env=env,
                         capture_output=True, check=True).stdout.decode("utf-8", "replace")
    after = os.times()
    return out, (after.children_user - before.children_user) + (
        after.children_system - before.children_system)


def beyond(worker_path, pages):
    """No language against the script model and the language named, beyond the twelve."""
    installed = set(os.listdir("/usr/share/tesseract-ocr/5/tessdata"))
    modes = {"none": lambda tag, model: [], "Latin": lambda tag, model: ["Latin"],
             "tag": lambda tag, model: [tag]}
    with tempfile.TemporaryDirectory() as tmp:
        samples = []
        for tag, (model, tutor) in BEYOND.items():
            lines = prose_lines(TUTOR.format(tutor))
            for p in range(pages):
                font = BEYOND_FONTS[(p + len(samples)) % len(BEYOND_FONTS)]
                chunk = lines[p * LINES_PER_PAGE:(p + 1) * LINES_PER_PAGE]
                path = os.path.join(tmp, f"{tag}-{p}.png")
                render(chunk, font, path, dpi=150)
                samples.append((tag, model, path, " ".join(chunk)))
        workers = {mode: Worker(worker_path) for mode in modes}
        for mode, worker in workers.items():
            worker.recognize(samples[0][2], modes[mode]("en-US", "eng"))
        totals = {}

        def add(key, text, truth, cpu):
            entry = totals.setdefault(key, [0, 0, 0.0, 0])
            entry[0] += edit_distance(folded(text), folded(truth))
            entry[1] += len(folded(truth))
            entry[2] += cpu
            entry[3] += 1

        for tag, model, path, truth in samples:
            has_model = model + ".traineddata" in installed
            for mode, worker in workers.items():
                if mode == "tag" and not has_model:
                    continue
                text, _, cpu = worker.recognize(path, modes[mode](tag, model))
                add((tag, mode), text, truth, cpu)
            text, cpu = tesseract_cpu(path, model if has_model else "Latin")
            add((tag, "tesseract"), text, truth, cpu)
        for worker in workers.values():
            worker.close()
    print(f"worker: {worker_path}; {len(samples)} pages, {pages} per language")
    print(f"{'language':9} {'list':9} {'CER %':>7} {'cpu s/page':>10}")
    for (tag, mode), (errors, chars, cpu, n) in sorted(totals.items()):
        print(f"{tag:9} {mode:9} {100 * errors / chars:7.2f} {cpu / n:10.2f}")
    for mode in ("none", "Latin", "tag", "tesseract"):
        rows = [v for (_, m), v in totals.items() if m == mode]
        errors, chars, cpu, n = (sum(r[k] for r in rows) for k in range(4))
        print(f"all {mode:9} CER {100 * errors / chars:6.2f} %  cpu {cpu / n:5.2f} s/page")


def folded(text):
    return re.sub(r"\s+", " ", text).strip()


class Worker:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)

    def recognize(self, path, languages):
        request = {"id": str(uuid.uuid4()).upper(), "operation": "recognize", "path": path,
                   "languages": languages, "maxPages": 1}
        cpu = cpu_seconds(self.proc.pid)
        start = time.perf_counter()
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        wall = time.perf_counter() - start
        response = json.loads(line)
        if "result" not in response:
            sys.exit("recognition failed: " + line.decode())
        return response["result"]["text"], wall, cpu_seconds(self.proc.pid) - cpu

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def main():
    # The targets it runs, built into ./build (other builds given are taken as they are).
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "build.sh"),
                    "QuenlyOCRWorker"], check=True)
    args = sys.argv[1:]
    pages = 2
    if "--pages" in args:
        i = args.index("--pages")
        pages = int(args[i + 1])
        del args[i:i + 2]
    wide = "--beyond" in args
    if wide:
        args.remove("--beyond")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    worker_path = args[0] if args else os.path.join(root, "build", "QuenlyOCRWorker")
    if wide:
        beyond(worker_path, pages)
        return
    with tempfile.TemporaryDirectory() as tmp:
        samples = []
        for tag, tutor in TUTORS.items():
            lines = prose_lines(tutor)
            for p in range(pages):
                chunk = lines[p * LINES_PER_PAGE:(p + 1) * LINES_PER_PAGE]
                for f, font in enumerate(FONTS):
                    path = os.path.join(tmp, f"{tag}-{p}-{f}.png")
                    render(chunk, font, path)
                    samples.append((tag, path, " ".join(chunk)))
        # One worker per list, each page read by both in turn, so that a machine
        # that slows down for a while slows both alike.
        workers = {"none": Worker(worker_path), "tag": Worker(worker_path)}
        totals = {}
        for mode, worker in workers.items():
            # Models load once per configuration; that is not a page's time.
            worker.recognize(samples[0][1], [] if mode == "none" else [samples[0][0]])
        for tag, path, truth in samples:
            for mode, worker in workers.items():
                text, wall, cpu = worker.recognize(path, [] if mode == "none" else [tag])
                errors = edit_distance(folded(text), folded(truth))
                entry = totals.setdefault((tag, mode), [0, 0, 0.0, 0.0, 0])
                entry[0] += errors
                entry[1] += len(folded(truth))
                entry[2] += wall
                entry[3] += cpu
                entry[4] += 1
        for worker in workers.values():
            worker.close()
    print(f"worker: {worker_path}; {len(samples)} pages, {pages} per language and font")
    print(f"{'language':9} {'list':6} {'CER %':>7} {'s/page':>7} {'cpu s/page':>10}")
    for (tag, mode), (errors, chars, wall, cpu, n) in sorted(totals.items()):
        print(f"{tag:9} {mode:6} {100 * errors / chars:7.2f} {wall / n:7.2f} {cpu / n:10.2f}")
    sums = {mode: [sum(v[k] for (_, m), v in totals.items() if m == mode) for k in range(5)]
            for mode in ("none", "tag")}
    none, tag = sums["none"], sums["tag"]
    print(f"none / tag: CPU {none[3] / tag[3]:.2f} x, character errors "
          f"{(none[0] / none[1]) / max(1e-9, tag[0] / tag[1]):.2f} x")


if __name__ == "__main__":
    main()
