#!/usr/bin/env python3
"""Small hostile files through the worker: time, peak memory and the answer's shape.

usage: Benchmarks/HostileFiles.py [BUILD_DIR] [--timeout SECONDS] [--only NAME ...]
                                  [--address-space MB] [--cores LIST] [--no-build]

Writes each file to a temporary folder (a few kilobytes each, except the plain
text answers), starts BUILD_DIR/QuenlyOCRWorker (default: build) pinned to two
cores (--cores, default 0,1), sends the one request, and prints the wall time,
the processor time (the worker's and its children's, from wait4), the peak RSS
and what came back. The rows marked "client" run BUILD_DIR/quenly-ocr with its
defaults instead (its workers' time included). Every row should stay under 10 s
and 600 MB. A worker still running at the timeout (default 120 s) is killed and
reported as such. --address-space runs each worker under that RLIMIT_AS.
--no-build takes BUILD_DIR as it is. The pictures drawn with vips come from
PageBudgetBench.py (libvips-tools). Not a test: figures depend on the machine.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

REQUEST_ID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
MIB = 1 << 20


def limits(**changes):
    values = dict(pdfBytes=64 * MIB, officeBytes=64 * MIB, htmlBytes=64 * MIB,
                  imageBytes=64 * MIB, pdfPages=100, archiveEntryBytes=64 * MIB,
                  textCharacters=10_000_000, repositoryFileBytes=1 << 30,
                  repositoryFiles=1000, repositoryBytes=1 << 30, seconds=0)
    values.update(changes)
    return values


def extract(path, kind, **limit_changes):
    return json.dumps(dict(id=REQUEST_ID, operation="extractText", path=path, languages=[],
                           maxPages=1, extractionKind=kind,
                           extractionLimits=limits(**limit_changes))) + "\n"


def recognize(path, languages=("en-US",), max_pages=1):
    return json.dumps(dict(id=REQUEST_ID, operation="recognize", path=path,
                           languages=list(languages), maxPages=max_pages)) + "\n"


# --- The files -------------------------------------------------------------------

def xlsx_amplification(folder):
    """One 1 MB shared string referenced by 4,000 cells, 1.7 kB deflated."""
    shared = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/'
              'spreadsheetml/2006/main" count="1" uniqueCount="1"><si><t>' + "A" * MIB +
              "</t></si></sst>")
    cells = "<row>" + '<c t="s"><v>0</v></c>' * 4000 + "</row>"
    sheet = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.'
             'openxmlformats.org/spreadsheetml/2006/main"><sheetData>' + cells +
             "</sheetData></worksheet>")
    workbook = ('<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.'
                'openxmlformats.org/spreadsheetml/2006/main"><sheets><sheet name="S" sheetId="1"/>'
                "</sheets></workbook>")
    path = os.path.join(folder, "amplification.xlsx")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/sharedStrings.xml", shared)
        z.writestr("xl/worksheets/sheet1.xml", sheet)
    return extract(path, "xlsx", textCharacters=10_000_000), path


def pdf_of(objects):
    """A PDF of `objects` (object k + 1 is objects[k], the first the catalog) and
    a cross-reference table with their real offsets."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def pdf_fan_out(folder, levels=6, fan_out=10):
    """A page draws a form that draws the next ten times, six levels deep:
    100,000 text draws, each with a font Poppler loads anew."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 6 0"
        b" R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]

    def stream(entries, content):
        return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (entries, len(content), content)

    objects.append(stream(b"", b"/X Do"))
    form = b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
    for level in range(levels):
        if level + 1 < levels:
            resources = b"/Resources << /XObject << /X %d 0 R >> >>" % (7 + level)
            objects.append(stream(form + resources, b" ".join([b"/X Do"] * fan_out)))
        else:
            resources = b"/Resources << /Font << /F 4 0 R >> >>"
            text = b"BT /F 12 Tf 72 700 Td (Quarterly notes: revenue, costs and the plan.) Tj ET"
            objects.append(stream(form + resources, text))
    path = os.path.join(folder, "fan-out.pdf")
    with open(path, "wb") as f:
        f.write(pdf_of(objects))
    return extract(path, "pdf"), path


def pdf_fan_out_deadline(folder):
    """The same fan-out with a deadline of half a second in the request."""
    request, path = pdf_fan_out(folder)
    return extract(path, "pdf", seconds=0.5), path


def pdf_fan_out_recognized(folder):
    """The fan-out page given to recognition, which renders it."""
    request, path = pdf_fan_out(folder)
    return recognize(path), path


def webp_checkerboard(folder, languages=("en-US",), square=2):
    """A 4096 x 4096 lossless WebP of 2-pixel squares: about a kilobyte, and a
    texture that layout analysis takes for millions of tiny components. Made with
    the vips command (libvips-tools)."""
    side = 4096
    pgm = os.path.join(folder, "checkerboard.pgm")
    with open(pgm, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (side, side))
        dark, light = [0] * square, [255] * square
        rows = (bytes((dark + light) * (side // (2 * square))),
                bytes((light + dark) * (side // (2 * square))))
        for y in range(side):
            f.write(rows[(y // square) % 2])
    path = os.path.join(folder, "checkerboard-%d.webp" % square)
    subprocess.run(["vips", "copy", pgm, path + "[lossless]"], check=True)
    os.remove(pgm)
    return recognize(path, languages), path


def webp_checkerboard_automatic(folder):
    """The same texture with no language sent."""
    return webp_checkerboard(folder, languages=())


def webp_checkerboard_8px(folder):
    """Squares of 8 pixels (131,072 of them, 1.7 kB): they stay apart when the
    image is halved twice."""
    return webp_checkerboard(folder, square=8)


def pdf_small_print(folder, pages=100):
    """100 pages of 6-point text sharing one compressed content stream (about
    10 kB): the answer is full after a few pages."""
    import zlib
    lines = []
    for n in range(100):
        lines.append(b"(Line %d of a page set in six point type, with words enough to fill it"
                     b" across the sheet.) Tj T*" % n)
    content = zlib.compress(b"BT /F 6 Tf 7 TL 20 780 Td " + b" ".join(lines) + b" ET", 9)
    kids = b" ".join(b"%d 0 R" % (6 + i) for i in range(pages))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Font << /F 3 0 R >> >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content +
        b"\nendstream",
    ]
    for i in range(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R"
                       b" /Contents 5 0 R >>")
    path = os.path.join(folder, "small-print.pdf")
    with open(path, "wb") as f:
        f.write(pdf_of(objects))
    return recognize(path, max_pages=pages), path


def pdf_shifted_pages(folder, body, name, pages=100):
    """`pages` pages each showing one form, `body`, shifted up by 700 points more
    than the page before: every page draws something else from one stream."""
    import zlib
    form = zlib.compress(body, 9)
    kids = b" ".join(b"%d 0 R" % (6 + 2 * i) for i in range(pages))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Font << /F 3 0 R >> /XObject << /X 5 0 R >> >>",
        b"<< /Type /XObject /Subtype /Form /BBox [0 -100000 612 792] /Resources 4 0 R /Length"
        b" %d /Filter /FlateDecode >>\nstream\n" % len(form) + form + b"\nendstream",
    ]
    for i in range(pages):
        content = b"q 1 0 0 1 0 %d cm /X Do Q" % (700 * i)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R"
                       b" /Contents %d 0 R >>" % (7 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content +
                       b"\nendstream")
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(pdf_of(objects))
    return recognize(path, max_pages=pages), path


def pdf_small_print_shifted(folder):
    """10 pages of one compressed form of 700 different 6-point lines: each page
    shows the next hundred of them (the first seven pages)."""
    lines = [b"(Line %d of a page set in six point type, with words enough to fill it across"
             b" the sheet.) Tj T*" % n for n in range(700)]
    body = b"BT /F 6 Tf 7 TL 20 780 Td " + b" ".join(lines) + b" ET"
    return pdf_shifted_pages(folder, body, "small-print-shifted.pdf", pages=10)


def pdf_one_operator(folder, name, content, resources=b"", extra=()):
    """One page whose `content` (deflated) draws with `resources` and `extra`
    objects numbered from 5."""
    import zlib
    body = zlib.compress(content, 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << %s >> /Contents"
        b" 4 0 R >>" % resources,
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(body) + body + b"\nendstream",
    ] + list(extra)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(pdf_of(objects))
    return recognize(path), path


def pdf_dashed_line(folder):
    """One line 10^8 points long dashed every hundredth of a point."""
    return pdf_one_operator(folder, "dashed.pdf", b"[0.01 0.01] 0 d 0.5 w 0 400 m 100000000 400 l S")


def pdf_path_fill(folder):
    """One path of 100,000 segments from corner to corner, filled."""
    return pdf_one_operator(folder, "path.pdf", b"0 0 m " + b"612 792 l 0 792 l 612 0 l 0 0 l " *
                            25000 + b"f")


def pdf_huge_image(folder):
    """An image declared 60,000 x 60,000 pixels, 1 MB of deflated data."""
    import zlib
    data = zlib.compress(b"\x55" * MIB, 9)
    image = (b"<< /Type /XObject /Subtype /Image /Width 60000 /Height 60000 /ColorSpace"
             b" /DeviceGray /BitsPerComponent 1 /Length %d /Filter /FlateDecode >>\nstream\n"
             % len(data) + data + b"\nendstream")
    return pdf_one_operator(folder, "image.pdf", b"q 612 0 0 792 0 0 cm /I Do Q",
                            b"/XObject << /I 5 0 R >>", [image])


def pdf_shading_program(folder):
    """A page-wide shading whose color is a calculator program of 40,000
    operators, run for every pixel; about 1 kB."""
    program = b"{ " + b"dup pop " * 20000 + b"pop }"
    import zlib
    body = zlib.compress(program, 9)
    function = (b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length %d /Filter"
                b" /FlateDecode >>\nstream\n" % len(body) + body + b"\nendstream")
    shading = b"<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Function 5 0 R >>"
    return pdf_one_operator(folder, "shading.pdf", b"q 612 0 0 792 0 0 cm /S sh Q",
                            b"/Shading << /S 6 0 R >>", [function, shading])


def pdf_tiny_tiles(folder):
    """The page filled with a pattern tiled every hundredth of a point."""
    tile = b"0 0 0.5 0.5 re f"
    pattern = (b"<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 0.01"
               b" /YStep 0.01 /Resources << >> /Length %d >>\nstream\n" % len(tile) + tile +
               b"\nendstream")
    return pdf_one_operator(folder, "tiles.pdf", b"/Pattern cs /P scn 0 0 612 792 re f",
                            b"/Pattern << /P 5 0 R >>", [pattern])


def pdf_form_fills(folder, pages=90, levels=4, fan_out=10):
    """`pages` pages sharing one content stream that draws a form of page-size
    fills, each a transparency group drawing the next ten times, four levels
    deep: every page stays under each bound of one page and takes the drawing's
    whole time."""
    kids = b" ".join(b"%d 0 R" % (5 + levels + i) for i in range(pages))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] /Resources 3 0 R >>"
        % (kids, pages),
        b"<< /XObject << /X 5 0 R >> >>",
        b"<< /Length 5 >>\nstream\n/X Do\nendstream",
    ]
    for level in range(levels):
        draws = b" /X Do" * fan_out if level + 1 < levels else b""
        content = b"0.9 g 0 0 612 792 re f" + draws
        resources = (b"/Resources << /XObject << /X %d 0 R >> >> " % (6 + level)
                     if level + 1 < levels else b"")
        objects.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S"
                       b" /Transparency >> %s/Length %d >>\nstream\n%s\nendstream"
                       % (resources, len(content), content))
    for i in range(pages):
        objects.append(b"<</Type/Page/Parent 2 0 R/Contents 4 0 R>>")
    path = os.path.join(folder, "form-fills.pdf")
    with open(path, "wb") as f:
        f.write(pdf_of(objects))
    return recognize(path, max_pages=pages), path


def pdf_light_fills_then_text(folder, fills=200):
    """One page of `fills` light page-size fills, each a transparency group, and
    then one line of text: the text is drawn only once the fills are."""
    import zlib
    content = zlib.compress(b"/G Do " * fills + b"BT /F 24 Tf 72 400 Td (Harbour station opens at"
                            b" nine) Tj ET", 9)
    group = b"0.97 g 0 0 612 792 re f"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F 5 0 R"
        b" >> /XObject << /G 6 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content +
        b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >>"
        b" /Length %d >>\nstream\n%s\nendstream" % (len(group), group),
    ]
    path = os.path.join(folder, "light-fills.pdf")
    with open(path, "wb") as f:
        f.write(pdf_of(objects))
    return recognize(path), path


def gif_frame_bomb(folder):
    """578 bytes whose one frame claims 16000 x 16000 pixels."""
    width = height = 16000
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0x80, 0, 0)  # global table of 2 colours
    data += b"\x00\x00\x00\xff\xff\xff"
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    data += b"\x02"  # LZW minimum code size
    payload = bytes([0x44, 0x01] * 260)  # a clear code and pixels, far too few for the frame
    for i in range(0, len(payload), 255):
        chunk = payload[i:i + 255]
        data += bytes([len(chunk)]) + chunk
    data += b"\x00\x3b"
    path = os.path.join(folder, "bomb.gif")
    with open(path, "wb") as f:
        f.write(data)
    return recognize(path), path


def large_text(folder):
    """4.2 MB of text with a textCharacters that lets all of it through."""
    path = os.path.join(folder, "large.txt")
    with open(path, "wb") as f:
        f.write(("All work and no play makes a long answer. " * 100_000)[:4_200_000].encode())
    return extract(path, "plainText", textCharacters=4_200_000), path


def nul_text(folder):
    """800 kB of NUL bytes: six bytes each once escaped."""
    path = os.path.join(folder, "nuls.txt")
    with open(path, "wb") as f:
        f.write(b"\0" * 800_000)
    return extract(path, "plainText", textCharacters=800_000), path


def unclosed_html(folder):
    """`<p><span>Message N` a thousand times, nothing closed."""
    path = os.path.join(folder, "unclosed.html")
    with open(path, "w") as f:
        f.write("<html><body>" + "".join("<p><span>Message %d\n" % n for n in range(1, 1001)))
    return extract(path, "html"), path


def rtf_endless_groups(folder):
    """RTF: a word, then 4 MB of groups opened and never closed."""
    path = os.path.join(folder, "endless.rtf")
    with open(path, "wb") as f:
        f.write(b"{\\rtf1 kept" + b"{" * 4_000_000 + b"lost")
    return extract(path, "rtf"), path


def rtf_large_text(folder):
    """RTF: 6 MB of words in Unicode escapes and code-page bytes, all let through."""
    path = os.path.join(folder, "large.rtf")
    paragraph = b"{\\pard words \\u8364? caf\\'e9 and more words of a long answer\\par}\n"
    with open(path, "wb") as f:
        f.write(b"{\\rtf1\\ansi " + paragraph * (6_000_000 // len(paragraph)) + b"}")
    return extract(path, "rtf"), path


def rtf_skipped_everything(folder):
    """RTF: a fallback count of two billion, then 4 MB of text it swallows."""
    path = os.path.join(folder, "fallback.rtf")
    with open(path, "wb") as f:
        f.write(b"{\\rtf1 kept\\uc2147483647\\u65 " + b"x" * 4_000_000 + b"}")
    return extract(path, "rtf"), path

# --- Packages whose parts together cost far more than the file ----------------------

CONTAINER = ('<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
             '<rootfiles><rootfile full-path="book.opf" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')
PML = ('xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" '
       'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
       'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"


def book_document(chapters):
    items = "".join('<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml"/>' % (i, i)
                    for i in range(chapters))
    refs = "".join('<itemref idref="c%d"/>' % i for i in range(chapters))
    return ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">'
            "<manifest>%s</manifest><spine>%s</spine></package>" % (items, refs))


def epub_of(path, chapters, write_chapters):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER)
        z.writestr("book.opf", book_document(chapters))
        write_chapters(z)
    return extract(path, "epub"), path


def epub_bzip2_chapters(folder):
    """40 chapters, each a bzip2 entry of 64 MiB of spaces (10 kB)."""
    body = "<html><body><p>" + " " * (64 * MIB - 40) + "</p></body></html>"

    def chapters(z):
        for i in range(40):
            z.writestr("c%d.xhtml" % i, body, zipfile.ZIP_BZIP2, 9)
    return epub_of(os.path.join(folder, "bzip2.epub"), 40, chapters)


def epub_missing_chapters(folder):
    """A spine of 1,000 chapters the package lacks."""
    return epub_of(os.path.join(folder, "missing.epub"), 1000, lambda z: None)


def deck_of(path, slides, write_parts):
    ids = "".join('<p:sldId id="%d" r:id="rId%d"/>' % (256 + i, i + 1) for i in range(slides))
    rels = "".join('<Relationship Id="rId%d" Type="%s/slide" Target="slides/slide%d.xml"/>'
                   % (i + 1, RELS, i + 1) for i in range(slides))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("ppt/presentation.xml",
                   "<p:presentation %s><p:sldIdLst>%s</p:sldIdLst></p:presentation>" % (PML, ids))
        z.writestr("ppt/_rels/presentation.xml.rels",
                   '<Relationships xmlns="%s">%s</Relationships>' % (PACKAGE_RELS, rels))
        write_parts(z)
    return extract(path, "pptx"), path


def pptx_shared_notes(folder):
    """30 slides whose relationships all name one notes page of 64 MiB (bzip2)."""
    text = " " * (64 * MIB - 400) + "x"
    notes = ("<p:notes %s><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>%s</a:t></a:r></a:p>"
             "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>" % (PML, text))

    def parts(z):
        for i in range(1, 31):
            z.writestr("ppt/slides/slide%d.xml" % i,
                       "<p:sld %s><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>s%d</a:t>"
                       "</a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>" % (PML, i))
            z.writestr("ppt/slides/_rels/slide%d.xml.rels" % i,
                       '<Relationships xmlns="%s"><Relationship Id="n" Type="%s/notesSlide" '
                       'Target="../notesSlides/notes.xml"/></Relationships>' % (PACKAGE_RELS, RELS))
        z.writestr("ppt/notesSlides/notes.xml", notes, zipfile.ZIP_BZIP2, 9)
    return deck_of(os.path.join(folder, "notes.pptx"), 30, parts)


def pptx_missing_slides(folder):
    """A slide list of 500 slides the package lacks."""
    return deck_of(os.path.join(folder, "missing.pptx"), 500, lambda z: None)


def pdf_blank_pages_client(folder, pages=95):
    """`pages` blank pages (9 kB) through the client: every page gives no text, so
    each is sent to recognition, all of them within the file's one budget."""
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(pages))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"] * pages
    path = os.path.join(folder, "blank-pages.pdf")
    with open(path, "wb") as f:
        f.write(pdf_of(objects))
    return ["extract", path], path


