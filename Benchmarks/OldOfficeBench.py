#!/usr/bin/python3
"""Word and PowerPoint 97-2003 files read right and fast, against the usual tools.

usage: Benchmarks/OldOfficeBench.py [BUILD_DIR] [FILE.doc|FILE.ppt ...]

Makes .doc and .ppt files with LibreOffice from documents nobody here wrote
for this: the GPL 3 text Debian ships (as pandoc writes it to DOCX and PPTX),
the samples/ folder's DOCX, ODT, PPTX and ODP, and the test fixtures' flat
OpenDocument sources; any .doc or .ppt given on the command line is read as
it is. The reference text is LibreOffice's own reading of each file: its text
export for a .doc (`--convert-to txt:Text`), and for a .ppt the paragraphs of
the presentation it converts to (`--convert-to odp`), slides and notes.

Prints per file and tool: word recall (reference words found, counted with
multiplicity), precision (the tool's words that are the reference's), word
order (longest common subsequence over the words found), and processor
seconds (user + sys of the process tree, median of RUNS runs, default 5)
of the worker started per file, catdoc or catppt, and LibreOffice's
conversion. Needs libreoffice (writer and impress), catdoc and pandoc
(measuring only; none is a dependency of the project).
"""
import collections
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ElementTree

import FormatsBench

RUNS = int(os.environ.get("RUNS", "5"))
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LIMITS = {"pdfBytes": 1 << 30, "officeBytes": 1 << 30, "htmlBytes": 1 << 30,
          "imageBytes": 1 << 30, "pdfPages": 1000, "archiveEntryBytes": 1 << 30,
          "textCharacters": 10_000_000, "repositoryFileBytes": 0, "repositoryFiles": 0,
          "repositoryBytes": 0, "seconds": 60}


def scores(got, want):
    """Recall with multiplicity and word order (as FormatsBench measures them),
    and precision: the share of the tool's words that are the reference's."""
    recall, order = FormatsBench.scores(got, want)
    g, w = FormatsBench.words(got), FormatsBench.words(want)
    found = sum((collections.Counter(g) & collections.Counter(w)).values())
    return recall, found / len(g) if g else 0.0, order


def processor_seconds(argv, data=None):
    """Output and median user+sys seconds of the process tree (GNU time)."""
    out, seconds = b"", []
    for _ in range(RUNS):
        result = subprocess.run(["/usr/bin/time", "-f", "%U %S"] + argv, input=data,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        user, system = result.stderr.decode().strip().splitlines()[-1].split()
        seconds.append(float(user) + float(system))
        out = result.stdout
    return out.decode("utf-8", "replace"), statistics.median(seconds)


class Office:
    """LibreOffice with a profile of its own, so that it never meets another user's."""

    def __init__(self, folder):
        self.profile = "file://" + os.path.join(folder, "profile")

    def argv(self, target, path, out):
        return ["soffice", "-env:UserInstallation=" + self.profile, "--headless",
                "--convert-to", target, "--outdir", out, path]

    def convert(self, target, path, out):
        subprocess.run(self.argv(target, path, out), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        stem = os.path.splitext(os.path.basename(path))[0]
        return os.path.join(out, stem + "." + target.split(":")[0])


def presentation_text(odp):
    """The paragraphs of an ODP's pages, notes included, in document order."""
    text = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
    root = ElementTree.fromstring(zipfile.ZipFile(odp).read("content.xml"))
    return "\n".join("".join(p.itertext()) for p in root.iter()
                     if p.tag in (f"{{{text}}}p", f"{{{text}}}h"))


def worker_request(path, kind):
    return (json.dumps({"id": "6F1C1A52-0C3E-4D7A-9B7E-2F4F7E0C0003",
                        "operation": "extractText", "path": path, "languages": [],
                        "maxPages": 0, "extractionKind": kind, "extractionLimits": LIMITS})
            + "\n").encode()


def sources(tmp, office):
    """(name, .doc or .ppt path) made by LibreOffice from documents of others."""
    made = []
    gpl = os.path.join(tmp, "gpl.md")
    with open("/usr/share/common-licenses/GPL-3") as license_text:
        open(gpl, "w").write(license_text.read())
    for kind, target in (("docx", "doc"), ("pptx", "ppt")):
        written = os.path.join(tmp, "gpl." + kind)
        subprocess.run(["pandoc", gpl, "-f", "markdown", "-o", written], check=True,
                       stderr=subprocess.DEVNULL)
        made.append(("gpl (pandoc " + kind + ")", office.convert(target, written, tmp)))
    samples = os.path.join(ROOT, "samples")
    for name in sorted(os.listdir(samples)):
        extension = os.path.splitext(name)[1]
        target = {".docx": "doc", ".odt": "doc", ".pptx": "ppt", ".odp": "ppt"}.get(extension)
        if target:
            folder = os.path.join(tmp, name)
            os.mkdir(folder)
            made.append((name, office.convert(target, os.path.join(samples, name), folder)))
    fixtures = os.path.join(ROOT, "Tests", "Data", "old-office")
    for name, target in (("memo.fodt", "doc"), ("deck.fodp", "ppt")):
        made.append((name, office.convert(target, os.path.join(fixtures, name), tmp)))
    return made


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    worker = os.path.abspath(os.path.join(build, "QuenlyOCRWorker"))
    if not os.access(worker, os.X_OK):
        sys.exit(f"no worker at {worker}")
    for tool in ("soffice", "catdoc", "catppt", "pandoc", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing")
    with tempfile.TemporaryDirectory() as tmp:
        office = Office(tmp)
        files = sources(tmp, office)
        files += [(os.path.basename(p), os.path.abspath(p)) for p in sys.argv[2:]]
        print(f"RUNS={RUNS}; processor seconds (user+sys) are medians")
        print(f"{'file':26} {'bytes':>7} {'tool':10} {'recall':>7} {'precis.':>7} {'order':>7} "
              f"{'cpu s':>7}")
        for name, path in files:
            kind = "ppt" if path.endswith(".ppt") else "doc"
            reference_dir = os.path.join(tmp, "reference-" + re.sub(r"\W", "_", name))
            os.makedirs(reference_dir, exist_ok=True)
            if kind == "doc":
                target = "txt:Text"
                want = open(office.convert(target, path, reference_dir), encoding="utf-8-sig",
                            errors="replace").read()
            else:
                target = "odp"
                want = presentation_text(office.convert(target, path, reference_dir))
            rows = []
            out, seconds = processor_seconds([worker], worker_request(path, kind))
            rows.append(("worker", json.loads(out).get("extraction", {}).get("text", ""),
                         seconds))
            peer = ["catdoc", "-w", "-d", "utf-8", path] if kind == "doc" else ["catppt", "-d",
                                                                                 "utf-8", path]
            rows.append((peer[0],) + processor_seconds(peer))
            _, seconds = processor_seconds(office.argv(target, path, reference_dir))
            rows.append(("soffice", want, seconds))
            for tool, text, seconds in rows:
                recall, precision, order = scores(text, want)
                print(f"{name[:26]:26} {os.path.getsize(path):7} {tool:10} {recall:7.4f} "
                      f"{precision:7.4f} {order:7.4f} {seconds:7.3f}")


if __name__ == "__main__":
    main()
