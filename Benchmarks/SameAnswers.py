#!/usr/bin/env python3
"""Two builds of the worker recognize the same PDFs: are their answers byte-identical?

usage: Benchmarks/SameAnswers.py BEFORE_WORKER AFTER_WORKER FILE...

Each worker reads each file once (`recognize`, en-US, up to 100 pages), pinned to
the cores of CORES (default 6,7). Prints, per file, the pages read, the processor
time of each worker's process tree (user + system, its drawing children included)
and whether the two answer lines are the same bytes. Not a test: a check that a
change left real pages as they were read.
"""
import json
import os
import resource
import subprocess
import sys

REQUEST_ID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"


def answer(worker, path, cores):
    request = json.dumps(dict(id=REQUEST_ID, operation="recognize", path=path,
                              languages=["en-US"], maxPages=100)) + "\n"
    proc = subprocess.Popen(["taskset", "-c", cores, worker], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out, _ = proc.communicate(request.encode())
    return out


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    before, after, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    cores = os.environ.get("CORES", "6,7")
    same = 0
    for path in files:
        times, lines = [], []
        for worker in (before, after):
            start = resource.getrusage(resource.RUSAGE_CHILDREN)
            lines.append(answer(worker, os.path.abspath(path), cores))
            end = resource.getrusage(resource.RUSAGE_CHILDREN)
            times.append(end.ru_utime + end.ru_stime - start.ru_utime - start.ru_stime)
        result = json.loads(lines[1]).get("result", {})
        equal = lines[0] == lines[1]
        same += equal
        print("%-40s %3s pages  %6.2f s -> %6.2f s  %s" % (
            os.path.basename(path), result.get("processedPages", "?"), times[0], times[1],
            "same" if equal else "DIFFERENT"), flush=True)
    print("%d of %d answers byte-identical" % (same, len(files)))


if __name__ == "__main__":
    main()
