#!/usr/bin/env python3
"""What a worker costs to start, what choosing the language itself costs, and
whether an answer depends on the requests before it.

usage: Benchmarks/StartBench.py [WORKER_OR_BUILD_DIR ...]

For each WORKER (default: build/QuenlyOCRWorker beside this script):
  prepare   a fresh worker answers `prepare`: wall and CPU seconds, peak RSS;
            then one en-US page: peak RSS (median of three workers)
  pages     PageBench's set (TEXTS=N uses the first N texts; KEEP=DIR keeps it)
            read by one worker with the page's language named and by another
            with none: character errors, CPU (user+sys of the worker) and wall
            seconds per page, and each worker's peak RSS at the end
  scripts   a Russian manual page and Greek program messages with no language
            sent: the answer's kind, and its character errors when it is text
  state     every photo and scan of the set read en-US by a fresh worker and by
            one that read an en-US,fr-FR page first: how many answers differ
CPU is reported beside wall time because the machine may be shared.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import PageBench  # noqa: E402

ROOT = PageBench.ROOT


class Worker:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.n = 0

    def cpu(self):
        return PageBench.cpu_seconds(self.proc.pid)

    def peak_mib(self):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
        return 0

    def ask(self, operation, path="", languages=()):
        """(response, wall seconds, cpu seconds)"""
        self.n += 1
        request = {"id": f"00000000-0000-4000-8000-{self.n:012d}", "operation": operation,
                   "path": path, "languages": list(languages), "maxPages": 1}
        cpu, wall = self.cpu(), time.perf_counter()
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        response = json.loads(self.proc.stdout.readline())
        return response, time.perf_counter() - wall, self.cpu() - cpu

    def text(self, path, languages):
        response, wall, cpu = self.ask("recognize", path, languages)
        if "result" not in response:
            sys.exit(f"worker failed on {path}: {response}")
        return response["result"]["text"], wall, cpu

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def prepare_figures(worker_path, page):
    rows = []
    for _ in range(3):
        w = Worker(worker_path)
        response, wall, cpu = w.ask("prepare")
        if "error" in response:
            sys.exit(f"prepare failed: {response}")
        prepared = w.peak_mib()
        w.text(page, ["en-US"])
        rows.append((wall, cpu, prepared, w.peak_mib()))
        w.close()
    return [statistics.median(r[i] for r in rows) for i in range(4)]


def messages(locale):
    """Sentences of coreutils' translated messages, in words only."""
    out = subprocess.run(["msgunfmt", f"/usr/share/locale/{locale}/LC_MESSAGES/coreutils.mo"],
                         capture_output=True, check=True).stdout.decode("utf-8")
    sentences, current = [], None
    for line in out.splitlines():
        if line.startswith("msgstr "):
            current = line[len("msgstr "):].strip('"')
        elif current is not None and line.startswith('"'):
            current += line.strip('"')
        else:
            # No format directives or program syntax.
            if current and len(current.split()) >= 6 and all(
                    c.isalpha() or c in " ,.;" for c in current):
                sentences.append(current)
            current = None
    # Shorter than PageBench's pages: ImageMagick's caption refuses a longer
    # text in these scripts at this width.
    return " ".join(sentences)[:700].rsplit(" ", 1)[0]


def script_pages(directory):
    """[(name, path, reference)]: a Cyrillic and a Greek page."""
    pages = [("Cyrillic", messages("ru")), ("Greek", messages("el"))]
    items = []
    for name, text in pages:
        path = os.path.join(directory, f"script-{name}.png")
        PageBench.magick("-density", PageBench.DPI, "-size", "975x", "-background", "white",
                         "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", 11,
                         "caption:" + PageBench.escaped(text), "-gravity", "north",
                         "-extent", "975x1350", "-bordercolor", "white",
                         "-border", 150, "-colorspace", "Gray", "-depth", "8", path)
        items.append((name, path, text))
    return items


