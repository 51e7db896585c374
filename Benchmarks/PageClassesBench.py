#!/usr/bin/env python3
"""Recognition of images that are not plain pages, and of pages in poor light or
at steep angles: what the straightening steps must leave whole and what they must
find.

usage: Benchmarks/PageClassesBench.py [WORKER_OR_BUILD_DIR ...]

Builds a labelled set in a temporary directory (KEEP=DIR keeps it there; TEXTS=N
uses the first N texts of PageBench.py for the page classes, 4 unless told;
PAGEBENCH=DIR adds PageBench.py's own images, kept in DIR, to compare by the
same measures; CLASSES=a,b reads only those classes; LANGUAGES=none sends the workers no
language, the `tesseract` command still reading English):
  window      a drawn application window: menu, framed group boxes whose titles
              sit on the frame, fields, buttons
  slide       a drawn slide: a title bar, bullets on a coloured background
  diagram     boxes joined by arrows, a label in each box
  receipt     a narrow till receipt: items, dotted leaders, totals
  form        a form of framed cells with printed labels and filled-in values
  screenshot  screenshots Debian's doxygen documentation ships (doxygen-doc),
              transcribed by hand below
  shadow      a photographed page with a soft shadow crossing the sheet
  uneven      a flat page whose light falls off to about 40% across it
  steepskew   a page turned 6 to 15 degrees, either way
  turn92      a photographed page lying a quarter turn plus 2 degrees
  sideways    flat pages lying on their side, a quarter turn and 0 to 3 degrees
              more either way: prose, a numbered list, two columns, a ruled table
  twopages    two sheets side by side in one photo (read left, then right)
  realphoto   page.png of python3-skimage's data, a phone photo of a book page
Each WORKER and the `tesseract` command (page segmentation mode 3, one thread)
read every image. Reports per class the character error rate (CER), the word
recall (share of the reference's words found in the answer, in any order), the
CPU (user + system) and wall seconds per page, and each worker's peak RSS. Needs
ImageMagick, tesseract, doxygen-doc and python3-skimage (scripts/setup.sh --bench).
"""
import collections
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import PageBench  # noqa: E402
from PageBench import PAGE, cpu_seconds, error_rates, magick, normalized  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = "DejaVu-Sans"

# Doxygen's wizard screenshots, as a reader sees them (menus, labels, buttons).
DOXYGEN = "/usr/share/doc/doxygen/html"
SCREENSHOTS = [
    ("doxywizard_main.png", """Doxygen GUI frontend
File Settings Help
Specify the working directory from which doxygen will run
Select...
Configure doxygen using the Wizard and/or Expert tab, then switch to the Run tab to generate the documentation
Wizard Expert Run
Topics Project Mode Output Diagrams
Provide some information about the project you are documenting
Project name: My Project
Project synopsis:
Project version or id:
Project logo: Select... No Project logo selected.
Specify the directory to scan for source code
Source code directory: Select...
Scan recursively
Specify the directory where doxygen should put the generated documentation
Destination directory: Select...
Previous Next
Welcome to Doxygen"""),
    ("doxywizard_page3.png", """Doxygen GUI frontend
File Settings Help
Specify the working directory from which doxygen will run
Select...
Configure doxygen using the Wizard and/or Expert tab, then switch to the Run tab to generate the documentation
Wizard Expert Run
Topics Project Mode Output Diagrams
Select the output format(s) to generate
HTML
plain HTML
with navigation panel
prepare for compressed HTML (.chm)
With search function
Change color...
LaTeX
as intermediate format for hyperlinked PDF
as intermediate format for PDF
as intermediate format for PostScript
Man pages
Rich Text Format (RTF)
XML
Docbook
Previous Next"""),
]

REAL_PHOTO = ("/usr/lib/python3/dist-packages/skimage/data/page.png", """Region-based segmentation
Let us first determine markers of the coins and the background. These markers are pixels that we can label unambiguously as either object or background. Here, the markers are found at the two extreme parts of the histogram of grey values:
>>> markers = np.zeros_like(coins)""")


