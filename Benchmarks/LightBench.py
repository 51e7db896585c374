#!/usr/bin/env python3
"""Recognition of sheets in uneven light and of sheets that touch, at several
sizes: the light and sheet steps must read them as well as even pages.

usage: Benchmarks/LightBench.py [WORKER_OR_BUILD_DIR ...]

Builds a labelled set in a temporary directory (KEEP=DIR keeps it there;
CLASSES=a,b reads only those classes), from licence texts the other page
benchmarks do not use, in serif and other fonts at 8 to 11 points:
  side        a sheet filling the frame, its light falling off to about a third
              toward one side
  corner      the same, the light falling off toward one corner
  hardedge    a shadow with a hard edge across the sheet (light to about 40%)
  mixed       a hard-edged shadow over light falling off to one side
  even        the same sheets in even light, which the steps must leave alone
  realphoto   page.png of python3-skimage's data, a phone photo of a book page,
              as shipped and enlarged 2, 3 and 4 times
  touching    two sheets that touch (or overlap a little) on a desk, each leaning
              its own way and lit differently; read left, then right
Every sheet is drawn at 200 or 300 dpi in turn, as a photo (noise, JPEG). Each
WORKER and the `tesseract` command (page segmentation mode 3, one thread) read
every image. Reports per class the character error rate (CER), the word recall,
the worst page's CER and recall, and the CPU seconds per page. Needs ImageMagick,
tesseract and python3-skimage (scripts/setup.sh --bench).
"""
import concurrent.futures
import json
import math
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import PageBench  # noqa: E402
from PageBench import cpu_seconds, error_rates, escaped, magick  # noqa: E402
from PageClassesBench import REAL_PHOTO, Worker, recall, tesseract, workers_and_directory  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (licence, heading that starts its prose)
TEXTS = [
    ("/usr/share/common-licenses/LGPL-2.1", "Preamble"),
    ("/usr/share/common-licenses/MPL-2.0", "1. Definitions"),
    ("/usr/share/common-licenses/Artistic", "Preamble"),
    ("/usr/share/common-licenses/GFDL-1.3", "0. PREAMBLE"),
]
# (font, points, dots per inch): one per sheet in turn.
FONTS = [
    ("Liberation-Serif", 8, 300),
    ("Liberation-Serif", 10, 200),
    ("DejaVu-Serif", 8, 300),
    ("Nimbus-Roman-Regular", 10, 200),
    ("P052-Roman", 9, 300),
    ("C059-Roman", 10, 200),
    ("Liberation-Serif", 10, 300),
    ("Bookman-Light", 8, 300),
]
LIGHTS = ["even", "side", "corner", "hardedge", "mixed"]


def sheet(directory, n, width_inches=6.5, height_inches=6.0):
    """A sheet of running text (gray PNG) and its transcript."""
    path, heading = TEXTS[n % len(TEXTS)]
    font, points, dpi = FONTS[n % len(FONTS)]
    text = PageBench.prose(path, heading)
    w, h = int(width_inches * dpi), int(height_inches * dpi)
    margin = dpi // 3
    out = os.path.join(directory, f"sheet{n}-{w}.png")
    if os.path.exists(out):
        return out, text, (w, h)
    # About 1100 characters: they fit the sheet in every font.
    magick("-density", dpi, "-size", f"{w - 2 * margin}x", "-background", "white", "-fill", "black",
           "-font", font, "-pointsize", points, "caption:" + escaped(text), "-gravity", "north",
           "-extent", f"{w - 2 * margin}x{h - 2 * margin}", "-bordercolor", "white",
           "-border", margin, "-colorspace", "Gray", "-depth", "8", out)
    return out, text, (w, h)


