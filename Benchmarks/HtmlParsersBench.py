#!/usr/bin/env python3
"""HTML readers compared: an HTML5 tree builder (gumbo) against the worker's
libxml2 reader, on speed and memory, on hostile pages, and on messy markup.

usage: Benchmarks/HtmlParsersBench.py [BUILD_DIR] [LABEL=WORKER ...]

BUILD_DIR/html_parsers reads each page with either parser (same output rules);
GNU time gives wall time and peak RSS, a 60 s timeout stops a runaway. Each
LABEL=WORKER (a libquenly_core.so beside it is loaded) also reads the hostile
pages through its extractText path, so builds can be compared.
Needs libgumbo-dev (scripts/setup.sh --bench) and GNU time.
"""
import json
import os
import subprocess
import sys
import tempfile

# (name, html, the text a browser shows, by the worker's output rules)
MESSY = [
    ("unclosed p and span", "".join(f"<p><span>Message {i}" for i in range(1000)),
     "\n".join(f"Message {i}" for i in range(1000))),
    ("unclosed list items", "<ul><li>one<li>two<li>three</ul>", "one\ntwo\nthree"),
    ("unclosed cells", "<table><tr><td>a<td>b<tr><td>c</table>", "a\nb\nc"),
    ("misnested inline", "<p><b>bold <i>both</b> italic</i> plain</p>", "bold both italic plain"),
    ("block in inline", "<b><div>one</div>two</b>", "one\ntwo"),
    ("stray end tags", "</div>a</span></p>b</td>", "a\nb"),
    ("no html/head/body", "<title>T</title><p>text", "text"),
    ("unclosed comment", "<p>a</p><!-- b <p>c", "a"),
    ("unquoted attributes", "<p class=x id=y>a</p><p title=z>b", "a\nb"),
    ("lone < and &", "<p>1 < 2 > 0 & no entity;</p>", "1 < 2 > 0 & no entity;"),
    ("entity without ;", "<p>fish &amp chips</p>", "fish & chips"),
    ("text after </html>", "<html><body>a</body></html>b", "ab"),
    ("unclosed script", "<p>a</p><script>b", "a"),
    ("table text outside cells", "<table>lost<tr><td>x</table>", "lost\nx"),
    ("deep divs, 600", "<p>top</p>" + "<div>" * 600 + "deep" + "</div>" * 600 + "<p>after</p>",
     "top\ndeep\nafter"),
]


def hostile(size=5_000_000):
    def repeat(unit):
        return unit * (size // len(unit))
    return [
        ("deep divs", repeat("<div>") + "x"),
        ("deep b/i", repeat("<b><i>") + "x"),
        ("deep spans with text", repeat("<span>a")),
        ("nested tables", repeat("<table><tr><td>a")),
        ("anchors", repeat("<a>a")),
        ("b in p misnesting", repeat("<b><p>x</b>")),
        ("font and p", repeat("<font size=3>x<p>")),
        ("deep divs then stray end tags", "<div>" * (size // 10) + "</x>" * (size // 8)),
    ]


def timed(argv, stdin=None, env=None):
    """(seconds, peak KB, stdout) or None after 60 s."""
    try:
        p = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + argv, input=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, env=env)
    except subprocess.TimeoutExpired:
        return None
    last = p.stderr.decode().strip().splitlines()[-1].split()
    if p.returncode != 0:
        return (float(last[0]) if len(last) == 2 else 0, int(last[1]) if len(last) == 2 else 0,
                f"exit {p.returncode}")
    return float(last[0]), int(last[1]), p.stdout.decode("utf-8", "replace")


def worker_env(path):
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(path))
    if os.path.exists(os.path.join(here, "libquenly_core.so")):
        env["LD_LIBRARY_PATH"] = here
    return env


def request(path):
    limits = {"pdfBytes": 64 << 20, "officeBytes": 64 << 20, "htmlBytes": 64 << 20,
              "imageBytes": 64 << 20, "pdfPages": 1000, "archiveEntryBytes": 64 << 20,
              "textCharacters": 10_000_000, "repositoryFileBytes": 1 << 30,
              "repositoryBytes": 1 << 30, "repositoryFiles": 1000, "seconds": 60}
    return (json.dumps({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "operation": "extractText",
                        "path": path, "languages": [], "maxPages": 1, "extractionKind": "html",
                        "extractionLimits": limits}) + "\n").encode()


def main():
    # The targets it runs, built into ./build (other builds given are taken as they are).
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "build.sh"),
                    "QuenlyOCRWorker", "extraction_bench_fixtures", "html_parsers"], check=True)
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    workers = [a.split("=", 1) for a in sys.argv[2:]]
    tool = os.path.join(build, "html_parsers")
    work = tempfile.mkdtemp()
    subprocess.run([os.path.join(build, "extraction_bench_fixtures"), work], check=True,
                   stdout=subprocess.DEVNULL)
    pages = [("benchmark page (5 MB)", open(os.path.join(work, "page.html")).read())]
    pages += hostile()
    print(f"{'page':<32}{'parser':<10}{'seconds':>9}{'peak MB':>9}{'text chars':>12}")
    for name, html in pages:
        path = os.path.join(work, "page-in.html")
        open(path, "w").write(html)
        for parser in ["libxml2", "gumbo"]:
            r = timed([tool, parser, path])
            cell = "timeout 60 s" if r is None else (
                f"{r[0]:>9.2f}{r[1] / 1024:>9.0f}{len(r[2]) if not r[2].startswith('exit') else r[2]:>12}")
            print(f"{name:<32}{parser:<10}{cell}")
        for label, worker in workers:
            r = timed([worker], stdin=request(path), env=worker_env(worker))
            if r is None:
                print(f"{name:<32}{label:<10}timeout 60 s")
                continue
            text = json.loads(r[2]).get("extraction", {}).get("text", "") if r[2].startswith("{") else r[2]
            print(f"{name:<32}{label:<10}{r[0]:>9.2f}{r[1] / 1024:>9.0f}{len(text):>12}")
    print(f"\n{'messy page':<28}" + "".join(f"{p:>10}" for p in ["libxml2", "gumbo"]))
    right = {"libxml2": 0, "gumbo": 0}
    for name, html, expected in MESSY:
        path = os.path.join(work, "messy.html")
        open(path, "w").write(html)
        cells = ""
        for parser in right:
            r = timed([tool, parser, path])
            ok = r is not None and r[2] == expected
            right[parser] += ok
            cells += f"{'same' if ok else 'differs':>10}"
        print(f"{name:<28}{cells}")
    print(f"{'as a browser shows':<28}" + "".join(f"{v:>7} of {len(MESSY)}" for v in right.values()))


if __name__ == "__main__":
    main()
