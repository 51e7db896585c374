#!/usr/bin/env python3
"""Images that test the page budget: processor time, peak memory and the answer.

usage: Benchmarks/PageBudgetBench.py [BUILD_DIR ...] [--keep DIR] [--cores LIST]

Draws with the vips command (libvips-tools, scripts/setup.sh --bench):
  turned      a page of prose lying on its side (about 10 kB as WebP)
  checker-N   4096 x 4096 checkerboards of N-pixel squares, no language sent:
              textures whose squares are letter-sized to the layout analysis
  dense       4096 x 4096 of 4-point print at 300 dpi (84,000 components)
  dense-10kB  the same print of two lines repeated, 10 kB
and sends each to BUILD_DIR/QuenlyOCRWorker (default: build) pinned to two
cores (--cores, default 0,1). Prints the processor time of the worker and the children it waited for
(user + sys, from wait4), its peak RSS, and the answer: characters read, the
share of the drawn words found in it, or the error. Not a test: figures depend
on the machine.
"""
import json
import os
import random
import subprocess
import sys
import tempfile

REQUEST_ID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at "
         "which but have an they you were her she there one all we their can has more will "
         "would if said each about how up out them then many some so these into two time could "
         "no make than first been its who now people my made over did down only way find use "
         "may water long little very after words called just where most know").split()


def vips(*args):
    subprocess.run(["vips", *args], check=True, stdout=subprocess.DEVNULL)


def prose(seed, lines, words):
    rng = random.Random(seed)
    return [" ".join(rng.choice(WORDS) for _ in range(words)) for _ in range(lines)]


def printed(folder, name, lines, font, dpi, width, height, turn=None):
    """Black print on white, `width` x `height`, optionally turned."""
    mask, ink, page = (os.path.join(folder, name + s) for s in ("-mask.v", "-ink.v", "-page.v"))
    vips("text", mask, "\n".join(lines), "--width", str(width - 96), "--dpi", str(dpi), "--font", font)
    vips("relational_const", mask, ink, "less", "128")
    out = os.path.join(folder, name + ".webp")
    vips("embed", ink, page, "48", "48", str(width), str(height), "--extend", "white")
    if turn:
        turned = os.path.join(folder, name + "-turned.v")
        vips("rot", page, turned, turn)
        page = turned
    vips("copy", page, out + "[lossless,effort=6]")
    return out


def turned(folder):
    lines = prose(7, 14, 12)
    return printed(folder, "turned", lines, "DejaVu Serif 10", 150, 560, 850, "d90"), lines, ["en-US"]


def checker(square):
    def make(folder):
        side = 4096
        pgm = os.path.join(folder, "checker.pgm")
        with open(pgm, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (side, side))
            rows = [bytes(0 if (x // square + parity) % 2 == 0 else 255 for x in range(side))
                    for parity in (0, 1)]
            for y in range(side):
                f.write(rows[(y // square) % 2])
        path = os.path.join(folder, "checker-%d.webp" % square)
        vips("copy", pgm, path + "[lossless]")
        os.remove(pgm)
        return path, [], []
    return make


def dense_of(distinct):
    """A page of `distinct` lines repeated, so that the page stays small as a file:
    six lines make 24 kB as WebP, two 10 kB."""
    def make(folder):
        few = prose(5, distinct, 130)
        lines = [few[i % distinct] for i in range(120)]
        name = "dense" if distinct == 6 else "dense-%d" % distinct
        return printed(folder, name, lines, "DejaVu Sans 4", 300, 4096, 4096), lines, ["en-US"]
    return make


dense = dense_of(6)

FILES = [("turned", turned), ("checker-24", checker(24)), ("checker-32", checker(32)),
         ("checker-64", checker(64)), ("dense", dense), ("dense-10kB", dense_of(2))]


def run(worker, path, languages, cores="0,1"):
    request = json.dumps(dict(id=REQUEST_ID, operation="recognize", path=path,
                              languages=languages, maxPages=1)) + "\n"
    proc = subprocess.Popen(["taskset", "-c", cores, worker], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    proc.stdin.write(request.encode())
    proc.stdin.close()
    out = proc.stdout.read()
    _, _, usage = os.wait4(proc.pid, 0)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, out


def answer(out, lines):
    try:
        response = json.loads(out.split(b"\n")[0])
    except ValueError:
        return "no answer"
    if "error" in response:
        return "error " + json.dumps(response["error"])
    result = response["result"]
    text = result["text"]
    found = set(text.lower().split())
    drawn = [w for line in lines for w in line.lower().split()]
    shown = "text %d chars" % len(text)
    if drawn:
        shown += ", %.0f%% of drawn words" % (100 * sum(w in found for w in drawn) / len(drawn))
    extra = {k: v for k, v in result.items() if k not in ("text", "totalPages", "processedPages",
                                                           "hasRecognizedText")}
    return shown + " " + json.dumps(extra)


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
    cores = "0,1"
    if "--cores" in args:
        cores = args[args.index("--cores") + 1]
        del args[args.index("--cores"):args.index("--cores") + 2]
    builds = args or ["build"]
    folder = keep or tempfile.mkdtemp(prefix="page-budget-")
    os.makedirs(folder, exist_ok=True)
    print("%-11s %7s  %-28s %7s %8s  %s" % ("file", "bytes", "build", "CPU s", "peak MB", "answer"))
    for name, make in FILES:
        path, lines, languages = make(folder)
        for build in builds:
            cpu, peak, out = run(os.path.abspath(os.path.join(build, "QuenlyOCRWorker")), path,
                                 languages, cores)
            print("%-11s %7d  %-28s %7.2f %8.0f  %s" % (
                name, os.path.getsize(path), build[-28:], cpu, peak, answer(out, lines)),
                flush=True)
    if not keep:
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