def light_layer(kind, n, w, h):
    """ImageMagick arguments that make a multiply layer of the light `kind`."""
    if kind == "even":
        return ["-size", f"{w}x{h}", "xc:white"]
    if kind == "side":
        return ["-size", f"{h}x{w}", "gradient:white-gray35", "-rotate", str([90, 270, 0, 180][n % 4]),
                "-resize", f"{w}x{h}!"]
    if kind == "corner":
        corners = [(0, 0), (w, 0), (w, h), (0, h)]
        (x0, y0), (x1, y1) = corners[n % 4], corners[(n + 2) % 4]
        return ["-size", f"{w}x{h}", "xc:white", "-sparse-color", "Barycentric",
                f"{x0},{y0} white {x1},{y1} gray30"]
    edge = [f"polygon 0,{h // 3} {w},{h // 2} {w},{h} 0,{h}",
            f"polygon {w // 2},0 {w},0 {w},{h} {w // 3},{h}",
            f"polygon 0,0 {w * 2 // 3},0 0,{h * 3 // 4}",
            f"polygon 0,0 {w},0 {w},{h // 3} 0,{h // 2}"][n % 4]
    shadow = ["-size", f"{w}x{h}", "xc:white", "-fill", "gray40", "-stroke", "none", "-draw", edge,
              "-blur", "0x1.5"]
    if kind == "hardedge":
        return shadow
    return [*shadow, "(", *light_layer("side", n + 1, w, h), ")", "-compose", "multiply", "-composite"]


def lit(directory, n, kind):
    png, text, (w, h) = sheet(directory, n)
    out = os.path.join(directory, f"{kind}{n}.jpg")
    if not os.path.exists(out):
        magick(png, "-colorspace", "sRGB", "(", *light_layer(kind, n, w, h), ")", "-compose", "multiply",
               "-composite", "-fill", "#ffd9a0", "-colorize", "8%", "-attenuate", "0.4", "+noise",
               "Gaussian", "-quality", "85", out)
    return (kind, out, "en-US", text)


def touching(directory, n):
    """Two sheets touching on a desk, leaning their own ways, the right one in
    dimmer light."""
    # (left's lean, right's lean, how far the right one lies over the left)
    leans = [(1.0, 1.0, 0), (-2.0, 2.5, 0), (0.5, 3.0, 25), (0.0, 0.0, 15)][n % 4]
    left, left_text, (lw, lh) = sheet(directory, 2 * n, 5.0, 6.8)
    right, right_text, (rw, rh) = sheet(directory, 2 * n + 1, 5.0, 6.8)
    out = os.path.join(directory, f"touching{n}.jpg")
    if not os.path.exists(out):
        fw, fh = 3600, 2700
        pw, ph = 1500, 2040
        args = ["(", "-size", f"{fw // 4}x{fh // 4}", "xc:#6b5040", "-attenuate", "3", "+noise",
                "Gaussian", "-blur", "0x1.5", "-resize", f"{fw}x{fh}!", ")"]
        x0, y0 = 280, 330
        seam = x0 + pw
        for png, lean, dim, place in ((left, leans[0], 1.0, "left"), (right, leans[1], 0.78, "right")):
            # Each sheet turned about its middle by `lean` degrees, placed so that
            # its edge on the seam side meets the seam.
            a = math.radians(lean)
            cx = seam - pw / 2 if place == "left" else seam + pw / 2
            cy = y0 + ph / 2 + (0 if place == "left" else 40)
            pts = []
            for sx, sy in [(0, 0), (pw, 0), (pw, ph), (0, ph)]:
                dx, dy = sx - pw / 2, sy - ph / 2
                pts.append((cx + dx * math.cos(a) - dy * math.sin(a), cy + dx * math.sin(a) + dy * math.cos(a)))
            # Shift so that the sheet's seam-side edge just touches the seam.
            edge = [p[0] for p in (pts[1:3] if place == "left" else (pts[0], pts[3]))]
            shift = seam - (max(edge) if place == "left" else min(edge) + leans[2])
            pts = [(x + shift, y) for x, y in pts]
            corners = "  ".join(f"{sx},{sy} {dx:.1f},{dy:.1f}" for (sx, sy), (dx, dy) in
                                zip([(0, 0), (pw, 0), (pw, ph), (0, ph)], pts))
            args += ["(", png, "-resize", f"{pw}x{ph}!", "-colorspace", "sRGB", "-fill", "black",
                     "-colorize", f"{int(100 * (1 - dim))}%", "-virtual-pixel", "transparent",
                     "-background", "none", "-define", f"distort:viewport={fw}x{fh}+0+0",
                     "-distort", "Perspective", corners, ")", "-compose", "over", "-composite"]
        args += ["(", "-size", f"{fh}x{fw}", "gradient:white-gray75", "-rotate", "90", ")",
                 "-compose", "multiply", "-composite", "-attenuate", "0.3", "+noise", "Gaussian"]
        magick(*args, "-quality", "88", out)
    return ("touching", out, "en-US", left_text + "\n\n" + right_text)