def draw(path, size, background, items):
    """An image of `size` drawn from rectangles ("rect", x0, y0, x1, y1, fill,
    stroke), lines ("line", x0, y0, x1, y1) and texts ("text", x, y, points,
    words[, colour]); returns its transcript, the texts in the order given."""
    args = ["-size", size, f"xc:{background}", "-font", FONT]
    texts = []
    for item in items:
        if item[0] == "rect":
            _, x0, y0, x1, y1, fill, stroke = item
            args += ["-fill", fill, "-stroke", stroke, "-strokewidth", "1",
                     "-draw", f"rectangle {x0},{y0} {x1},{y1}"]
        elif item[0] == "line":
            _, x0, y0, x1, y1 = item
            args += ["-stroke", "black", "-strokewidth", "2", "-draw", f"line {x0},{y0} {x1},{y1}"]
        else:
            _, x, y, points, words, *colour = item
            args += ["-stroke", "none", "-fill", colour[0] if colour else "black",
                     "-pointsize", str(points), "-annotate", f"+{x}+{y}", words]
            texts.append(words)
    magick(*args, path)
    return "\n".join(texts)


def group_box(x, y, w, h, title, rows):
    """A framed group box, its title sitting on the top frame line."""
    items = [("rect", x, y, x + w, y + h, "none", "#a0a0a0"),
             ("rect", x + 10, y - 8, x + 20 + 8 * len(title), y + 8, "#f0f0f0", "#f0f0f0"),
             ("text", x + 14, y + 5, 13, title)]
    for n, (label, value) in enumerate(rows):
        top = y + 22 + 30 * n
        items.append(("text", x + 14, top + 15, 13, label))
        if value is not None:
            items += [("rect", x + 170, top, x + w - 14, top + 22, "white", "#7a7a7a"),
                      ("text", x + 176, top + 16, 13, value)]
    return items


def windows(directory):
    titles = [("Backup settings", [("Source folder:", "/home/anna/Documents"),
                                   ("Destination:", "/media/usb/backup"),
                                   ("Keep copies for", "30 days")],
               "Schedule", [("Run every day at", "02:30"), ("Only on mains power", None),
                            ("Skip hidden files", None)]),
              ("Printer properties", [("Printer name:", "Office Laser 2"),
                                      ("Location:", "Second floor, room 214"),
                                      ("Driver:", "Generic PostScript")],
               "Paper handling", [("Paper size:", "A4"), ("Print on both sides", None),
                                  ("Pages per sheet:", "2")])]
    out = []
    for n, (title, first, second_title, second) in enumerate(titles):
        items = [("rect", 0, 0, 720, 30, "#2b579a", "#2b579a"),
                 ("text", 12, 21, 14, title, "white"),
                 ("text", 12, 55, 13, "File Edit View Help"),
                 ("rect", 0, 64, 720, 65, "#c0c0c0", "#c0c0c0")]
        items += group_box(20, 95, 680, 110, "General", first)
        items += group_box(20, 235, 680, 110, second_title, second)
        items += [("rect", 480, 370, 580, 398, "#e1e1e1", "#adadad"), ("text", 512, 390, 13, "Apply"),
                  ("rect", 600, 370, 700, 398, "#e1e1e1", "#adadad"), ("text", 628, 390, 13, "Cancel")]
        path = os.path.join(directory, f"window{n}.png")
        out.append(("window", path, draw(path, "720x420", "#f0f0f0", items)))
    return out


def slides(directory):
    decks = [("Quarterly results", ["Revenue grew by twelve percent", "Costs held flat in spring",
                                    "Two new offices opened in March", "Hiring continues in the autumn"]),
             ("Garden planning", ["Sow tomatoes indoors in February", "Plant beans after the last frost",
                                  "Water early in the morning", "Mulch keeps the soil moist"])]
    out = []
    for n, (title, bullets) in enumerate(decks):
        items = [("rect", 0, 0, 1280, 150, "#1f4e79", "#1f4e79"), ("text", 70, 100, 54, title, "white")]
        for i, bullet in enumerate(bullets):
            items += [("rect", 80, 232 + 90 * i, 96, 248 + 90 * i, "#1f4e79", "#1f4e79"),
                      ("text", 120, 255 + 90 * i, 34, bullet, "#202020")]
        path = os.path.join(directory, f"slide{n}.png")
        out.append(("slide", path, draw(path, "1280x720", "#eef3f8", items)))
    return out