def drawn(make, languages=None):
    """A picture that PageBudgetBench draws, recognized with its languages (or
    with `languages`)."""
    def request(folder):
        path, _, drawn_languages = make(folder)
        return recognize(path, drawn_languages if languages is None else languages), path
    return request


def page_budget_bench():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import PageBudgetBench
    return PageBudgetBench


def webp_turned(folder):
    """A 10.6 kB page of prose lying on its side."""
    return drawn(page_budget_bench().turned)(folder)


def webp_checker(square):
    def make(folder):
        """A 4096 x 4096 checkerboard of `square`-pixel squares, no language sent."""
        return drawn(page_budget_bench().checker(square), [])(folder)
    return make


def webp_dense_10kB(folder):
    """4096 x 4096 of 4-point print at 300 dpi, two lines repeated (10 kB)."""
    return drawn(page_budget_bench().dense_of(2))(folder)


def nested_request(folder):
    """A 4 MB request line: an ignored key holding arrays nested two million deep."""
    depth = 2_000_000
    line = ('{"id":"%s","operation":"prepare","languages":[],"maxPages":0,"x":%s%s}\n'
            % (REQUEST_ID, "[" * depth, "]" * depth))
    return line, None


FILES = [
    ("xlsx-amplification", xlsx_amplification),
    ("pdf-fan-out", pdf_fan_out),
    ("pdf-fan-out-0.5s", pdf_fan_out_deadline),
    ("pdf-fan-out-ocr", pdf_fan_out_recognized),
    ("webp-checkerboard", webp_checkerboard),
    ("webp-checker-auto", webp_checkerboard_automatic),
    ("webp-checker-8px", webp_checkerboard_8px),
    ("pdf-100-small-pages", pdf_small_print),
    ("pdf-10-shifted-print", pdf_small_print_shifted),
    ("pdf-dashed-line", pdf_dashed_line),
    ("pdf-path-fill", pdf_path_fill),
    ("pdf-huge-image", pdf_huge_image),
    ("pdf-shading-program", pdf_shading_program),
    ("pdf-tiny-tiles", pdf_tiny_tiles),
    ("pdf-90-form-fills", pdf_form_fills),
    ("pdf-light-fills", pdf_light_fills_then_text),
    ("gif-frame-bomb", gif_frame_bomb),
    ("text-4.2MB-answer", large_text),
    ("text-800kB-NULs", nul_text),
    ("html-unclosed", unclosed_html),
    ("rtf-endless-groups", rtf_endless_groups),
    ("rtf-6MB-text", rtf_large_text),
    ("rtf-huge-fallback", rtf_skipped_everything),
    ("request-4MB-nested", nested_request),
    ("epub-bzip2-chapters", epub_bzip2_chapters),
    ("epub-1000-missing", epub_missing_chapters),
    ("pptx-shared-notes", pptx_shared_notes),
    ("pptx-500-missing", pptx_missing_slides),
    ("pdf-95-blank-client", pdf_blank_pages_client),
    ("webp-turned", webp_turned),
    ("webp-checker-24", webp_checker(24)),
    ("webp-checker-32", webp_checker(32)),
    ("webp-checker-64", webp_checker(64)),
    ("webp-dense-10kB", webp_dense_10kB),
]


