#!/usr/bin/env python3
"""Real files read right: word recall and precision of the worker, per kind.

usage: Benchmarks/RealFilesBench.py [--detectors BUILD/encoding_detectors]
                                    LABEL=WORKER [LABEL=WORKER ...]
       Benchmarks/RealFilesBench.py --sizes LABEL=WORKER [LABEL=WORKER ...]

Gathers files that Debian packages ship (HTML manuals in /usr/share/doc,
plain-text documents, PDF manuals, the test workbooks of xlsx2csv, DOCX made
with pandoc from shipped documents) and writes files of known text in legacy
encodings with Python's codecs (the same tables as iconv): real translated
prose from the message catalogs in /usr/share/locale, and real pages (the
Japanese w3m manual) re-encoded. Each worker (LABEL=path; a
libquenly_core.so beside the binary is loaded instead of the built-in path,
so a copy of another build can be measured) reads every file; its words are
compared with the usual tool's output and, where known, with the true text.

Prints a table per kind: files, mean word recall and precision against the
tool and against the truth, files at 95% recall or more; for the legacy pages
and the Western files also which files changed between the first two workers.
With --detectors, also how often each detector names an encoding that decodes
the legacy files right.

With --sizes, only the legacy prose at real sizes: one file of each legacy
encoding, its text repeated to 100 kB, 1 MB and 6 MB, read as undeclared plain
text and as a page that declares its encoding with <meta charset>. Prints per
size and path the mean word recall, how many files begin with the file's own
first 20 words, and how many answers were cut to fit one line (plain text past
what one answer carries is cut by design: its recall is that of the prefix
that fits, so "first words" is what tells a lost beginning). The workers are
taken as given; nothing is built. Needs `scripts/setup.sh --bench` (poppler-utils,
html2text, w3m, docx2txt, pandoc, xlsx2csv).
"""
import collections
import gettext
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

LIMITS = {"pdfBytes": 64 << 20, "officeBytes": 64 << 20, "htmlBytes": 64 << 20,
          "imageBytes": 64 << 20, "pdfPages": 1000, "archiveEntryBytes": 64 << 20,
          "textCharacters": 10_000_000, "repositoryFileBytes": 1 << 30,
          "repositoryBytes": 1 << 30, "repositoryFiles": 1000, "seconds": 60}

# Languages whose catalogs give the prose, and the legacy encodings each is
# written in when nothing declares it.
LEGACY = [
    ("ru", ["koi8-r", "cp1251", "cp866", "iso-8859-5"]),
    ("uk", ["koi8-u", "cp1251"]),
    ("el", ["iso-8859-7", "cp1253"]),
    ("he", ["cp1255", "iso-8859-8"]),
    ("ar", ["cp1256"]),
    ("tr", ["cp1254"]),
    ("cs", ["cp1250", "iso-8859-2"]),
    ("pl", ["cp1250", "iso-8859-2"]),
    ("hu", ["cp1250"]),
    ("th", ["tis-620"]),
    ("ja", ["shift_jis", "euc-jp"]),
    ("zh_CN", ["gbk"]),
    ("zh_TW", ["big5"]),
    ("ko", ["euc-kr"]),
]
WESTERN = ["fr", "de", "es", "pt", "it", "sv", "da", "nl", "fi", "ca", "nb", "gl"]
FILES_PER_ENCODING = 3
PROSE_BYTES = 6000

NO_SPACE_SCRIPTS = "\u0e00-\u0e7f\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af\uf900-\ufaff"
TOKEN = re.compile(f"[{NO_SPACE_SCRIPTS}]|[^\\W{NO_SPACE_SCRIPTS}]+")


def words(text):
    """Words in lower case; in scripts written without spaces, characters."""
    return collections.Counter(TOKEN.findall(unicodedata.normalize("NFKC", text).lower()))


def score(got, want):
    """(recall, precision) of the words of `got` against those of `want`."""
    g, w = words(got), words(want)
    common = sum((g & w).values())
    recall = common / sum(w.values()) if w else 1.0
    precision = common / sum(g.values()) if g else (1.0 if not w else 0.0)
    return recall, precision


