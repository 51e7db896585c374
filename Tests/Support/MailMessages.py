#!/usr/bin/env python3
"""Writes e-mail messages as Python's email package writes them, for the tests
and benchmarks of the eml kind.

    MailMessages.py OUT_DIR SAMPLES_DIR

Each message lands in OUT_DIR under the name listed below; attachments are the
files of SAMPLES_DIR (the repository's samples) and a small DOCX written here.
"""

import io
import sys
import zipfile
from email.message import EmailMessage
from email.utils import format_datetime
from datetime import datetime, timezone
from pathlib import Path

DATE = format_datetime(datetime(2026, 3, 14, 9, 26, 53, tzinfo=timezone.utc))


def docx(paragraphs):
    """A minimal word-processing package holding `paragraphs`."""
    body = "".join(f"<w:p><w:r><w:t>{p}</w:t></w:r></w:p>" for p in paragraphs)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"><Override PartName="/word/document.xml" '
                   'ContentType="application/vnd.openxmlformats-officedocument.'
                   'wordprocessingml.document.main+xml"/></Types>')
        z.writestr("word/document.xml",
                   '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats'
                   f'.org/wordprocessingml/2006/main"><w:body>{body}</w:body></w:document>')
    return buffer.getvalue()


def message(subject, sender="Zoë Ångström <zoe@example.org>",
            to="Bob Lee <bob@example.org>, carol@example.org", cc=None):
    m = EmailMessage()
    m["From"] = sender
    m["To"] = to
    if cc:
        m["Cc"] = cc
    m["Subject"] = subject
    m["Date"] = DATE
    return m


def write_all(out, samples):
    out.mkdir(parents=True, exist_ok=True)
    written = {}

    # UTF-8 text, headers with encoded words (Python encodes the non-ASCII ones).
    m = message("Café meeting on Thursday", cc="Dana Øster <dana@example.org>")
    m.set_content("Dear Bob,\n\nthe café opens at nine.\nBring the naïve drafts.\n\nZoë\n")
    written["plain.eml"] = m

    # Plain text and HTML alternatives: the plain one is the body.
    m = message("Garden party")
    m.set_content("Plain version: tulips and roses.\n")
    m.add_alternative("<html><body><p>HTML version: <b>tulips</b> only.</p></body></html>",
                      subtype="html")
    written["alternative.eml"] = m

    # HTML alone.
    m = message("Newsletter")
    m.set_content("<html><head><title>skip</title><style>p{}</style></head><body>"
                  "<h1>Spring news</h1><p>Seeds &amp; bulbs arrived.</p></body></html>",
                  subtype="html")
    written["html.eml"] = m

    # Declared legacy charsets, in both transfer encodings.
    m = message("Fête à Noël")
    m.set_content("Crème brûlée et pâté pour la fête.\n", charset="iso-8859-1",
                  cte="quoted-printable")
    written["latin1.eml"] = m
    m = message("Привет из Москвы", sender="Иван <ivan@example.org>")
    m.set_content("Добрый день, коллеги.\n", charset="koi8-r", cte="base64")
    written["koi8r.eml"] = m

    # Every attachment kind the worker reads, a picture, and a file name that
    # needs encoding.
    m = message("Documents for the trip")
    m.set_content("The files are attached.\n")
    types = {
        "meeting-notes.pdf": ("application", "pdf"),
        "book-club.odt": ("application", "vnd.oasis.opendocument.text"),
        "budget.xlsx": ("application",
                        "vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        "garden-plan.pptx": ("application",
                             "vnd.openxmlformats-officedocument.presentationml.presentation"),
        "concert.odp": ("application", "vnd.oasis.opendocument.presentation"),
        "porto-guide.epub": ("application", "epub+zip"),
        "thank-you-letter.rtf": ("application", "rtf"),
        "recipe.html": ("text", "html"),
        "shopping.txt": ("text", "plain"),
        "receipt.jpg": ("image", "jpeg"),
    }
    for name, (maintype, subtype) in types.items():
        data = (samples / name).read_bytes()
        if maintype == "text":
            m.add_attachment(data.decode("utf-8"), subtype=subtype, filename=name)
        else:
            m.add_attachment(data, maintype=maintype, subtype=subtype, filename=name)
    m.add_attachment(docx(["Résumé of the trip", "Day one: Porto"]), maintype="application",
                     subtype="octet-stream", filename="résumé.docx")
    written["attachments.eml"] = m

    # A message forwarded as an attachment, and one sent as a file.
    inner = message("Original question", sender="Eve <eve@example.org>")
    inner.set_content("Is the boat leaving at ten?\n")
    m = message("Fwd: Original question")
    m.set_content("See below.\n")
    m.add_attachment(inner)
    m.add_attachment(bytes(inner), maintype="application", subtype="octet-stream",
                     filename="question.eml")
    written["forwarded.eml"] = m

    for name, m in written.items():
        (out / name).write_bytes(bytes(m))


if __name__ == "__main__":
    write_all(Path(sys.argv[1]), Path(sys.argv[2]))