def real_photos(directory):
    out = []
    if not os.path.exists(REAL_PHOTO[0]):
        return out
    for scale in (1, 2, 3, 4):
        path = os.path.join(directory, f"realphoto{scale}.png")
        if not os.path.exists(path):
            magick(REAL_PHOTO[0], "-filter", "Lanczos", "-resize", f"{100 * scale}%", path)
        out.append(("realphoto", path, "en-US", REAL_PHOTO[1]))
    return out


def build_set(directory):
    manifest = os.path.join(directory, "light.json")
    if os.path.exists(manifest):  # kept from an earlier run
        return json.load(open(manifest, encoding="utf-8"))
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(lambda n: sheet(directory, n), range(len(FONTS))))
        made = list(pool.map(lambda a: lit(directory, *a),
                             [(n, kind) for kind in LIGHTS for n in range(len(FONTS))]))
        made += list(pool.map(lambda n: touching(directory, n), range(4)))
    made += real_photos(directory)
    json.dump(made, open(manifest, "w", encoding="utf-8"))
    return made


def main():
    workers, directory = workers_and_directory(("convert", "tesseract"), "lightbench-")
    start = time.perf_counter()
    items = build_set(directory)
    print(f"{len(items)} images built in {time.perf_counter() - start:.0f} s in {directory}")
    only = os.environ.get("CLASSES")
    if only:
        items = [item for item in items if item[0] in only.split(",")]
    if not items:
        return
    runners = [(os.path.relpath(w, ROOT) if w.startswith(ROOT) else w, Worker(w)) for w in workers]
    for _, worker in runners:  # the models load before anything is timed
        worker.recognize(items[0][1], items[0][2])
    results = {}  # (reader, class) -> [(cer, recall, cpu)]
    for n, (cls, path, tag, reference) in enumerate(items):
        print(f"\r{n + 1}/{len(items)}", end="", file=sys.stderr, flush=True)
        for name, worker in runners:
            cpu = cpu_seconds(worker.proc.pid)
            text = worker.recognize(path, tag)
            cpu = cpu_seconds(worker.proc.pid) - cpu
            if os.environ.get("SHOW"):
                print(f"\n{name} {path}\n{text}", file=sys.stderr)
            results.setdefault((name, cls), []).append(
                (error_rates(reference, text)[0], recall(reference, text), cpu, path))
        text, cpu = tesseract(path, tag)
        results.setdefault(("tesseract", cls), []).append(
            (error_rates(reference, text)[0], recall(reference, text), cpu, path))
    for _, worker in runners:
        worker.close()
    print(file=sys.stderr)
    classes = list(dict.fromkeys(cls for cls, *_ in items))
    names = [name for name, _ in runners] + ["tesseract"]
    print(f"{'class':<10} {'reader':<36} {'n':>3} {'CER %':>7} {'recall':>7} {'worst CER':>9} "
          f"{'worst rec':>9} {'cpu s':>6}")
    for cls in classes:
        for name in names:
            rows = results[(name, cls)]
            print(f"{cls:<10} {name:<36} {len(rows):3d} {100 * statistics.mean(r[0] for r in rows):7.2f} "
                  f"{statistics.mean(r[1] for r in rows):7.3f} {100 * max(r[0] for r in rows):9.2f} "
                  f"{min(r[1] for r in rows):9.3f} {statistics.mean(r[2] for r in rows):6.2f}")
    if os.environ.get("PAGES"):  # every page's figures
        for (name, cls), rows in results.items():
            for cer, rec, cpu, path in rows:
                print(f"{name:<36} {os.path.basename(path):<16} {100 * cer:7.2f} {rec:7.3f} {cpu:6.2f}")
    if not os.environ.get("KEEP"):
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