def run(argv, data=None):
    p = subprocess.run(argv, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p.stdout.decode("utf-8", "replace")


def prose(lang, skip):
    """Translated messages of one language's catalogs, joined into prose."""
    texts = []
    for mo in sorted(glob.glob(f"/usr/share/locale/{lang}/LC_MESSAGES/*.mo")):
        try:
            with open(mo, "rb") as f:
                catalog = gettext.GNUTranslations(f)._catalog
        except Exception:
            continue
        messages = [v for k, v in catalog.items() if k and isinstance(v, str) and len(v) > 20]
        if len(messages) >= 30:
            texts.append((os.path.basename(mo), messages))
    return texts[skip:]


def legacy_files(root):
    """(path, kind, truth, encoding) of every generated legacy-encoded file."""
    out = []
    for lang, encodings in LEGACY:
        catalogs = prose(lang, 0)
        for encoding in encodings:
            made = 0
            for name, messages in catalogs:
                if made == FILES_PER_ENCODING:
                    break
                kept, size = [], 0
                for m in messages:
                    try:
                        m.encode(encoding)
                    except UnicodeEncodeError:
                        continue
                    kept.append(m)
                    size += len(m.encode(encoding))
                    if size > PROSE_BYTES:
                        break
                if size < PROSE_BYTES // 2:
                    continue
                truth = "\n".join(kept) + "\n"
                path = os.path.join(root, f"legacy-{lang}-{encoding}-{name}.txt")
                with open(path, "wb") as f:
                    f.write(truth.encode(encoding))
                out.append((path, "plainText", truth, encoding))
                made += 1
    # Real pages: the Japanese manual of w3m, undeclared, in both legacy encodings.
    for page in sorted(glob.glob("/usr/share/doc/w3m/ja/*.html")):
        html = open(page, encoding="utf-8").read()
        html = re.sub(r"<meta[^>]*charset[^>]*>", "", html, flags=re.I)
        for encoding in ["shift_jis", "euc-jp"]:
            try:
                data = html.encode(encoding)
            except UnicodeEncodeError:
                data = html.encode(encoding, "replace")
            truth = data.decode(encoding)
            path = os.path.join(root, f"legacy-page-{encoding}-{os.path.basename(page)}.txt")
            open(path, "wb").write(data)
            out.append((path, "plainText", truth, encoding))
    return out


def declared_files(root):
    """The same prose as pages that declare their encoding, and with byte order marks."""
    out = []
    for lang, encodings in LEGACY:
        catalogs = prose(lang, 3)
        if not catalogs:
            continue
        name, messages = catalogs[0]
        for encoding in encodings[:1]:
            kept = [m for m in messages[:40] if can_encode(m, encoding)]
            body = "".join(f"<p>{escape(m)}</p>\n" for m in kept)
            page = f'<html><head><meta charset="{encoding}"><title>t</title></head><body>{body}</body></html>'
            path = os.path.join(root, f"declared-{lang}-{encoding}.html")
            open(path, "wb").write(page.encode(encoding))
            out.append((path, "html", "\n".join(kept), encoding))
        for encoding in ["utf-16", "utf-16-be", "utf-32"]:
            kept = messages[:40]
            data = "\n".join(kept).encode(encoding)
            if encoding == "utf-16-be":
                data = b"\xfe\xff" + data
            path = os.path.join(root, f"bom-{lang}-{encoding}.txt")
            open(path, "wb").write(data)
            out.append((path, "plainText", "\n".join(kept), encoding))
    return out


def western_files(root):
    out = []
    for lang in WESTERN:
        for name, messages in prose(lang, 0)[:2]:
            kept = [m for m in messages[:200] if can_encode(m, "cp1252")]
            truth = "\n".join(kept) + "\n"
            path = os.path.join(root, f"western-{lang}-{name}.txt")
            open(path, "wb").write(truth.encode("cp1252"))
            out.append((path, "plainText", truth, "cp1252"))
    return out


def can_encode(text, encoding):
    try:
        text.encode(encoding)
        return True
    except UnicodeEncodeError:
        return False


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def shipped_files(root):
    """(path, kind, reference tool output) of files Debian packages ship."""
    out = []
    pages = sorted(glob.glob("/usr/share/doc/**/*.html", recursive=True))
    for page in pages[:: max(1, len(pages) // 60)]:
        reference = run(["w3m", "-dump", "-T", "text/html", "-O", "UTF-8", "-cols", "2000", page])
        out.append((page, "html", reference, "w3m"))
    for page in pages[:: max(1, len(pages) // 20)]:
        out.append((page, "html", run(["html2text", "-utf8", "-width", "2000", page]), "html2text"))
    texts = sorted(glob.glob("/usr/share/doc/*/copyright")) + sorted(
        glob.glob("/usr/share/doc/*/README*[!z]"))
    for text in texts[:: max(1, len(texts) // 40)]:
        data = open(text, "rb").read()
        try:
            reference = data.decode("utf-8")
        except UnicodeDecodeError:
            reference = data.decode("cp1252", "replace")
        out.append((text, "plainText", reference, "cat"))
    for pdf in sorted(glob.glob("/usr/share/doc/**/*.pdf", recursive=True)):
        out.append((pdf, "pdf", run(["pdftotext", "-enc", "UTF-8", pdf, "-"]), "pdftotext"))
    for book in sorted(glob.glob("/usr/share/doc/xlsx2csv/examples/test/*.xlsx")):
        out.append((book, "xlsx", run(["xlsx2csv", "-a", book]), "xlsx2csv"))
    for i, source in enumerate(sorted(glob.glob("/usr/share/doc/w3m/*.html"))[:3] +
                               sorted(glob.glob("/usr/share/doc/w3m/ja/*.html"))[:2]):
        docx = os.path.join(root, f"pandoc-{i}-{os.path.basename(source)}.docx")
        if subprocess.run(["pandoc", "-o", docx, source], stderr=subprocess.DEVNULL).returncode == 0:
            out.append((docx, "docx", run(["docx2txt", docx, "-"]), "docx2txt"))
    return out


class Worker:
    def __init__(self, path):
        env = dict(os.environ)
        here = os.path.dirname(os.path.abspath(path))
        if os.path.exists(os.path.join(here, "libquenly_core.so")):
            env["LD_LIBRARY_PATH"] = here
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)

    def extract(self, path, kind):
        return self.outcome(path, kind).get("text") or ""

    def outcome(self, path, kind):
        request = {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "operation": "extractText", "path": path, "languages": [],
                   "maxPages": 1, "extractionKind": kind, "extractionLimits": LIMITS}
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            sys.exit(f"worker gave no response to {path}")
        return json.loads(line).get("extraction", {})

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def table(title, rows, labels, truth_known):
    """rows: (name, {label: (recall, precision)}) ; prints means and the 95% count."""
    print(f"\n## {title} ({len(rows)} files; {'true text' if truth_known else 'tool output'})")
    print(f"{'worker':<10} {'recall':>8} {'precision':>10} {'files >=95% recall':>20}")
    for label in labels:
        recalls = [r[label][0] for _, r in rows]
        precisions = [r[label][1] for _, r in rows]
        at95 = sum(1 for x in recalls if x >= 0.95)
        n = max(len(rows), 1)
        print(f"{label:<10} {sum(recalls) / n:>8.3f} {sum(precisions) / n:>10.3f} "
              f"{at95:>8} of {len(rows):<4} ({100 * at95 / n:.0f}%)")


SIZES = [100_000, 1_000_000, 6_000_000]
FIRST_WORDS = 20


def first_words(text):
    return TOKEN.findall(unicodedata.normalize("NFKC", text).lower())[:FIRST_WORDS]


def sizes_main(workers):
    """Legacy prose repeated to real sizes, as plain text and as declared pages."""
    labels = [label for label, _ in workers]
    root = tempfile.mkdtemp(prefix="realsizes-")
    samples = {}
    for path, _, truth, encoding in legacy_files(root):
        if encoding not in samples and os.path.basename(path).startswith("legacy-") \
                and "-page-" not in path:
            samples[encoding] = truth
    print(f"{len(samples)} legacy encodings, one file each: {', '.join(samples)}")
    print(f"\n{'size':>9} {'path':<10} {'worker':<10} {'recall':>7} {'first words':>12} {'cut to a line':>14}")
    for size in SIZES:
        files = []  # (path, kind, truth)
        for encoding, truth in samples.items():
            unit = truth.encode(encoding)
            text = truth * (size // len(unit) + 1)
            data = text.encode(encoding)[:size]
            # Whole characters only: the prefix that decodes.
            whole = data.decode(encoding, "ignore")
            name = os.path.join(root, f"{encoding}-{size}")
            open(name + ".txt", "wb").write(whole.encode(encoding))
            files.append((name + ".txt", "plainText", whole))
            page = f'<html><head><meta charset="{encoding}"></head><body><p>' + \
                escape(whole).replace("\n", "</p>\n<p>") + "</p></body></html>"
            open(name + ".html", "wb").write(page.encode(encoding))
            files.append((name + ".html", "html", whole))
        for label, worker_path in workers:
            worker = Worker(worker_path)
            rows = collections.defaultdict(list)
            for path, kind, truth in files:
                outcome = worker.outcome(path, kind)
                got = outcome.get("text") or ""
                rows[kind].append((score(got, truth)[0], first_words(got) == first_words(truth),
                                   outcome.get("failure") == "limit"))
            worker.close()
            for kind in ["plainText", "html"]:
                r = rows[kind]
                print(f"{size:>9} {kind:<10} {label:<10} {sum(x[0] for x in r) / len(r):>7.3f} "
                      f"{sum(x[1] for x in r):>6} of {len(r):<3} {sum(x[2] for x in r):>7} of {len(r):<3}")
        for path, _, _ in files:
            os.remove(path)


def main():
    if sys.argv[1:2] == ["--sizes"]:
        workers = [a.split("=", 1) for a in sys.argv[2:]]
        if not workers:
            sys.exit(__doc__)
        return sizes_main(workers)
    # The targets it runs, built into ./build (other builds given are taken as they are).
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "build.sh"),
                    "QuenlyOCRWorker", "encoding_detectors"], check=True)
    args = sys.argv[1:]
    detectors = None
    if args[:1] == ["--detectors"]:
        detectors, args = args[1], args[2:]
    workers = [a.split("=", 1) for a in args]
    if not workers:
        sys.exit(__doc__)
    labels = [label for label, _ in workers]
    root = tempfile.mkdtemp(prefix="realfiles-")
    legacy, declared, western = legacy_files(root), declared_files(root), western_files(root)
    shipped = shipped_files(root)

    results = {}  # path -> {label: text}
    for label, path in workers:
        worker = Worker(path)
        for f in legacy + declared + western + shipped:
            results.setdefault((f[0], f[1]), {})[label] = worker.extract(f[0], f[1])
        worker.close()

    def rows(files):
        return [(f[0], {l: score(results[(f[0], f[1])][l], f[2]) for l in labels}) for f in files]

    table("Legacy encodings, undeclared, plain-text path", rows(legacy), labels, True)
    by_encoding = collections.defaultdict(list)
    for f in legacy:
        by_encoding[f[3]].append(f)
    print(f"\n{'encoding':<12}" + "".join(f"{l + ' >=95%':>16}" for l in labels))
    for encoding, files in by_encoding.items():
        cells = "".join(
            f"{sum(1 for _, r in rows(files) if r[l][0] >= 0.95):>10} of {len(files):<3}"
            for l in labels)
        print(f"{encoding:<12}{cells}")
    table("Declared (meta charset) and byte-order-marked", rows(declared), labels, True)
    table("Western windows-1252, undeclared", rows(western), labels, True)
    for kind in ["html", "plainText", "pdf", "xlsx", "docx"]:
        for tool in sorted({f[3] for f in shipped if f[1] == kind}):
            files = [f for f in shipped if f[1] == kind and f[3] == tool]
            table(f"Shipped {kind} against {tool}", rows(files), labels, False)
    if len(labels) >= 2:
        a, b = labels[:2]
        for title, files in [("Western", western), ("Shipped", shipped)]:
            changed = [f[0] for f in files if results[(f[0], f[1])][a] != results[(f[0], f[1])][b]]
            print(f"\n{title} files whose text differs between {a} and {b}: {len(changed)}")
            for c in changed[:20]:
                print("  ", c)
        # Western files that decoded right before (no byte that Latin-1 reads
        # as a C1 control) must decode exactly the same.
        clean = [f for f in western if not re.search(rb"[\x80-\x9f]", open(f[0], "rb").read())]
        changed = [f[0] for f in clean if results[(f[0], f[1])][a] != results[(f[0], f[1])][b]]
        print(f"Western files without bytes 0x80-0x9F: {len(clean)}; text differs: {len(changed)}")

    if detectors:
        lines = run([detectors] + [f[0] for f in legacy + western]).splitlines()
        truth = {f[0]: f for f in legacy + western}
        right = collections.Counter()
        print("\n## Detectors on the legacy and Western files: decoded words at 95% recall")
        for line in lines:
            path, uchardet, icu, confidence = line.split("\t")
            f = truth[path]
            data = open(path, "rb").read()
            for name, guess in [("uchardet", uchardet), ("icu", icu),
                                ("icu>=50", icu if int(confidence) >= 50 else "")]:
                try:
                    text = data.decode(python_codec(guess)) if guess else data.decode("cp1252", "replace")
                except (LookupError, UnicodeDecodeError):
                    text = ""
                right[name] += score(text, f[2])[0] >= 0.95
        for name in ["uchardet", "icu", "icu>=50"]:
            print(f"{name:<10} {right[name]} of {len(lines)}")


def python_codec(name):
    name = name.lower()
    return {"ibm866": "cp866", "mac-cyrillic": "mac_cyrillic", "tis-620": "cp874",
            "windows-874": "cp874", "x-euc-tw": "euc_jis_2004"}.get(name, name)


if __name__ == "__main__":
    main()
