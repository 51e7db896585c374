#!/usr/bin/env python3
"""RTF documents from known text: the worker beside `unrtf --text` and `pandoc -t plain`.

usage: Benchmarks/RtfBench.py [WORKER]   (default: build/QuenlyOCRWorker)

Takes real texts Debian ships (the licenses in /usr/share/common-licenses,
package copyright files with names in many scripts, translated prose from the
message catalogs in Cyrillic, Greek, Japanese and Chinese, and one copyright
file of two megabytes) and has pandoc write each as RTF: every paragraph
kept, every punctuation mark escaped, so the document's words are those of
the source. Each reader, started afresh per file as a parent would start
it, reads every document; its words are compared with the source's:

  recall  the share of the source's words (as a bag) that the text holds;
  order   the share of the source's words matched in order: both word lists
          are walked together, and after a difference the walk picks up again
          at the nearest pair of equal words within WINDOW words of each side
          (linear, unlike a full alignment, and exact for texts this close);
  ms      wall time per file, the median of three runs; for the worker the
          time of one answer, the worker started once as a parent starts it
          and asked again for each run;
  cold ms the same with the process's start: for the peers the same figure,
          for the worker its first answer after its start;
  MiB     the peak resident memory of the reader's process (GNU time).

Needs `scripts/setup.sh --bench` (pandoc, unrtf).
"""
import collections
import glob
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from RealFilesBench import LIMITS, TOKEN, prose  # noqa: E402

RUNS = 3
WINDOW = 64
PUNCTUATION = re.compile(r"([!-/:-@\[-`{-~])")


def tokens(text):
    return TOKEN.findall(unicodedata.normalize("NFKC", text).lower())


def sources():
    """(name, text) of every source document."""
    out = []
    for path in sorted(glob.glob("/usr/share/common-licenses/*")):
        if not os.path.islink(path):
            out.append((os.path.basename(path), open(path, encoding="utf-8").read()))
    picked = 0
    for path in sorted(glob.glob("/usr/share/doc/*/copyright")):
        text = open(path, encoding="utf-8", errors="replace").read()
        if 3000 < len(text) < 200_000 and re.search(r"[^\x00-\x7f]", text) and picked < 6:
            out.append((path.split("/")[4] + "-copyright", text))
            picked += 1
    for lang in ["ru", "el", "ja", "zh_CN"]:
        for name, messages in prose(lang, 0)[:1]:
            out.append((f"{lang}-{name}", "\n\n".join(messages[:400])))
    large = "/usr/share/doc/libboost-regex1.74.0/copyright"
    if os.path.exists(large):
        out.append(("boost-copyright (2 MB)", open(large, encoding="utf-8", errors="replace").read()))
    return out


def markdown(text):
    """The text as Markdown that says exactly its words: paragraphs, escaped marks."""
    paragraphs = re.split(r"\n\s*\n", text)
    lines = (" ".join(PUNCTUATION.sub(r"\\\1", line.strip()) for line in p.splitlines())
             for p in paragraphs)
    return "\n\n".join(p for p in lines if p.strip()) + "\n"


def spawn(argv, peak_file):
    """argv under GNU time, which writes the peak memory of argv alone to peak_file."""
    return subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)


def peak_mib(peak_file):
    with open(peak_file) as f:
        return int(f.read().split()[-1]) / 1024


def run(argv):
    """(text, median seconds, peak MiB) over RUNS runs, each its own process."""
    times, peaks, text = [], [], ""
    peak_file = tempfile.mktemp(prefix="rtfbench-peak-")
    for _ in range(RUNS):
        start = time.perf_counter()
        p = spawn(argv, peak_file)
        out, _ = p.communicate()
        times.append(time.perf_counter() - start)
        peaks.append(peak_mib(peak_file))
        text = out.decode("utf-8", "replace")
    os.unlink(peak_file)
    return text, statistics.median(times), max(peaks)


