#!/usr/bin/env python3
"""Binary workbooks (.xls): the worker's words against LibreOffice's own export.

usage: Benchmarks/XlsBench.py [--worker BUILD/QuenlyOCRWorker] [DIR ...]

Files: every .xls that Debian's python3-xlrd and libspreadsheet-parseexcel-perl
ship, every .xls under the DIRs given (for instance the extdata of r-cran-readxl
and r-cran-gdata unpacked with `dpkg-deb -x`), and workbooks LibreOffice writes
(`soffice --convert-to xls`) from the xlsx2csv package's test workbooks and
from Tests/Data/xls/values.fods. The reference is LibreOffice's CSV export of
each sheet, cells as shown. Per file:

  recall, precision  of the worker's words (as a bag) against the reference's;
  order     the share of the reference's words the worker has in the same
            order (see RtfBench.py);
  same      for the files LibreOffice writes: whether the worker reads the .xls
            written from a source exactly as it reads the .xlsx written from
            it (the same sections, values and caps);
  ms        processor time (user + sys) per file: the worker (one process,
            asked once per file, its start left out) and xls2csv (catdoc, a
            process per file); soffice's CSV export of all files in one process
            is given as a total beside the others' totals.

Dates differ by design: the worker shows them in ISO 8601 as it does for
XLSX, LibreOffice in the cell's own format. Needs `scripts/setup.sh --bench`.
"""
import collections
import glob
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from RtfBench import in_order, tokens  # noqa: E402

LIMITS = {"pdfBytes": 64 << 20, "officeBytes": 64 << 20, "htmlBytes": 64 << 20,
          "imageBytes": 64 << 20, "pdfPages": 1000, "archiveEntryBytes": 64 << 20,
          "textCharacters": 10_000_000, "repositoryFileBytes": 1 << 30,
          "repositoryBytes": 1 << 30, "repositoryFiles": 1000, "seconds": 60}
SHIPPED = ["/usr/share/doc/python3-xlrd/examples",
           "/usr/share/doc/libspreadsheet-parseexcel-perl/examples"]
XLSX_TESTS = "/usr/share/doc/xlsx2csv/examples/test"
CSV_ALL_SHEETS = "csv:Text - txt - csv (StarCalc):9,34,76,1,,0,false,true,true,false,false,-1"


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(argv):
    before = children_cpu()
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return out, children_cpu() - before


PROFILE = tempfile.mkdtemp(prefix="xls-bench-profile-")


def soffice(paths, target, outdir):
    """One conversion of many files; the profile is made once, so its making is not timed."""
    return timed(["soffice", "--headless", f"-env:UserInstallation=file://{PROFILE}",
                  "--convert-to", target, "--outdir", outdir, *paths])


def references(paths, work):
    """LibreOffice's text of every sheet of each file, tab-separated, by file; and the
    processor time of the one conversion of them all."""
    outdir = os.path.join(work, "csv")
    os.makedirs(outdir)
    _, seconds = soffice(paths, CSV_ALL_SHEETS, outdir)
    texts = {}
    for path in paths:
        stem = os.path.splitext(os.path.basename(path))[0]
        parts = []
        for csv in sorted(glob.glob(os.path.join(outdir, glob.escape(stem) + "-*.csv")),
                          key=os.path.getmtime):
            with open(csv, encoding="utf-8", errors="replace") as f:
                parts.append(f.read().replace('"', " "))
        texts[path] = "\n".join(parts)
    return texts, seconds


