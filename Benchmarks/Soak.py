#!/usr/bin/env python3
"""Soak: many mixed requests through one worker, then recognitions.

    Benchmarks/Soak.py [--worker build/QuenlyOCRWorker] [--requests 20000]
                       [--recognitions 100] [--every 1000]

Sends every operation and extraction kind, on good and bad files and with limits
hit, pipelined through one worker; then recognitions of a drawn page. Samples the
worker's resident memory, open descriptors and child processes every `--every`
answers and prints them as a table. Fails (status 1) when an answer is lost,
doubled or out of order, when the same request is answered differently twice,
or when the worker ends early or writes to stderr.
"""

import argparse
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "samples")


def limits(**changes):
    base = {
        "pdfBytes": 50 << 20, "officeBytes": 50 << 20, "htmlBytes": 10 << 20,
        "imageBytes": 50 << 20, "pdfPages": 50, "archiveEntryBytes": 20 << 20,
        "textCharacters": 200_000, "repositoryFileBytes": 1 << 20,
        "repositoryFiles": 100, "repositoryBytes": 10 << 20, "seconds": 30,
    }
    base.update(changes)
    return base


def docx(paragraphs):
    body = "".join(f"<w:p><w:r><w:t>{p}</w:t></w:r></w:p>" for p in paragraphs)
    document = ('<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.'
                'openxmlformats.org/wordprocessingml/2006/main"><w:body>'
                f"{body}</w:body></w:document>")
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("word/document.xml", document)
    return buffer.getvalue()


def bomb(name, size):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, b"\0" * size)
    return buffer.getvalue()