def diagrams(directory):
    flows = [["Read the request", "Check the limits", "Decode the image", "Return the text"],
             ["Order received", "Payment checked", "Parcel packed", "Parcel shipped"]]
    out = []
    for n, labels in enumerate(flows):
        items = []
        for i, label in enumerate(labels):
            x = 40 + 300 * (i % 2)
            y = 40 + 160 * (i // 2)
            items += [("rect", x, y, x + 240, y + 80, "#fff7d6", "black"),
                      ("text", x + 18, y + 48, 20, label)]
        items += [("line", 280, 80, 340, 80), ("line", 460, 120, 160, 200), ("line", 280, 240, 340, 240)]
        path = os.path.join(directory, f"diagram{n}.png")
        out.append(("diagram", path, draw(path, "640x360", "white", items)))
    return out


def receipts(directory):
    tills = [("CORNER GROCERY", [("Milk 1 l", "1.19"), ("Bread", "2.49"), ("Apples 1 kg", "3.20"),
                                 ("Coffee beans", "7.95"), ("Eggs 10", "2.89")], "17.72"),
             ("HARDWARE STORE", [("Screws 4x40", "3.49"), ("Wood glue", "5.99"), ("Sandpaper", "2.25"),
                                 ("Paint brush", "4.10"), ("Masking tape", "3.15")], "18.98")]
    out = []
    for n, (shop, lines, total) in enumerate(tills):
        items = [("text", 70, 50, 22, shop), ("text", 60, 80, 16, "12 Station Road")]
        y = 130
        for name, price in lines:
            items += [("text", 30, y, 18, name), ("text", 300, y, 18, price)]
            y += 34
        items += [("line", 30, y - 14, 370, y - 14), ("text", 30, y + 16, 20, "TOTAL"),
                  ("text", 290, y + 16, 20, total), ("text", 80, y + 70, 16, "Thank you for shopping")]
        path = os.path.join(directory, f"receipt{n}.png")
        out.append(("receipt", path, draw(path, "400x520", "#fbfbf7", items)))
    return out


def forms(directory):
    people = [[("Surname", "Martin"), ("First name", "Claire"), ("Date of birth", "12 March 1984"),
               ("Street", "Rose Lane 7"), ("Town", "Leeds"), ("Telephone", "0113 496 0321")],
              [("Surname", "Novak"), ("First name", "Peter"), ("Date of birth", "3 June 1990"),
               ("Street", "Mill Road 21"), ("Town", "Bristol"), ("Telephone", "0117 496 0784")]]
    out = []
    for n, rows in enumerate(people):
        items = [("text", 40, 50, 26, "Application for membership")]
        for i, (label, value) in enumerate(rows):
            y = 80 + 60 * i
            items += [("rect", 40, y, 300, y + 60, "none", "black"), ("rect", 300, y, 860, y + 60, "none", "black"),
                      ("text", 52, y + 38, 18, label), ("text", 316, y + 38, 20, value, "#10206a")]
        path = os.path.join(directory, f"form{n}.png")
        out.append(("form", path, draw(path, "900x480", "white", items)))
    return out


def screenshots(directory):
    out = []
    for name, text in SCREENSHOTS:
        path = os.path.join(DOXYGEN, name)
        if os.path.exists(path):
            out.append(("screenshot", path, text))
    return out


def photo(directory, stem, sheets, frame, light, turn=0):
    """A photo of `sheets` [(png, (x, y) of its top-left in the frame, lean in
    degrees)] lying on a desk in a `frame` (w, h), each keystoned a little, under
    `light` (ImageMagick arguments that build a multiply layer), turned `turn`."""
    fw, fh = frame
    args = ["(", "-size", f"{fw // 4}x{fh // 4}", "xc:#7a5a40", "-attenuate", "3", "+noise",
            "Gaussian", "-blur", "0x1.5", "-resize", f"{fw}x{fh}!", ")"]
    for png, (x0, y0), lean in sheets:
        pw, ph = 2200 * 2 // 3 if len(sheets) > 1 else 2200, 2847 * 2 // 3 if len(sheets) > 1 else 2847
        d = int(lean * ph / 60)
        quad = [(x0 + 60 + d, y0 + 20), (x0 + pw - 40 + d, y0 - 15), (x0 + pw + 10 - d, y0 + ph + 10),
                (x0 - 10 - d, y0 + ph - 10)]
        corners = "  ".join(f"{sx},{sy} {dx},{dy}" for (sx, sy), (dx, dy) in
                            zip([(0, 0), (pw, 0), (pw, ph), (0, ph)], quad))
        args += ["(", png, "-resize", f"{pw}x{ph}!", "-colorspace", "sRGB",
                 "-virtual-pixel", "transparent", "-background", "none",
                 "-define", f"distort:viewport={fw}x{fh}+0+0", "-distort", "Perspective", corners,
                 ")", "-compose", "over", "-composite"]
    args += ["(", *light, ")", "-compose", "multiply", "-composite",
             "-fill", "#ffcf8a", "-colorize", "12%", "-attenuate", "0.3", "+noise", "Gaussian"]
    if turn:
        args += ["-background", "#7a5a40", "-rotate", str(turn)]
    path = stem + ".jpg"
    magick(*args, "-quality", "88", path)
    return path


def page_classes(directory, n, clean, tag, text, other):
    """[(class, path, tag, reference)] made from PageBench's clean page `clean`."""
    stem = os.path.join(directory, f"c{n}")
    w, h = PAGE
    out = []
    # A soft shadow, as of a head or a phone, falling across a third of the sheet.
    shadow = ["-size", "3000x4000", "xc:white", "-fill", "gray35", "-stroke", "none", "-draw",
              ["polygon 0,1400 3000,2300 3000,3300 0,2600", "polygon 1100,0 2300,0 1700,4000 500,4000",
               "polygon 0,0 3000,0 3000,1300 0,2100", "polygon 1800,0 3000,0 3000,4000 2200,4000"][n % 4],
              "-blur", "0x60"]
    out.append(("shadow", photo(directory, stem + "-shadow", [(clean, (400, 576), 0.5)], (3000, 4000),
                                shadow), tag, text))
    uneven = stem + "-uneven.png"
    magick(clean, "(", "-size", f"{h}x{w}", "gradient:white-gray40", "-rotate",
           str([90, 270, 0, 180][n % 4]), "-resize", f"{w}x{h}!", ")", "-compose", "multiply",
           "-composite", "-colorspace", "Gray", uneven)
    out.append(("uneven", uneven, tag, text))
    for sign in (1, -1):
        angle = sign * [6, 9, 12, 15][n % 4]
        skew = f"{stem}-skew{angle}.png"
        magick(clean, "-background", "white", "-rotate", angle, "-gravity", "center",
               "-extent", f"{int(w * 1.25)}x{int(h * 1.1)}", skew)
        out.append(("steepskew", skew, tag, text))
    turn = [92, 88, 272, 91][n % 4]
    side = f"{stem}-side{turn}.png"
    magick(clean, "-background", "white", "-rotate", turn, side)
    out.append(("sideways", side, tag, text))
    light = ["-size", "4000x3000", "gradient:white-gray60", "-rotate", "90"]
    out.append(("turn92", photo(directory, stem + "-turn92", [(clean, (400, 576), 0.5)], (3000, 4000),
                                light, turn=[92, -88, 92, 268][n % 4]), tag, text))
    out.append(("twopages", photo(directory, stem + "-two", [(clean, (300, 500), 0.4), (other[0], (2100, 540), -0.4)],
                                  (4000, 3000), ["-size", "4000x3000", "gradient:white-gray70", "-rotate", "90",
                                                 "-resize", "4000x3000!"]),
                tag, text + "\n\n" + other[1]))
    return out


def sideways(directory):
    """Pages whose lines run down: the engine turns some of them itself."""
    words = PageBench.prose("/usr/share/common-licenses/GPL-3", "Preamble").split()
    numbered = [f"{i + 1}. " + " ".join(words[5 * i:5 * i + 4]) for i in range(14)]
    list_items = [("text", 150, 200 + 55 * i, 24, line) for i, line in enumerate(numbered)]
    rows = [("Item", "Count", "Price", "Total")] + [
        (words[60 + i].strip(".,;").capitalize(), str(3 + i), f"{1.5 + i:.2f}", f"{(1.5 + i) * (3 + i):.2f}")
        for i in range(12)]
    table = [("rect", 150 + 240 * c, 150 + 60 * r, 390 + 240 * c, 210 + 60 * r, "none", "black")
             for r in range(len(rows)) for c in range(4)]
    table += [("text", 165 + 240 * c, 190 + 60 * r, 22, cell) for r, row in enumerate(rows)
              for c, cell in enumerate(row)]
    w, h = PAGE
    out = []
    for name, items in (("list", list_items), ("table", table)):
        path = os.path.join(directory, f"sideways-{name}.png")
        out.append((path, draw(path, f"{w}x{h}", "white", items)))
    # Two columns of running text.
    half = (w - 2 * 150 - 60) // 2
    left, right = " ".join(words[:90]), " ".join(words[90:180])
    path = os.path.join(directory, "sideways-columns.png")
    magick("-size", f"{w}x{h}", "xc:white",
           *[arg for x, text in ((150, left), (150 + half + 60, right))
             for arg in ("(", "-size", f"{half}x", "-background", "white", "-font", FONT,
                         "-pointsize", "11", "-density", "150", "caption:" + PageBench.escaped(text), ")",
                         "-geometry", f"+{x}+150", "-composite")], path)
    out.append((path, left + "\n" + right))
    turned = []
    for n, (path, text) in enumerate(out):
        for turn in ([90, 92, 268], [88, 273, 91], [92, 270, 272])[n]:
            tilted = path[:-4] + f"-{turn}.png"
            magick(path, "-background", "white", "-rotate", turn, tilted)
            turned.append(("sideways", tilted, "en-US", text))
    return turned


def build_set(directory):
    count = int(os.environ.get("TEXTS", 4))
    manifest = os.path.join(directory, f"classes-{count}.json")
    if os.path.exists(manifest):  # kept from an earlier run
        return json.load(open(manifest, encoding="utf-8"))
    out = [(cls, path, "en-US", text) for build in (windows, slides, diagrams, receipts, forms, screenshots)
           for cls, path, text in build(directory)]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        pages = list(pool.map(lambda n: PageBench.build_page(directory, n), range(count)))
    cleans = [(items[0][1], items[0][2], items[0][4]) for items in pages]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        made = pool.map(lambda n: page_classes(directory, n, cleans[n][0], cleans[n][1], cleans[n][2],
                                               (cleans[(n + 1) % count][0], cleans[(n + 1) % count][2])),
                        range(count))
        out += [item for items in made for item in items]
    out += sideways(directory)
    if os.path.exists(REAL_PHOTO[0]):
        out.append(("realphoto", REAL_PHOTO[0], "en-US", REAL_PHOTO[1]))
    json.dump(out, open(manifest, "w", encoding="utf-8"))
    return out


def page_bench_set(directory):
    """PageBench.py's own classes (its PNG and JPEG pages), scored here as well."""
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        pages = pool.map(lambda n: PageBench.build_page(directory, n), range(len(PageBench.SOURCES)))
    return [(kind, path, tag, text) for items in pages for kind, path, tag, _, text in items
            if not path.endswith(".pdf")]


def recall(reference, text):
    found = collections.Counter(normalized(text).split())
    words = normalized(reference).split()
    hit = 0
    for word in words:
        if found[word] > 0:
            found[word] -= 1
            hit += 1
    return hit / len(words)


NO_LANGUAGE = os.environ.get("LANGUAGES") == "none"


class Worker:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.n = 0

    def result(self, path, tag):
        """The worker's result for the image, {} when it answered an error."""
        self.n += 1
        request = {"id": f"00000000-0000-4000-8000-{self.n:012d}", "operation": "recognize",
                   "path": path, "languages": [] if NO_LANGUAGE else [tag], "maxPages": 1}
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        response = json.loads(self.proc.stdout.readline())
        if "result" not in response:
            print(f"\n{path}: {response}", file=sys.stderr)
        return response.get("result", {})

    def recognize(self, path, tag):
        return self.result(path, tag).get("text", "")

    def peak_mib(self):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
        return 0.0

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


MODELS = {"en-US": "eng", "fr-FR": "fra", "de-DE": "deu", "es-ES": "spa"}


def tesseract(path, tag):
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    before = os.times()
    out = subprocess.run(["tesseract", path, "stdout", "-l", MODELS[tag]], capture_output=True,
                         env=env)
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return out.stdout.decode("utf-8", "replace"), cpu


def workers_and_directory(tools, prefix):
    """The workers named on the command line (default: this tree's build) and the
    directory the set is built in (KEEP, or a new temporary one); exits when a
    tool is missing."""
    workers = [os.path.join(a, "QuenlyOCRWorker") if os.path.isdir(a) else a
               for a in sys.argv[1:] or [os.path.join(ROOT, "build")]]
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"missing {tool}: run scripts/setup.sh --bench")
    directory = os.environ.get("KEEP") or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(directory, exist_ok=True)
    return workers, directory