class Worker:
    def __init__(self, path):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.clock = f"/proc/{self.process.pid}/stat"

    def cpu(self):
        fields = open(self.clock).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def extract(self, path, kind):
        request = {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "operation": "extractText",
                   "path": path, "languages": [], "maxPages": 1, "extractionKind": kind,
                   "extractionLimits": LIMITS}
        before = self.cpu()
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline()).get("extraction", {})
        return answer, self.cpu() - before

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def written_files(work):
    """(xls, xlsx) pairs LibreOffice writes from the same sources."""
    here = os.path.dirname(os.path.abspath(__file__))
    sources = sorted(glob.glob(os.path.join(XLSX_TESTS, "*.xlsx")))
    sources.append(os.path.join(here, "..", "Tests", "Fixtures", "values.fods"))
    xls_dir, xlsx_dir = os.path.join(work, "xls"), os.path.join(work, "xlsx")
    soffice(sources, "xls", xls_dir)
    # The xlsx LibreOffice writes too, so that both hold what it kept.
    soffice(sources, "xlsx:Calc MS Excel 2007 XML", xlsx_dir)
    pairs = []
    for source in sources:
        stem = os.path.splitext(os.path.basename(source))[0]
        xls, xlsx = os.path.join(xls_dir, stem + ".xls"), os.path.join(xlsx_dir, stem + ".xlsx")
        if os.path.exists(xls):
            pairs.append((xls, xlsx if os.path.exists(xlsx) else None))
    return pairs


def main():
    args = sys.argv[1:]
    worker_path = "build/QuenlyOCRWorker"
    if args[:1] == ["--worker"]:
        worker_path, args = args[1], args[2:]
    work = tempfile.mkdtemp(prefix="xls-bench-")
    soffice(["/dev/null"], "csv", work)  # makes the profile
    shipped = [p for d in SHIPPED + args
               for p in sorted(glob.glob(os.path.join(d, "**", "*.xls"), recursive=True))]
    # Each under a name of its own, so that the references cannot mix.
    inputs = os.path.join(work, "in")
    os.makedirs(inputs)
    files = []
    for k, (path, xlsx) in enumerate([(p, None) for p in shipped] + written_files(work)):
        copy = os.path.join(inputs, f"{k:03d}-{os.path.basename(path)}")
        shutil.copy(path, copy)
        files.append((copy, xlsx))
    wanted, soffice_s = references([f for f, _ in files], work)
    worker = Worker(worker_path)
    print(f"{'file':<38} {'recall':>6} {'prec':>6} {'order':>6} {'same':>5}"
          f" {'worker ms':>9} {'xls2csv ms':>10}")
    rows = []
    for path, xlsx in files:
        want = wanted[path]
        answer, worker_s = worker.extract(path, "xls")
        got = answer.get("text") or ""
        same = ""
        if xlsx:
            same = "yes" if worker.extract(xlsx, "xlsx")[0].get("text") == got else "no"
        _, catdoc_s = timed(["xls2csv", "-q0", "-c\t", path])
        w, g = tokens(want), tokens(got)
        common = sum((collections.Counter(g) & collections.Counter(w)).values())
        recall = common / len(w) if w else 1.0
        precision = common / len(g) if g else (1.0 if not w else 0.0)
        order = in_order(w, g) / len(w) if w else 1.0
        rows.append((recall, precision, order, worker_s, catdoc_s))
        print(f"{os.path.basename(path):<38} {recall:>6.3f} {precision:>6.3f} {order:>6.3f}"
              f" {same:>5} {worker_s * 1000:>9.1f} {catdoc_s * 1000:>10.1f}"
              f" {answer.get('failure', '')}", flush=True)
    worker.close()
    n = len(rows)
    mean = [sum(r[k] for r in rows) / n for k in range(3)]
    total = [sum(r[k] for r in rows) for k in range(3, 5)]
    print(f"{'mean of ' + str(n) + ' files':<38} {mean[0]:>6.3f} {mean[1]:>6.3f} {mean[2]:>6.3f}")
    print(f"processor time of all {n} files: worker {total[0] * 1000:.0f} ms,"
          f" xls2csv {total[1] * 1000:.0f} ms, soffice (one process for all) {soffice_s * 1000:.0f} ms")
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(PROFILE, ignore_errors=True)


if __name__ == "__main__":
    main()
