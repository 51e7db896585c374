#!/usr/bin/env python3
"""A small parent for QuenlyOCRWorker, written from docs/PROTOCOL.md alone.

    example_parent.py --worker PATH [--check] [FILE ...]

Without --check it extracts the text of each FILE (kind from the extension) and
prints it. With --check it runs the session of PROTOCOL.md against the worker and
fails on any answer that differs from the document; the project's tests run it so.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import uuid

# Every limit must be sent; the last five are carried only.
LIMITS = {
    "pdfBytes": 64 << 20,
    "officeBytes": 64 << 20,
    "htmlBytes": 16 << 20,
    "imageBytes": 64 << 20,
    "pdfPages": 500,
    "archiveEntryBytes": 64 << 20,
    "textCharacters": 1_000_000,
    "repositoryFileBytes": 0,
    "repositoryFiles": 0,
    "repositoryBytes": 0,
    "seconds": 30,
}
KINDS = {".pdf": "pdf", ".docx": "docx", ".xlsx": "xlsx", ".html": "html", ".htm": "html",
         ".txt": "plainText", ".md": "plainText"}


class Worker:
    """One worker child: one request at a time, answers in order."""

    def __init__(self, path):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def request(self, operation, path=None, languages=(), max_pages=0, kind=None, limits=None):
        message = {"id": str(uuid.uuid4()), "operation": operation,
                   "languages": list(languages), "maxPages": max_pages}
        if path is not None:
            message["path"] = path
        if kind is not None:
            message["extractionKind"] = kind
        if limits is not None:
            message["extractionLimits"] = limits
        return self.send_line(json.dumps(message, separators=(",", ":")), message["id"])

    def send_line(self, line, request_id=None):
        """Sends one line; returns the answer, or None when the worker ended."""
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            return None
        response = json.loads(answer)
        if request_id is not None:
            # Ids are compared as UUIDs: the worker writes them upper-case.
            assert uuid.UUID(response["id"]) == uuid.UUID(request_id), response
        return response

    def close(self):
        self.process.stdin.close()
        return self.process.wait(timeout=30)


def extract(worker, path):
    kind = KINDS.get(os.path.splitext(path)[1].lower())
    if kind is None:
        return None, "unknown kind"
    response = worker.request("extractText", os.path.abspath(path), kind=kind, limits=LIMITS)
    if "error" in response:
        return None, response["error"]
    outcome = response["extraction"]
    return outcome.get("text"), outcome.get("failure")


def expect(label, actual, wanted):
    print(f"{label}: {json.dumps(actual)}")
    if actual != wanted:
        sys.exit(f"FAIL {label}: expected {json.dumps(wanted)}")


def check(worker_path):
    """The example session of PROTOCOL.md, answer by answer."""
    worker = Worker(worker_path)
    with tempfile.TemporaryDirectory() as folder:
        note = os.path.join(folder, "note.txt")
        with open(note, "w", encoding="utf-8") as f:
            f.write("Buy milk\nCall Ada")

        r = worker.request("extractText", note, kind="plainText", limits=LIMITS)
        expect("extract", {k: v for k, v in r.items() if k != "id"},
               {"prepared": False, "extraction": {"text": "Buy milk\nCall Ada"}})

        r = worker.request("extractText", note, kind="plainText", limits=dict(LIMITS, textCharacters=3))
        expect("extract cut at textCharacters", r["extraction"], {"text": "Buy", "truncated": True})

        r = worker.request("extractText", note, kind="plainText", limits=dict(LIMITS, pdfBytes=1, htmlBytes=1))
        expect("byte limits of other kinds", r["extraction"], {"text": "Buy milk\nCall Ada"})

        big = os.path.join(folder, "page.html")
        with open(big, "w", encoding="utf-8") as f:
            f.write("<p>" + "word " * 100 + "</p>")
        r = worker.request("extractText", big, kind="html", limits=dict(LIMITS, htmlBytes=100))
        expect("file over its byte limit", r["extraction"],
               {"failure": "limit", "measured": os.path.getsize(big)})

        empty = os.path.join(folder, "empty.txt")
        open(empty, "w").close()
        r = worker.request("extractText", empty, kind="plainText", limits=LIMITS)
        expect("no text", r["extraction"], {})

        r = worker.request("extractText", folder, kind="plainText", limits=LIMITS)
        expect("a directory", r["extraction"], {})

        fake = os.path.join(folder, "fake.docx")
        with open(fake, "w") as f:
            f.write("not a zip")
        r = worker.request("extractText", fake, kind="docx", limits=LIMITS)
        # Not told apart from an empty document: check the file before sending.
        expect("not a package", r["extraction"], {"failure": "failed"})

        r = worker.request("extractText", "note.txt", kind="plainText", limits=LIMITS)
        expect("relative path", r["error"],
               {"recognitionFailed": {"_0": "Local extraction requires a saved file."}})

        r = worker.request("extractText", note)
        expect("missing limits", r["error"],
               {"recognitionFailed": {"_0": "Local extraction requires a saved file."}})

        r = worker.request("recognize")
        expect("recognize without path", r["error"],
               {"recognitionFailed": {"_0": "Local recognition requires a saved file."}})

        missing = os.path.join(folder, "missing.png")
        r = worker.request("recognize", missing, languages=["en-US"], max_pages=1)
        expect("missing file", r["error"], {"fileNotFound": {"_0": missing}})

        r = worker.request("recognize", folder, max_pages=1)
        expect("directory", r["error"], {"directory": {"_0": folder}})

        r = worker.request("recognize", note, max_pages=1)
        expect("not an image", r["error"], {"unsupportedFile": {"_0": "note.txt"}})

        pdf = os.path.join(folder, "broken.pdf")
        with open(pdf, "w") as f:
            f.write("%PDF-1.4 broken")
        r = worker.request("recognize", pdf, max_pages=1)
        expect("broken PDF", r["error"], {"unreadablePDF": {"_0": "broken.pdf"}})

        r = worker.request("extractText", pdf, kind="pdf", limits=LIMITS)
        expect("broken PDF extracted", r["extraction"], {"failure": "failed"})

        r = worker.request("prepare")
        expect("prepare", {k: v for k, v in r.items() if k != "id"}, {"prepared": True})

        image = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples",
                             "whiteboard.png")
        r = worker.request("recognize", os.path.realpath(image), languages=["en-US"], max_pages=1)
        expect("recognized shape", sorted(r["result"]) + [r["prepared"], "error" in r],
               sorted(["text", "totalPages", "processedPages", "pageLimitReached",
                       "outputTruncated", "hasRecognizedText"]) + [False, False])
        expect("image pages", [r["result"]["totalPages"], r["result"]["processedPages"]], [1, 1])

        r = worker.request("recognize", os.path.realpath(image), languages=["en-US", "xx"], max_pages=1)
        expect("unsupported language", r["error"], {"unsupportedLanguages": {"_0": ["xx"]}})

        # A line that is not a request (here: a limit name guessed wrong) gets no
        # answer: the worker ends, with status 0.
        guessed = dict(LIMITS)
        guessed["maxCharacters"] = guessed.pop("textCharacters")
        line = json.dumps({"id": str(uuid.uuid4()), "operation": "extractText", "path": note,
                           "languages": [], "maxPages": 0, "extractionKind": "plainText",
                           "extractionLimits": guessed})
        expect("unreadable line", worker.send_line(line), None)
        expect("exit status", worker.process.wait(timeout=30), 0)
    print("the worker answers as documented")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", required=True)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.check:
        check(args.worker)
        return
    worker = Worker(args.worker)
    for path in args.files:
        text, problem = extract(worker, path)
        print(f"==> {path} <==")
        if text:
            print(text)
        if problem:
            print(f"({problem})", file=sys.stderr)
    worker.close()


if __name__ == "__main__":
    main()
