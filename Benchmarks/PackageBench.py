#!/usr/bin/env python3
"""Many-part packages through the worker against pandoc: a 300-chapter EPUB and a
300-slide PPTX that pandoc writes, then reads back as plain text.

usage: Benchmarks/PackageBench.py [BUILD_DIR ...]   (default: build)

For each build: cold, a fresh worker for the one request (start included);
warm, the mean of five more requests to that same worker. Wall time per answer;
processor time of the worker and every process it started (wait4, once the worker
has ended, so cold and warm together); processes started per request
(strace -f -e trace=execve, the worker itself not counted). pandoc -t plain reads
the same files, timed the same way. Pinned to cores 0-1. Needs pandoc and strace
(scripts/setup.sh --bench). Not a test: figures depend on the machine.
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

REQUEST_ID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
MIB = 1 << 20
WARM_RUNS = 5


def request(path, kind):
    limits = dict(pdfBytes=64 * MIB, officeBytes=64 * MIB, htmlBytes=64 * MIB, imageBytes=64 * MIB,
                  pdfPages=100, archiveEntryBytes=64 * MIB, textCharacters=10_000_000,
                  repositoryFileBytes=1 << 30, repositoryFiles=1000, repositoryBytes=1 << 30,
                  seconds=0)
    return (json.dumps(dict(id=REQUEST_ID, operation="extractText", path=path, languages=[],
                            maxPages=1, extractionKind=kind, extractionLimits=limits)) + "\n").encode()


def sources(folder):
    random.seed(1)
    words = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron "
             "pi rho sigma tau upsilon phi chi psi omega").split()

    def sentence(n):
        return " ".join(random.choice(words) for _ in range(n)) + "."
    book, deck = os.path.join(folder, "book.md"), os.path.join(folder, "deck.md")
    with open(book, "w") as f:
        f.write("---\ntitle: A Book\n---\n\n")
        for c in range(300):
            f.write("# Chapter %d\n\n" % (c + 1) + "".join(sentence(60) + "\n\n" for _ in range(5)))
    with open(deck, "w") as f:
        f.write("---\ntitle: A Deck\n---\n\n")
        for s in range(299):  # with the title slide, 300
            f.write("# Slide %d\n\n- %s\n- %s\n\n::: notes\n%s\n:::\n\n"
                    % (s + 1, sentence(8), sentence(8), sentence(20)))
    epub, pptx = os.path.join(folder, "book.epub"), os.path.join(folder, "deck.pptx")
    subprocess.run(["pandoc", book, "-o", epub, "--epub-chapter-level=1"], check=True)
    subprocess.run(["pandoc", deck, "-o", pptx], check=True)
    return [(epub, "epub"), (pptx, "pptx")]


def worker_times(worker, path, kind):
    line = request(path, kind)
    proc = subprocess.Popen(["taskset", "-c", "0,1", worker], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    times, answers = [], set()
    for _ in range(1 + WARM_RUNS):
        start = time.perf_counter()
        proc.stdin.write(line)
        proc.stdin.flush()
        answers.add(proc.stdout.readline())
        times.append(time.perf_counter() - start)
    proc.stdin.close()
    proc.stdout.read()
    _, _, usage = os.wait4(proc.pid, 0)
    return times[0], sum(times[1:]) / WARM_RUNS, usage.ru_utime + usage.ru_stime, answers


def started(worker, path, kind, folder):
    trace = os.path.join(folder, "trace")
    subprocess.run(["strace", "-f", "-e", "trace=execve", "-o", trace, worker], input=request(path, kind),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(trace) as f:
        return sum(1 for l in f if "execve(" in l and "resumed" not in l) - 1


def pandoc_times(path):
    """The fastest of three reads, or nothing when pandoc cannot read the kind."""
    runs = []
    for _ in range(3):
        start = time.perf_counter()
        proc = subprocess.Popen(["taskset", "-c", "0,1", "pandoc", "-t", "plain", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        if status != 0:
            return None
        runs.append((time.perf_counter() - start, usage.ru_utime + usage.ru_stime))
    return min(runs)


def main():
    builds = sys.argv[1:] or ["build"]
    with tempfile.TemporaryDirectory(prefix="package-bench-") as folder:
        files = sources(folder)
        print("%-10s %-28s %9s %9s %9s %9s" % ("file", "reader", "cold s", "warm s", "CPU s",
                                               "processes"))
        for path, kind in files:
            pandoc = pandoc_times(path)
            if pandoc:
                print("%-10s %-28s %9.3f %9s %9.2f %9s" % (os.path.basename(path), "pandoc -t plain",
                                                           pandoc[0], "", pandoc[1], ""))
            else:
                print("%-10s %-28s (this pandoc cannot read the kind)" % (os.path.basename(path),
                                                                          "pandoc -t plain"))
            for build in builds:
                worker = os.path.abspath(os.path.join(build, "QuenlyOCRWorker"))
                cold, warm, cpu, answers = worker_times(worker, path, kind)
                count = started(worker, path, kind, folder)
                print("%-10s %-28s %9.3f %9.3f %9.2f %9d%s" % (
                    os.path.basename(path), build[-28:], cold, warm, cpu, count,
                    "" if len(answers) == 1 else "  (answers differ between requests)"))


if __name__ == "__main__":
    main()