def main():
    workers, directory = workers_and_directory(("convert", "tesseract", "man"), "pageclasses-")
    start = time.perf_counter()
    items = build_set(directory)
    if os.environ.get("PAGEBENCH"):  # a directory PageBench.py's set is kept in
        items += page_bench_set(os.environ["PAGEBENCH"])
    only = os.environ.get("CLASSES")
    if only:
        items = [item for item in items if item[0] in only.split(",")]
    print(f"{len(items)} images built in {time.perf_counter() - start:.0f} s in {directory}")

    runners = [(os.path.relpath(w, ROOT) if w.startswith(ROOT) else w, Worker(w)) for w in workers]
    for _, worker in runners:  # the models load before anything is timed
        worker.recognize(items[0][1], items[0][2])
    results = {}  # (reader, class) -> [(cer, recall, cpu, wall)]
    for n, (cls, path, tag, reference) in enumerate(items):
        print(f"\r{n + 1}/{len(items)}", end="", file=sys.stderr, flush=True)
        for name, worker in runners:
            cpu, t = cpu_seconds(worker.proc.pid), time.perf_counter()
            text = worker.recognize(path, tag)
            wall, cpu = time.perf_counter() - t, cpu_seconds(worker.proc.pid) - cpu
            if os.environ.get("SHOW"):
                print(f"\n{name} {path}\n{text}", file=sys.stderr)
            results.setdefault((name, cls), []).append(
                (error_rates(reference, text)[0], recall(reference, text), cpu, wall))
        t = time.perf_counter()
        text, cpu = tesseract(path, tag)
        results.setdefault(("tesseract", cls), []).append(
            (error_rates(reference, text)[0], recall(reference, text), cpu, time.perf_counter() - t))
    peaks = {name: worker.peak_mib() for name, worker in runners}
    for _, worker in runners:
        worker.close()
    print(file=sys.stderr)
    classes = list(dict.fromkeys(cls for cls, *_ in items))
    names = [name for name, _ in runners] + ["tesseract"]
    print(f"{'class':<11} {'reader':<36} {'n':>3} {'CER %':>7} {'recall':>7} {'cpu s':>6} {'wall s':>6}")
    for cls in classes:
        for name in names:
            rows = results[(name, cls)]
            print(f"{cls:<11} {name:<36} {len(rows):3d} {100 * statistics.mean(r[0] for r in rows):7.2f} "
                  f"{statistics.mean(r[1] for r in rows):7.3f} {statistics.mean(r[2] for r in rows):6.2f} "
                  f"{statistics.mean(r[3] for r in rows):6.2f}")
    for name, peak in peaks.items():
        print(f"peak RSS {name}: {peak:.0f} MiB")
    if not os.environ.get("KEEP"):
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
