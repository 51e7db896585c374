#!/usr/bin/env python3
"""Words kept from DOCX files whose document part was damaged.

Each DOCX of a folder is damaged in one of several ways at the start, in the
middle and at the end of its document part, and read by each worker given; the
words of each answer are counted against those the worker reads from the
undamaged file. With --libxml2, each damaged part is also put through
libxml2's recovering parser (xmllint --recover) and the recovered file read by
the first worker, for comparison with recovering while reading.

  DamagedPartsBench.py FOLDER WORKER [WORKER...] [--libxml2]
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

KINDS = {
    # an empty element written with a space, as some generators do
    "empty-space": lambda tag: tag.replace("/>", "/ >", 1) if tag.endswith("/>") else None,
    # an attribute value without quotes
    "unquoted": lambda tag: re.sub(r'="([^"]*)"', r"=\1", tag, count=1) if '="' in tag else None,
    # a stray end tag after the element
    "stray-end": lambda tag: tag + "</w:x>",
    # a lone ampersand before it
    "ampersand": lambda tag: "&" + tag if not tag.startswith("</") else None,
}


def read(worker, path):
    request = {"id": "6F1C1A52-0C3E-4D7A-9B7E-2F4F7E0C0004", "operation": "extractText",
               "path": path, "languages": [], "maxPages": 0, "extractionKind": "docx",
               "extractionLimits": {"pdfBytes": 1 << 26, "officeBytes": 1 << 26,
                                    "htmlBytes": 1 << 24, "imageBytes": 1 << 26, "pdfPages": 0,
                                    "archiveEntryBytes": 1 << 26, "textCharacters": 1000000,
                                    "repositoryFileBytes": 0, "repositoryFiles": 0,
                                    "repositoryBytes": 0, "seconds": 30}}
    out = subprocess.run([worker], input=json.dumps(request) + "\n", capture_output=True,
                         text=True, timeout=60).stdout
    for line in out.splitlines():
        answer = json.loads(line)
        if answer.get("id") == request["id"]:
            return (answer.get("extraction") or {}).get("text") or ""
    return ""


def words(text):
    return len(text.split())


def rewrite(source, target, document):
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = document if item.filename == "word/document.xml" else zin.read(item.filename)
            zout.writestr(item.filename, data)


def main():
    args = [a for a in sys.argv[1:] if a != "--libxml2"]
    libxml2 = "--libxml2" in sys.argv
    folder, workers = args[0], args[1:]
    columns = workers + (["libxml2 recover"] if libxml2 else [])
    totals = {column: [0, 0] for column in columns}
    with tempfile.TemporaryDirectory() as scratch:
        for name in sorted(os.listdir(folder)):
            source = os.path.abspath(os.path.join(folder, name))
            try:
                with zipfile.ZipFile(source) as z:
                    xml = z.read("word/document.xml").decode("utf-8")
            except (KeyError, zipfile.BadZipFile, UnicodeDecodeError):
                continue
            whole = {w: words(read(w, source)) for w in workers}
            if not whole[workers[0]]:
                continue
            # the tags inside the body, where damage costs text
            body = xml.find("<w:body>")
            tags = [m for m in re.finditer(r"<[^>]+>", xml) if m.start() > body]
            for kind, damage in KINDS.items():
                for place in (0.1, 0.5, 0.9):
                    at = int(len(tags) * place)
                    while at < len(tags) and damage(tags[at].group(0)) is None:
                        at += 1
                    if at >= len(tags):
                        continue
                    m = tags[at]
                    damaged = xml[:m.start()] + damage(m.group(0)) + xml[m.end():]
                    target = os.path.join(scratch, "d.docx")
                    rewrite(source, target, damaged.encode("utf-8"))
                    for w in workers:
                        totals[w][0] += min(words(read(w, target)), whole[w])
                        totals[w][1] += whole[w]
                    if libxml2:
                        fixed = subprocess.run(["xmllint", "--recover", "-"], input=damaged.encode(),
                                               capture_output=True).stdout
                        rewrite(source, target, fixed)
                        w = workers[0]
                        totals["libxml2 recover"][0] += min(words(read(w, target)), whole[w])
                        totals["libxml2 recover"][1] += whole[w]
    for column in columns:
        kept, all_ = totals[column]
        print(f"{column}: {kept} of {all_} words kept ({100.0 * kept / max(all_, 1):.1f}%)")


if __name__ == "__main__":
    main()
