#!/usr/bin/env python3
"""Extraction benchmarks against the tools a user would otherwise run.

usage: Benchmarks/ExtractionBench.py [BUILD_DIR] [MORE.html ...]

Writes the inputs (a 300-page PDF, a 5 MB HTML page, a 50 MB text file) with
BUILD_DIR/extraction_bench_fixtures, then for each job:
  - cold: the worker started for one request, and warm: one request to a worker
    that is already running (the parent keeps its worker), against the peer
    tools, all run in alternation so that a busy machine slows every side alike
    (medians, and the median of the per-round ratios against the fastest peer);
  - the worker's peak RSS for the job (GNU time).
For the PDF it also counts the instructions of both sides with callgrind, a
figure that a busy machine does not disturb. Needs the peers from
`scripts/setup.sh --bench` (poppler-utils, html2text, w3m, time, valgrind).
RUNS in the environment sets the number of rounds (default 15).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "15"))


def run_once(argv, stdin_path=None):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - start


class RunningWorker:
    """A worker kept running, as the parent keeps it; times one request."""

    def __init__(self, worker, request_path):
        self.request = open(request_path, "rb").read()
        self.proc = subprocess.Popen([worker], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)

    def time_request(self):
        start = time.perf_counter()
        self.proc.stdin.write(self.request)
        self.proc.stdin.flush()
        if not self.proc.stdout.readline():
            sys.exit("worker gave no response")
        return time.perf_counter() - start

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def rounds(worker, request, peers):
    """Seconds of each round: a worker started for the request ("cold"), one
    request to a running worker ("warm") and each peer, in alternation."""
    times = {"cold": [], "warm": []}
    times.update({name: [] for name in peers})
    running = RunningWorker(worker, request)
    try:
        for i in range(RUNS + 1):
            c = run_once([worker], request)
            w = running.time_request()
            p = {name: run_once(argv) for name, argv in peers.items()}
            if i:  # the first round fills the page cache
                times["cold"].append(c)
                times["warm"].append(w)
                for name in peers:
                    times[name].append(p[name])
    finally:
        running.close()
    return times


def instructions(argv, stdin_path=None):
    """Instructions executed, counted by callgrind: steady where wall time is not."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    for line in out.stderr.decode().splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    sys.exit("callgrind gave no count")


def peak_rss_kb(worker, request_path):
    with open(request_path, "rb") as stdin:
        out = subprocess.run(["/usr/bin/time", "-f", "%M", worker], stdin=stdin,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(out.stderr.decode().strip().splitlines()[-1])


def job(title, worker, request, peers):
    print(f"== {title}")
    times = rounds(worker, request, peers)
    medians = {name: statistics.median(t) for name, t in times.items()}
    fastest = min(peers, key=lambda name: medians[name])
    line = ", ".join(f"{name} {medians[name] * 1000:.0f} ms" for name in peers)
    print(f"medians: {line}; worker started for the request {medians['cold'] * 1000:.0f} ms, "
          f"one request to a running worker {medians['warm'] * 1000:.0f} ms")
    for mode in ("cold", "warm"):
        pairs = statistics.median(w / p for w, p in zip(times[mode], times[fastest]))
        print(f"{mode}: worker/{fastest} = {medians[mode] / medians[fastest]:.2f} "
              f"(median of the rounds' ratios {pairs:.2f})")
    print(f"peak RSS of the worker: {peak_rss_kb(worker, request)} KB")
    sys.stdout.flush()


def main():
    # The targets it runs, built into ./build (other builds given are taken as they are).
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "build.sh"),
                    "QuenlyOCRWorker", "extraction_bench_fixtures"], check=True)
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    worker = os.path.join(build, "QuenlyOCRWorker")
    work = tempfile.mkdtemp()
    try:
        subprocess.run([os.path.join(build, "extraction_bench_fixtures"), work], check=True)
        extras = [os.path.abspath(p) for p in sys.argv[2:]]
        os.chdir(work)
        print(f"{RUNS} rounds each")
        job(f"PDF, 300 pages ({os.path.getsize('book.pdf')} bytes)", worker, "pdf.request",
            {"pdftotext": ["pdftotext", "book.pdf", "-"]})
        if shutil.which("valgrind"):
            w = instructions([worker], "pdf.request")
            p = instructions(["pdftotext", "book.pdf", "-"])
            print(f"instructions, worker started for the request: {w / 1e9:.3f} G, "
                  f"pdftotext {p / 1e9:.3f} G: worker/pdftotext = {w / p:.3f}")
        pages = [("page.html", "html.request")]
        for i, extra in enumerate(extras):
            shutil.copy(extra, f"extra{i}.html")
            request = open("html.request").read().replace(f"{work}/page.html",
                                                          f"{work}/extra{i}.html")
            open(f"extra{i}.request", "w").write(request)
            pages.append((f"extra{i}.html", f"extra{i}.request"))
        for page, request in pages:
            job(f"HTML {page} ({os.path.getsize(page)} bytes)", worker, request,
                {"html2text": ["html2text", page],
                 "w3m": ["w3m", "-dump", "-T", "text/html", page]})
        budget = 1_000_000 * 4 + 4
        job(f"plain text, 1,000,000 characters of {os.path.getsize('notes.txt')} bytes", worker,
            "text.request", {"head": ["head", "-c", str(budget), "notes.txt"]})
        empty = os.path.join(work, "empty.request")
        open(empty, "w").close()
        starts = [run_once([worker], empty) for _ in range(RUNS)]
        print(f"== worker start and end alone: {statistics.median(starts) * 1000:.0f} ms")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
