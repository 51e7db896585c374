#!/usr/bin/env python3
"""Instructions one request costs, by kind, for two workers, and whether their
answers are byte for byte the same.

usage: Benchmarks/CallgrindKinds.py BEFORE AFTER   (each a worker or a build folder)

Each case is one fresh worker under callgrind answering one request about a file
of samples/: an extraction of every kind extractText reads and a recognition of
a PNG, a JPEG, a TIFF and a PDF. The count is the instructions of the worker and
of every child it started (the drawing child of a PDF page, the unzip program of
a package), from start to exit, so start-up and loading the recognizer count
too. Instruction counts do not depend on how busy the machine is; wall time
does, and is not measured. JOBS=N runs N cases at once (default 2); KEEP=DIR
writes each answer there.

The workers run with a small preloaded library (built here with c++): the
processor-time clocks stand still, and the monotonic clock runs and poll waits
a hundred times slower, so that neither a recognition budget nor a drawing child's time limit,
both set for native speed, cuts work that callgrind slows some fifty times; a
drawing child sets no address-space bound, which valgrind's own memory would
count against; and the one initializer of the vector library that runs an
instruction valgrind lacks (rdtscp) is skipped.
"""
import concurrent.futures
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMITS = {"pdfBytes": 64 << 20, "officeBytes": 64 << 20, "htmlBytes": 16 << 20,
          "imageBytes": 64 << 20, "pdfPages": 500, "archiveEntryBytes": 64 << 20,
          "textCharacters": 1000000, "repositoryFileBytes": 0, "repositoryFiles": 0,
          "repositoryBytes": 0, "seconds": 0}
EXTRACTIONS = [("pdf", "meeting-notes.pdf"), ("docx", "trip-plan.docx"),
               ("xlsx", "budget.xlsx"), ("pptx", "garden-plan.pptx"), ("odt", "book-club.odt"),
               ("ods", "watering.ods"), ("odp", "concert.odp"), ("epub", "porto-guide.epub"),
               ("rtf", "thank-you-letter.rtf"), ("html", "recipe.html"),
               ("plainText", "shopping.txt")]
RECOGNITIONS = ["whiteboard.png", "receipt.jpg", "warranty.tif", "meeting-notes.pdf"]
STILL_CLOCKS = r"""
#include <dlfcn.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <cstdint>
#include <cstring>
namespace hwy::platform {
uint64_t TimerResolution() { return 1; }
}
extern "C" int clock_gettime(clockid_t clock, timespec* now) {
    using Real = int (*)(clockid_t, timespec*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (clock == CLOCK_THREAD_CPUTIME_ID || clock == CLOCK_PROCESS_CPUTIME_ID) {
        *now = timespec{};
        return 0;
    }
    if (clock != CLOCK_MONOTONIC) return real(clock, now);
    static timespec start;
    static int started = real(clock, &start);
    int result = real(clock, now);
    int64_t ns = (now->tv_sec - start.tv_sec) * 1000000000LL + (now->tv_nsec - start.tv_nsec);
    ns = start.tv_sec * 1000000000LL + start.tv_nsec + ns / 100;
    now->tv_sec = ns / 1000000000LL;
    now->tv_nsec = ns % 1000000000LL;
    return result | started;
}
extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    using Real = int (*)(pollfd*, nfds_t, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "poll"));
    return real(fds, count, timeout > 0 && timeout < (1 << 24) ? timeout * 100 : timeout);
}
extern "C" int setrlimit(__rlimit_resource_t resource, const struct rlimit* limit) {
    using Real = int (*)(__rlimit_resource_t, const struct rlimit*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setrlimit"));
    return resource == RLIMIT_AS ? 0 : real(resource, limit);
}
extern "C" int getrusage(int who, struct rusage* usage) {
    std::memset(usage, 0, sizeof *usage);
    return 0;
}
"""


def worker_path(arg):
    return os.path.join(arg, "QuenlyOCRWorker") if os.path.isdir(arg) else arg


def request(case, folder):
    operation, name = case
    body = {"id": "00000000-0000-4000-8000-000000000001", "path": os.path.join(folder, name)}
    if operation == "recognize":
        body.update(operation="recognize", languages=["en-US"], maxPages=10)
    else:
        body.update(operation="extractText", languages=[], maxPages=0, extractionKind=operation,
                    extractionLimits=LIMITS)
    return json.dumps(body) + "\n"


def run(worker, case, folder, preload):
    """The answer line and the instructions of the worker and its children."""
    with tempfile.TemporaryDirectory() as out:
        answer = subprocess.run(
            ["valgrind", "--tool=callgrind", "--trace-children=yes",
             "--log-file=" + os.path.join(out, "log"),
             "--callgrind-out-file=" + os.path.join(out, "cg.%p"), worker],
            input=request(case, folder).encode(), stdout=subprocess.PIPE, check=True,
            env=dict(os.environ, LD_PRELOAD=preload)).stdout
        total = 0
        for path in glob.glob(os.path.join(out, "cg.*")):
            with open(path) as f:
                for line in f:
                    if line.startswith(("summary:", "totals:")):
                        total += int(line.split()[1])
                        break
        return answer, total


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    workers = [worker_path(a) for a in sys.argv[1:]]
    cases = [(kind, name) for kind, name in EXTRACTIONS] + [("recognize", n) for n in RECOGNITIONS]
    with tempfile.TemporaryDirectory() as folder:
        for name in os.listdir(os.path.join(ROOT, "samples")):
            shutil.copy(os.path.join(ROOT, "samples", name), folder)
        preload = os.path.join(folder, "still-clocks.so")
        subprocess.run(["c++", "-shared", "-fPIC", "-O1", "-x", "c++", "-", "-o", preload, "-ldl"],
                       input=STILL_CLOCKS.encode(), check=True)
        jobs = int(os.environ.get("JOBS", "2"))
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            runs = {(c, w): pool.submit(run, w, c, folder, preload) for c in cases for w in workers}
            print(f"{'case':32} {'before':>15} {'after':>15} {'change':>8}  answers")
            for case in cases:
                (a, ia), (b, ib) = (runs[(case, w)].result() for w in workers)
                same = "identical" if a == b else "DIFFER"
                if os.environ.get("KEEP"):
                    os.makedirs(os.environ["KEEP"], exist_ok=True)
                    for side, answer in (("before", a), ("after", b)):
                        with open(os.path.join(os.environ["KEEP"],
                                               f"{case[0]}-{case[1]}.{side}"), "wb") as f:
                            f.write(answer)
                print(f"{case[0] + ' ' + case[1]:32} {ia:15,} {ib:15,} "
                      f"{(ib - ia) / ia:+8.2%}  {same}")


if __name__ == "__main__":
    main()
