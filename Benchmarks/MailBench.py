#!/usr/bin/env python3
"""E-mail messages: the worker's eml text against the message as Python's email
package reads it.

usage: Benchmarks/MailBench.py [BUILD_DIR]   (default: build)

Messages: those Tests/Support/MailMessages.py writes (Python's email package,
every attachment kind the worker reads) and, where Debian's Python test suite
is installed (libpython3.11-testsuite), the real messages of its email tests,
written by many mail programs over the years.

The reference text of a message: its From, To, Cc, Subject and Date as Python
decodes them; its body as `get_body(("plain", "html"))` gives it (an HTML body
read by the worker as the html kind, the HTML alone); each attachment of
`iter_attachments()` as its file name and, for the kinds the worker reads, the
worker's text of that attachment's bytes alone, as a file of its kind
(messages inside, recursively). Words are compared as bags and in order:

  recall     share of the reference's words the worker's text holds;
  precision  share of the worker's words the reference holds;
  order      share of the words found that come in the reference's order
             (longest common subsequence).

Time: processor time (user + sys, GNU time) of one worker answering every
message five times, against a Python process that parses every message five
times and takes its headers and body text (the simple reference), both with
their start.
"""
import collections
import email
import email.policy
import glob
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from FormatsBench import scores as recall_and_order, words  # noqa: E402

LIMITS = {"pdfBytes": 1 << 26, "officeBytes": 1 << 26, "htmlBytes": 1 << 24,
          "imageBytes": 1 << 26, "pdfPages": 500, "archiveEntryBytes": 1 << 26,
          "textCharacters": 10_000_000, "repositoryFileBytes": 0, "repositoryFiles": 0,
          "repositoryBytes": 0, "seconds": 0}
RUNS = 5
HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = {"application/pdf": "pdf", "application/rtf": "rtf", "text/rtf": "rtf",
         "text/html": "html", "application/epub+zip": "epub",
         "application/vnd.oasis.opendocument.text": "odt",
         "application/vnd.oasis.opendocument.spreadsheet": "ods",
         "application/vnd.oasis.opendocument.presentation": "odp",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "docx",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "xlsx",
         "application/vnd.openxmlformats-officedocument.presentationml.presentation": "pptx"}
EXTENSIONS = {"pdf": "pdf", "docx": "docx", "xlsx": "xlsx", "pptx": "pptx", "odt": "odt",
              "ods": "ods", "odp": "odp", "epub": "epub", "rtf": "rtf", "html": "html",
              "htm": "html", "txt": "plainText", "csv": "plainText", "eml": "eml"}


def scores(got, want):
    """Recall, precision, order and the reference's word count."""
    recall, order = recall_and_order(got, want)
    g, w = words(got), words(want)
    common = sum((collections.Counter(g) & collections.Counter(w)).values())
    precision = common / len(g) if g else (1.0 if not w else 0.0)
    return recall, precision, order if common else 1.0, len(w)


class Worker:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)

    def extract(self, path, kind):
        request = {"id": "6F1C1A52-0C3E-4D7A-9B7E-2F4F7E0C0002", "operation": "extractText",
                   "path": path, "languages": [], "maxPages": 1, "extractionKind": kind,
                   "extractionLimits": LIMITS}
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())["extraction"].get("text", "")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def content_bytes(part):
    try:
        content = part.get_content()
    except Exception:  # an unknown charset, a damaged encoding
        return part.get_payload(decode=True) or b""
    if isinstance(content, str):
        return content.encode("utf-8")
    return content if isinstance(content, bytes) else bytes(content)


def alone(worker, data, kind, folder):
    path = os.path.join(folder, "part")
    with open(path, "wb") as f:
        f.write(data)
    return worker.extract(path, kind)