def worker_reader(worker):
    """The worker as a parent runs it: started once, then asked RUNS times.
    Gives the median time of one answer, the time of the first answer
    including the worker's start, and the worker's peak memory."""
    def read(path):
        request = {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "operation": "extractText",
                   "path": path, "languages": [], "maxPages": 1, "extractionKind": "rtf",
                   "extractionLimits": LIMITS}
        line = (json.dumps(request) + "\n").encode()
        peak_file = tempfile.mktemp(prefix="rtfbench-peak-")
        start = time.perf_counter()
        p = spawn([worker], peak_file)
        times, answer = [], b""
        for _ in range(RUNS + 1):
            asked = time.perf_counter()
            p.stdin.write(line)
            p.stdin.flush()
            answer = p.stdout.readline()
            times.append(time.perf_counter() - asked)
        first = times[0] + (time.perf_counter() - start - sum(times))
        p.stdin.close()
        p.wait()
        text = json.loads(answer).get("extraction", {}).get("text") or "" if answer else ""
        peak = peak_mib(peak_file)
        os.unlink(peak_file)
        return text, statistics.median(times[1:]), peak, first
    return read


def unrtf(path):
    text, seconds, peak = run(["unrtf", "--text", path])
    # Its banner lines start with ###.
    text = "\n".join(l for l in text.splitlines() if not l.startswith("###"))
    return text, seconds, peak, seconds


def pandoc(path):
    text, seconds, peak = run(["pandoc", "-f", "rtf", "-t", "plain", "--wrap=none", path])
    return text, seconds, peak, seconds


def scores(got, want):
    """(recall, order) of the words of `got` against those of `want`."""
    g, w = tokens(got), tokens(want)
    if not w:
        return 1.0, 1.0
    recall = sum((collections.Counter(g) & collections.Counter(w)).values()) / len(w)
    return recall, in_order(w, g) / len(w)


def in_order(w, g):
    """Words of `w` matched in order in `g` (see `order` above)."""
    i = j = matched = 0
    while i < len(w) and j < len(g):
        if w[i] == g[j]:
            matched += 1
            i += 1
            j += 1
            continue
        step = None
        for distance in range(1, 2 * WINDOW):
            for di in range(max(0, distance - WINDOW + 1), min(distance, WINDOW - 1) + 1):
                dj = distance - di
                if i + di < len(w) and j + dj < len(g) and w[i + di] == g[j + dj]:
                    step = (di, dj)
                    break
            if step:
                break
        i, j = (i + step[0], j + step[1]) if step else (i + 1, j + 1)
    return matched


def main():
    worker = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/QuenlyOCRWorker")
    if not os.access(worker, os.X_OK):
        sys.exit(f"no worker at {worker}; build it first\n\n{__doc__}")
    root = tempfile.mkdtemp(prefix="rtfbench-")
    documents = []
    for name, text in sources():
        md = os.path.join(root, re.sub(r"[^\w.-]", "_", name) + ".md")
        rtf = md[:-3] + ".rtf"
        with open(md, "w", encoding="utf-8") as f:
            f.write(markdown(text))
        subprocess.run(["pandoc", "-s", "-f", "markdown", "-t", "rtf", md, "-o", rtf], check=True)
        documents.append((name, rtf, text))
    readers = [("worker", worker_reader(worker)), ("unrtf", unrtf), ("pandoc", pandoc)]

    print(f"{len(documents)} documents written by {subprocess.run(['pandoc', '--version'], stdout=subprocess.PIPE, text=True).stdout.splitlines()[0]}\n")
    header = f"{'document':<30} {'KiB':>6}" + "".join(
        f" | {label:>6} recall order     ms cold ms    MiB" for label, _ in readers)
    print(header, flush=True)
    totals = {label: [] for label, _ in readers}
    for name, rtf, text in documents:
        cells = []
        for label, read in readers:
            got, seconds, peak, cold = read(rtf)
            recall, order = scores(got, text)
            totals[label].append((recall, order, seconds, peak, cold))
            cells.append(f" | {'':>6} {recall:>6.3f} {order:>5.3f} {seconds * 1000:>6.1f}"
                         f" {cold * 1000:>7.1f} {peak:>6.1f}")
        print(f"{name[:30]:<30} {os.path.getsize(rtf) // 1024:>6}" + "".join(cells), flush=True)
    print()
    for label, rows in totals.items():
        n = len(rows)
        print(f"{label:<8} mean recall {sum(r[0] for r in rows) / n:.4f}  min {min(r[0] for r in rows):.4f}"
              f"  mean order {sum(r[1] for r in rows) / n:.4f}  min {min(r[1] for r in rows):.4f}"
              f"  total {sum(r[2] for r in rows):.3f} s (cold {sum(r[4] for r in rows):.3f} s)"
              f"  peak {max(r[3] for r in rows):.1f} MiB")


if __name__ == "__main__":
    main()
