#!/usr/bin/env python3
"""Median time of one extractText request to a worker that is already running.

usage: ExtractionWarm.py WORKER REQUEST_FILE [RUNS]
"""
import statistics
import subprocess
import sys
import time


def main():
    worker, request_file = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    request = open(request_file, "rb").read()
    proc = subprocess.Popen([worker], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    times = []
    for i in range(runs + 1):
        start = time.perf_counter()
        proc.stdin.write(request)
        proc.stdin.flush()
        line = proc.stdout.readline()
        elapsed = time.perf_counter() - start
        if not line:
            sys.exit("worker gave no response")
        if i:  # the first request warms caches
            times.append(elapsed)
    proc.stdin.close()
    proc.wait()
    print(f"{statistics.median(times) * 1000:.1f}")


if __name__ == "__main__":
    main()