# --- Running -----------------------------------------------------------------------

def shape(stdout, status, stderr_bytes):
    lines = stdout.split(b"\n")
    if not stdout.endswith(b"\n") or not lines[0]:
        return "no answer (exit %s, %d bytes on stderr)" % (status, stderr_bytes)
    line = lines[0]
    response = json.loads(line)
    parts = ["%d B line" % (len(line) + 1)]
    if "extraction" in response:
        outcome = response["extraction"]
        if "text" in outcome:
            parts.append("text %d chars" % len(outcome["text"]))
        for key in ("failure", "measured"):
            if key in outcome:
                parts.append("%s=%s" % (key, outcome[key]))
        if not outcome:
            parts.append("no text")
    elif "result" in response:
        result = response["result"]
        parts.append("text %d chars, truncated=%s" % (len(result["text"]),
                                                       result["outputTruncated"]))
        for key in ("pageLimitReached", "unreadPages"):
            if result.get(key):
                parts.append("%s=%s" % (key, result[key]))
    elif "error" in response:
        parts.append("error " + next(iter(response["error"])))
    elif response.get("prepared"):
        parts.append("prepared")
    parts.append("exit %s" % status)
    if stderr_bytes:
        parts.append("%d bytes on stderr" % stderr_bytes)
    return ", ".join(parts)