def reference(message, worker, folder):
    lines = []
    for name in ("From", "To", "Cc", "Subject", "Date"):
        value = message.get(name)
        if value:
            lines.append(f"{name}: {value}")
    body = message.get_body(preferencelist=("plain", "html"))
    if body is not None:
        if body.get_content_type() == "text/html":
            lines.append(alone(worker, content_bytes(body), "html", folder))
        else:
            lines.append(content_bytes(body).decode("utf-8", "replace"))
    for part in message.iter_attachments():
        name = part.get_filename() or ""
        lines.append(name)
        ctype = part.get_content_type()
        if ctype == "message/rfc822":
            lines.append(reference(part.get_content(), worker, folder))
            continue
        extension = name.rsplit(".", 1)[-1].lower() if "." in name else ""
        kind = KINDS.get(ctype) or EXTENSIONS.get(extension)
        if not kind and ctype.startswith("text/"):
            kind = "plainText"
        if kind == "eml":
            lines.append(reference(email.message_from_bytes(content_bytes(part),
                                                            policy=email.policy.default),
                                   worker, folder))
        elif kind:
            lines.append(alone(worker, content_bytes(part), kind, folder))
    return "\n".join(lines)


def messages(folder):
    subprocess.run([sys.executable, os.path.join(HERE, "..", "Tests", "Support", "MailMessages.py"),
                    folder, os.path.join(HERE, "..", "samples")], check=True)
    out = sorted(glob.glob(os.path.join(folder, "*.eml")))
    out += sorted(glob.glob("/usr/lib/python3*/test/test_email/data/msg_*.txt"))
    return out


def cpu(argv, data=None):
    result = subprocess.run(["/usr/bin/time", "-f", "%U %S"] + argv, input=data,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    user, system = result.stderr.decode().strip().splitlines()[-1].split()
    return float(user) + float(system)


SIMPLE = r"""
import email, email.policy, sys
for _ in range(int(sys.argv[1])):
    for path in sys.argv[2:]:
        m = email.message_from_binary_file(open(path, "rb"), policy=email.policy.default)
        text = [str(m.get(h, "")) for h in ("From", "To", "Cc", "Subject", "Date")]
        body = m.get_body(preferencelist=("plain", "html"))
        if body is not None:
            try:
                text.append(body.get_content())
            except Exception:
                pass
"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    worker_path = os.path.abspath(os.path.join(build, "QuenlyOCRWorker"))
    with tempfile.TemporaryDirectory() as folder:
        paths = messages(os.path.join(folder, "messages"))
        worker = Worker(worker_path)
        rows = []
        for path in paths:
            with open(path, "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            if not message.keys() and not message.is_multipart():
                # No header at all: no message, which the worker answers as failed.
                print(f"{os.path.basename(path)}: no header, left out")
                continue
            try:
                want = reference(message, worker, folder)
            except Exception as error:  # Python cannot read it either
                print(f"{os.path.basename(path)}: no reference ({error})")
                continue
            got = worker.extract(path, "eml")
            rows.append((os.path.basename(path),) + scores(got, want))
        worker.close()

        print(f"{'message':28} {'words':>6} {'recall':>7} {'precis.':>7} {'order':>6}")
        for name, recall, precision, order, count in rows:
            print(f"{name:28} {count:6} {recall:7.3f} {precision:7.3f} {order:6.3f}")
        total = sum(r[4] for r in rows)
        weighted = [sum(r[i] * r[4] for r in rows) / total for i in (1, 2, 3)]
        print(f"{'all (' + str(len(rows)) + ', by words)':28} {total:6} "
              f"{weighted[0]:7.3f} {weighted[1]:7.3f} {weighted[2]:6.3f}")
        print("below 0.98 recall:", ", ".join(r[0] for r in rows if r[1] < 0.98) or "none")

        requests = b"".join(
            (json.dumps({"id": "6F1C1A52-0C3E-4D7A-9B7E-2F4F7E0C0002",
                         "operation": "extractText", "path": p, "languages": [], "maxPages": 1,
                         "extractionKind": "eml", "extractionLimits": LIMITS}) + "\n").encode()
            for p in paths) * RUNS
        ours = cpu([worker_path], requests)
        simple = cpu([sys.executable, "-c", SIMPLE, str(RUNS)] + paths)
        print(f"processor time, {len(paths)} messages x {RUNS}: worker {ours:.2f} s, "
              f"Python email (headers and body only) {simple:.2f} s")


if __name__ == "__main__":
    main()