def fixtures(folder):
    """Files of every kind, good and bad; returns name -> path."""
    paths = {}

    def write(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        paths[name] = path

    for sample in os.listdir(SAMPLES):
        shutil.copy(os.path.join(SAMPLES, sample), folder)
        paths[sample] = os.path.join(folder, sample)
    write("long.txt", "".join(f"line {i} é\n" for i in range(20000)))
    write("latin1.txt", "caf\xe9 na\xefve\n".encode("latin-1") * 100)
    write("empty.txt", b"")
    write("page.html", "<html><body>" + "<p>para &amp; more</p>" * 500 + "</body></html>")
    write("deep.html", "<div>" * 2000 + "x" + "</div>" * 2000)
    write("big.docx", docx([f"Paragraph {i}" for i in range(3000)]))
    write("bomb.docx", bomb("word/document.xml", 30 << 20))
    write("noPart.docx", bomb("other.xml", 10))
    write("notZip.docx", b"PK\3\4 but not really a zip archive")
    write("notZip.xlsx", b"plain text, not a package")
    write("damaged.pdf", b"%PDF-1.4\n1 0 obj <</Type /Catalog>>\nendobj\ntrailer\n%%EOF")
    write("damaged.png", open(paths["whiteboard.png"], "rb").read()[:700])
    os.mkfifo(os.path.join(folder, "fifo.txt"))
    paths["fifo.txt"] = os.path.join(folder, "fifo.txt")
    os.mkdir(os.path.join(folder, "folder.pdf"))
    paths["folder.pdf"] = os.path.join(folder, "folder.pdf")
    paths["missing.html"] = os.path.join(folder, "missing.html")
    return paths


def templates(paths):
    """Request bodies without an id, each with a weight."""
    def extract(name, kind, **changed):
        return {"operation": "extractText", "path": paths[name], "languages": [],
                "maxPages": 0, "extractionKind": kind, "extractionLimits": limits(**changed)}

    def recognize(name, **extra):
        body = {"operation": "recognize", "path": paths[name], "languages": ["en-US"],
                "maxPages": 2}
        body.update(extra)
        return body

    return [
        (5, extract("shopping.txt", "plainText")),
        (5, extract("long.txt", "plainText", textCharacters=5000)),
        (3, extract("latin1.txt", "plainText")),
        (2, extract("empty.txt", "plainText")),
        (2, extract("fifo.txt", "plainText")),
        (5, extract("recipe.html", "html")),
        (3, extract("page.html", "html", textCharacters=300)),
        (2, extract("page.html", "html", htmlBytes=100)),
        (2, extract("deep.html", "html")),
        (2, extract("missing.html", "html")),
        (5, extract("meeting-notes.pdf", "pdf")),
        (2, extract("meeting-notes.pdf", "pdf", pdfPages=0)),
        (2, extract("meeting-notes.pdf", "pdf", pdfBytes=100)),
        (2, extract("damaged.pdf", "pdf")),
        (1, extract("folder.pdf", "pdf")),
        (4, extract("trip-plan.docx", "docx")),
        (2, extract("big.docx", "docx", textCharacters=1000)),
        (1, extract("bomb.docx", "docx")),
        (1, extract("noPart.docx", "docx")),
        (1, extract("notZip.docx", "docx")),
        (4, extract("budget.xlsx", "xlsx")),
        (1, extract("budget.xlsx", "xlsx", officeBytes=10)),
        (1, extract("notZip.xlsx", "xlsx")),
        (1, {"operation": "prepare", "languages": [], "maxPages": 0}),
        (1, recognize("missing.html")),
        (1, recognize("folder.pdf")),
        (1, recognize("shopping.txt")),
        (1, recognize("damaged.pdf")),
        (1, recognize("damaged.png")),
        (1, {"operation": "recognize", "path": "relative.png", "languages": [], "maxPages": 1}),
        (1, {"operation": "extractText", "path": paths["shopping.txt"], "languages": [],
             "maxPages": 0}),
    ]


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    children = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children += len(f.read().split())
        except OSError:
            pass
    return rss, fds, children


def run(worker, bodies, every, label, rows, check):
    """Sends the bodies pipelined; checks each answer's id and order."""
    ids = [str(uuid.uuid4()).upper() for _ in bodies]
    lines = [json.dumps(dict(body, id=i), ensure_ascii=False) + "\n"
             for body, i in zip(bodies, ids)]

    def feed():
        for line in lines:
            worker.stdin.write(line.encode())
        worker.stdin.flush()

    feeder = threading.Thread(target=feed)
    feeder.start()
    started = time.monotonic()
    for n, expected in enumerate(ids, 1):
        raw = worker.stdout.readline()
        if not raw:
            sys.exit(f"{label}: answer {n} lost: the worker ended")
        answer = json.loads(raw)
        if answer.get("id") != expected:
            sys.exit(f"{label}: answer {n} has id {answer.get('id')}, expected {expected}")
        check(n - 1, answer)
        if n % every == 0:
            rss, fds, children = sample(worker.pid)
            rows.append((label, n, rss, fds, children, time.monotonic() - started))
    feeder.join()


def main():
    # The targets it runs, built into ./build (other builds given are taken as they are).
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "build.sh"),
                    "QuenlyOCRWorker"], check=True)
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", default=os.path.join(ROOT, "build", "QuenlyOCRWorker"))
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--recognitions", type=int, default=100)
    parser.add_argument("--every", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=9)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="quenly-soak-")
    try:
        paths = fixtures(folder)
        table = templates(paths)
        rng = random.Random(args.seed)
        weights = [w for w, _ in table]
        picks = rng.choices(range(len(table)), weights=weights, k=args.requests)
        # Every template at least once.
        picks[: len(table)] = range(len(table))
        rng.shuffle(picks)
        bodies = [table[i][1] for i in picks]

        first = {}  # template -> its first answer without the id

        def same_every_time(index, answer):
            answer.pop("id")
            key = picks[index]
            if first.setdefault(key, answer) != answer:
                sys.exit(f"template {key} answered differently: {first[key]} then {answer}")

        stderr = tempfile.TemporaryFile()
        worker = subprocess.Popen([args.worker], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=stderr)
        rows = [("start", 0, *sample(worker.pid), 0.0)]
        run(worker, bodies, args.every, "mixed", rows, same_every_time)

        image = {"operation": "recognize", "path": paths["whiteboard.png"],
                 "languages": ["en-US"], "maxPages": 1}
        recognized = {}

        def recognition(index, answer):
            answer.pop("id")
            if "result" not in answer:
                sys.exit(f"recognition {index} failed: {answer}")
            if recognized.setdefault("text", answer) != answer:
                sys.exit(f"recognition {index} differs from the first")

        run(worker, [image] * args.recognitions, max(1, args.recognitions // 10), "recognize",
            rows, recognition)
        rows.append(("end", args.requests + args.recognitions, *sample(worker.pid),
                     rows[-1][5]))
        worker.stdin.close()
        status = worker.wait(timeout=60)
        stderr.seek(0)
        errors = stderr.read()

        print(f"{'phase':<10} {'answers':>8} {'RSS kB':>9} {'fds':>4} {'children':>8} {'s':>7}")
        for label, n, rss, fds, children, seconds in rows:
            print(f"{label:<10} {n:>8} {rss:>9} {fds:>4} {children:>8} {seconds:>7.1f}")
        mixed = [r for r in rows if r[0] == "mixed"]
        print(f"RSS spread over the mixed phase: {max(r[2] for r in mixed) - min(r[2] for r in mixed)} kB")
        print(f"templates: {len(table)}, distinct answers checked: {len(first)}; exit status {status}")
        if status != 0 or errors:
            sys.exit(f"worker exit status {status}, stderr {errors[:500]!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