def main():
    args = sys.argv[1:]
    if "--no-build" in args:
        args.remove("--no-build")
    else:
        # The targets it runs, built into ./build (other builds given are taken as they are).
        subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                                     "build.sh"), "QuenlyOCRWorker", "quenly-ocr"], check=True)
    timeout = 120.0
    only = []
    build = "build"
    address_space = None
    cores = "0,1"
    while args:
        arg = args.pop(0)
        if arg == "--timeout":
            timeout = float(args.pop(0))
        elif arg == "--only":
            only.append(args.pop(0))
        elif arg == "--address-space":
            address_space = int(args.pop(0)) * MIB
        elif arg == "--cores":
            cores = args.pop(0)
        else:
            build = arg
    worker = os.path.abspath(os.path.join(build, "QuenlyOCRWorker"))
    client = os.path.abspath(os.path.join(build, "quenly-ocr"))
    print("worker: %s, on cores %s, timeout %.0f s%s" % (
        worker, cores, timeout, ", RLIMIT_AS %d MB" % (address_space // MIB) if address_space else ""))
    print("%-20s %8s %9s %9s %10s  %s" % ("file", "bytes", "seconds", "CPU s", "peak MB",
                                          "answer"))
    with tempfile.TemporaryDirectory(prefix="hostile-") as folder:
        for name, make in FILES:
            if only and name not in only:
                continue
            request, path = make(folder)
            size = os.path.getsize(path) if path else len(request)
            if isinstance(request, list):
                command = ["taskset", "-c", cores, client, "--worker", worker] + request
                elapsed, cpu, peak_kb, out, err, killed, status = run_measured(
                    command, "", timeout, address_space)
                answer = "killed at the timeout" if killed else client_shape(out, err, status)
            else:
                elapsed, cpu, peak_kb, out, err, killed, status = run_measured(
                    ["taskset", "-c", cores, worker], request, timeout, address_space)
                answer = "killed at the timeout" if killed else shape(out, status, len(err))
            print("%-20s %8d %9.2f %9.2f %10.1f  %s" % (name, size, elapsed, cpu, peak_kb / 1024,
                                                      answer),
                  flush=True)


def client_shape(stdout, stderr, status):
    notes = stderr.decode(errors="replace").strip().splitlines()
    return "client: %d B out, exit %s%s" % (len(stdout), status,
                                           "".join("; " + n[:100] for n in notes[-2:]))


def run_measured(command, request, timeout, address_space=None):
    """Runs `command` for one request; the peak RSS is its own (wait4)."""
    import resource

    def limit():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit)
    killed = False
    try:
        out, err = communicate_without_reaping(proc, request.encode(), timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        killed = True
        out, err = b"", b""
    _, wait_status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(wait_status)
    # The worker's processor time with that of the children it waited for.
    cpu = usage.ru_utime + usage.ru_stime
    return time.perf_counter() - start, cpu, usage.ru_maxrss, out, err, killed, proc.returncode


def communicate_without_reaping(proc, data, timeout):
    """Writes `data`, closes stdin and reads both outputs to their end, leaving the
    child for wait4 so that its own resource usage can be read."""
    import selectors
    deadline = time.monotonic() + timeout
    sel = selectors.DefaultSelector()
    view = memoryview(data)
    os.set_blocking(proc.stdin.fileno(), False)
    sel.register(proc.stdin, selectors.EVENT_WRITE)
    sel.register(proc.stdout, selectors.EVENT_READ)
    sel.register(proc.stderr, selectors.EVENT_READ)
    chunks = {proc.stdout: [], proc.stderr: []}
    open_reads = 2
    while open_reads:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise subprocess.TimeoutExpired(proc.args, timeout)
        for key, _ in sel.select(remaining):
            if key.fileobj is proc.stdin:
                try:
                    written = os.write(proc.stdin.fileno(), view[:65536])
                except (BrokenPipeError, BlockingIOError):
                    written = len(view) if not view else 0
                    if not written:
                        sel.unregister(proc.stdin)
                        proc.stdin.close()
                        continue
                view = view[written:]
                if not view:
                    sel.unregister(proc.stdin)
                    proc.stdin.close()
            else:
                block = os.read(key.fileobj.fileno(), 65536)
                if block:
                    chunks[key.fileobj].append(block)
                else:
                    sel.unregister(key.fileobj)
                    open_reads -= 1
    return b"".join(chunks[proc.stdout]), b"".join(chunks[proc.stderr])


if __name__ == "__main__":
    main()
