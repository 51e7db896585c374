#!/usr/bin/env python3
"""Would a floor on whole-line confidence remove the text that images without
any text produce, without losing words of real text?

usage: Benchmarks/OCRLineConfidenceBench.py

A labelled set: pages of prose (as in OCRLanguagesBench.py, clean and as a
noisy, blurred low-resolution scan) and images with no text at all (fractal
"photos", noise, gradients, patterns, a portrait photo that Debian ships).
Every image is read by the `tesseract` command with the worker's settings
(LSTM engine, automatic page segmentation, 144 dpi, English); a line's
confidence is the mean of its words' confidences, as the engine computes it.
For each floor it reports the word recall on the text pages (true words found
among the words of the lines kept) and the characters left on the images
without text.
"""
import csv
import io
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from OCRLanguagesBench import FONTS, LINES_PER_PAGE, TUTORS, prose_lines, render  # noqa: E402

FLOORS = [0, 10, 20, 30, 40, 50, 60, 70]
NON_TEXT = {
    "plasma": ["-size", "1200x900", "plasma:fractal", "-blur", "0x2"],
    "plasma-sharp": ["-size", "1200x900", "plasma:green-yellow"],
    "noise": ["-size", "1000x800", "xc:gray60", "-attenuate", "2", "+noise", "Random",
              "-colorspace", "Gray"],
    "gradient": ["-size", "1000x800", "gradient:white-gray20"],
    "radial": ["-size", "1000x800", "radial-gradient:white-black"],
    "checker": ["-size", "1000x800", "pattern:checkerboard", "-scale", "400%"],
    "bricks": ["-size", "1000x800", "pattern:bricks", "-scale", "300%"],
    "hexagons": ["-size", "1000x800", "pattern:hexagons", "-scale", "300%"],
}
PORTRAIT = "/usr/share/doc/libleptonica-dev/dave-orig.png"


def words(text):
    return re.findall(r"\w+", text.lower())


def lines_with_confidence(path):
    """(text, confidence) of each line the engine finds."""
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    out = subprocess.run(["tesseract", path, "-", "--dpi", "144", "-l", "eng", "--psm", "3",
                          "tsv"], capture_output=True, text=True, env=env, check=True).stdout
    lines = {}
    for row in csv.DictReader(io.StringIO(out), delimiter="\t", quoting=csv.QUOTE_NONE):
        if row["level"] != "5" or not row["text"].strip():
            continue
        key = (row["page_num"], row["block_num"], row["par_num"], row["line_num"])
        lines.setdefault(key, []).append((row["text"], float(row["conf"])))
    return [(" ".join(t for t, _ in ws), sum(c for _, c in ws) / len(ws))
            for ws in lines.values()]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        text_pages = []
        for tag, tutor in TUTORS.items():
            lines = prose_lines(tutor)
            for p in range(2):
                chunk = lines[p * LINES_PER_PAGE:(p + 1) * LINES_PER_PAGE]
                path = os.path.join(tmp, f"{tag}-{p}.png")
                render(chunk, FONTS[p % len(FONTS)], path)
                text_pages.append((path, " ".join(chunk)))
                scan = os.path.join(tmp, f"{tag}-{p}-scan.png")
                subprocess.run(["convert", path, "-resize", "62%", "-blur", "0x0.6",
                                "-attenuate", "0.6", "+noise", "Gaussian", "-quality", "60",
                                scan + ".jpg"], check=True)
                subprocess.run(["convert", scan + ".jpg", scan], check=True)
                text_pages.append((scan, " ".join(chunk)))
        images = []
        for name, args in NON_TEXT.items():
            path = os.path.join(tmp, name + ".png")
            subprocess.run(["convert", *args, path], check=True)
            images.append((name, path))
        if os.path.exists(PORTRAIT):
            images.append(("portrait", PORTRAIT))

        text_lines = [(lines_with_confidence(p), truth) for p, truth in text_pages]
        image_lines = [(name, lines_with_confidence(p)) for name, p in images]

    print(f"{len(text_pages)} text pages, {len(images)} images without text")
    print(f"{'floor':>5} {'word recall %':>14} {'chars on non-text':>18}")
    for floor in FLOORS:
        found = total = 0
        for lines, truth in text_lines:
            kept = Counter(w for text, c in lines if c >= floor for w in words(text))
            expected = Counter(words(truth))
            found += sum(min(n, kept[w]) for w, n in expected.items())
            total += sum(expected.values())
        garbage = sum(len(text) for _, lines in image_lines for text, c in lines if c >= floor)
        print(f"{floor:5} {100 * found / total:14.2f} {garbage:18}")
    print("lines on images without text (confidence: text):")
    for name, lines in image_lines:
        for text, c in lines:
            print(f"  {name}: {c:.0f}: {text[:60]}")


if __name__ == "__main__":
    main()