def main():
    workers = [os.path.join(a, "QuenlyOCRWorker") if os.path.isdir(a) else a
               for a in sys.argv[1:] or [os.path.join(ROOT, "build")]]
    directory = os.environ.get("KEEP") or tempfile.mkdtemp(prefix="startbench-")
    os.makedirs(directory, exist_ok=True)
    items = PageBench.build_set(directory)
    scripts = script_pages(directory)
    print(f"{len(items)} pages in {directory}")
    for worker in workers:
        name = os.path.relpath(worker, ROOT) if worker.startswith(ROOT) else worker
        print(f"\n== {name}")
        wall, cpu, prepared, paged = prepare_figures(worker, items[0][1])
        print(f"prepare: {wall:.2f} s wall, {cpu:.2f} s CPU, peak {prepared:.0f} MiB; "
              f"after one en-US page: peak {paged:.0f} MiB")

        results = {}  # (mode, kind) -> [(cer, wer, cpu, wall)]
        peaks = {}
        # One worker per mode, each page read by both in turn, so that a machine
        # that slows down for a while slows both alike.
        modes = {"named": Worker(worker), "none": Worker(worker)}
        for n, (kind, path, tag, _, reference) in enumerate(items):
            print(f"\r{n + 1}/{len(items)}", end="", file=sys.stderr, flush=True)
            for mode, w in modes.items():
                text, seconds, cpu = w.text(path, [tag] if mode == "named" else [])
                results.setdefault((mode, kind), []).append(
                    (*PageBench.error_rates(reference, text), cpu, seconds))
        for mode, w in modes.items():
            peaks[mode] = w.peak_mib()
            w.close()
        print(file=sys.stderr)
        print(f"{'pages':<10} {'languages':<6} {'CER %':>7} {'WER %':>7} {'CPU s':>6} {'wall s':>6}")
        totals = {}
        for kind in dict.fromkeys(kind for kind, *_ in items):
            for mode in ("named", "none"):
                rows = results[(mode, kind)]
                cer = 100 * statistics.mean(r[0] for r in rows)
                wer = 100 * statistics.mean(r[1] for r in rows)
                cpu = statistics.mean(r[2] for r in rows)
                wall = statistics.mean(r[3] for r in rows)
                totals.setdefault(mode, []).extend(rows)
                print(f"{kind:<10} {mode:<6} {cer:7.2f} {wer:7.2f} {cpu:6.2f} {wall:6.2f}")
        for mode in ("named", "none"):
            rows = totals[mode]
            print(f"{'all':<10} {mode:<6} {100 * statistics.mean(r[0] for r in rows):7.2f} "
                  f"{100 * statistics.mean(r[1] for r in rows):7.2f} "
                  f"{statistics.mean(r[2] for r in rows):6.2f} "
                  f"{statistics.mean(r[3] for r in rows):6.2f}   peak {peaks[mode]:.0f} MiB")
        cpu_ratio = (statistics.mean(r[2] for r in totals["none"]) /
                     statistics.mean(r[2] for r in totals["named"]))
        cer_ratio = (statistics.mean(r[0] for r in totals["none"]) /
                     max(1e-9, statistics.mean(r[0] for r in totals["named"])))
        print(f"none / named: CPU {cpu_ratio:.2f} x, character errors {cer_ratio:.2f} x")

        w = Worker(worker)
        for script, path, reference in scripts:
            response, seconds, cpu = w.ask("recognize", path, [])
            if "result" in response:
                cer = 100 * PageBench.error_rates(reference, response["result"]["text"])[0]
                print(f"script {script:<9} text, {cer:.1f}% character errors, {cpu:.2f} s CPU: "
                      f"{response['result']['text'][:50]!r}")
            else:
                print(f"script {script:<9} error {json.dumps(response['error'])}, {cpu:.2f} s CPU")
        w.close()

        photos = [path for kind, path, *_ in items if kind in ("photo", "scan")]
        fresh = []
        for path in photos:
            w = Worker(worker)
            fresh.append(w.text(path, ["en-US"])[0])
            w.close()
        w = Worker(worker)
        differ = 0
        for path, expected in zip(photos, fresh):
            w.text(items[0][1], ["en-US", "fr-FR"])
            differ += w.text(path, ["en-US"])[0] != expected
        w.close()
        print(f"state: {differ} of {len(photos)} en-US readings after an en-US,fr-FR request "
              "differ from a fresh worker's")


if __name__ == "__main__":
    main()
