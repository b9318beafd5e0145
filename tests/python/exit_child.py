"""A normal interpreter exit while one of the module's calls runs in a daemon thread: the process
must exit with the script's own status (0) and nothing on stderr, however far the call has got.
Run by test_lifetime.py in child processes: `exit_child.py make PDF` writes a many-page document,
`exit_child.py KIND PDF CPU FOLDER` pins the process to processor CPU (where the daemon thread
and the exit race hardest), starts the call of KIND (text, pages, words, tables, images into a
new folder in FOLDER, or async) in a daemon thread and lets the script end. The kind
async_and_text starts two daemon threads, an asynchronous stream and a text call, and ends the
script once the stream has given its first page, so that the exit meets the stream's loop amid
its steps while the text call keeps the exit waiting."""
import asyncio
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
from pdfwriter import Pdf  # noqa: E402

PAGES = 3000
KINDS = ("text", "pages", "words", "tables", "images", "async", "async_and_text")


def many_pages(pages=PAGES):
    """`pages` small pages sharing their font and one 2x2 image: a line of text, a ruled box
    (so that the table finder has edges) and the image on each."""
    pdf = Pdf()
    first = 10
    kids = b" ".join(b"%d 0 R" % (first + 2 * i) for i in range(pages))
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 200 100]"
               b" /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> >>" % (kids, pages))
    pdf.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    pdf.stream(4, b"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray"
                  b" /BitsPerComponent 8", bytes([0, 85, 170, 255]))
    for i in range(pages):
        n = first + 2 * i
        pdf.obj(n, b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (n + 1))
        pdf.stream(n + 1, b"", b"BT /F1 9 Tf 10 60 Td (page %d) Tj ET 5 5 190 40 re S"
                               b" q 10 0 0 10 180 80 cm /Im1 Do Q" % i)
    pdf.finish()
    return bytes(pdf.buf)


def start(kind, path, folder):
    import _kestune as K

    data = open(path, "rb").read()
    doc = K.PDFDocument(data)

    def per_page(fn):
        boxes = doc.page_mediaboxes()
        for i in range(doc.page_count()):
            fn(doc, i, {"page_bbox": boxes[i], "mediabox": boxes[i]})

    streaming = threading.Event()

    async def stream():
        async for _ in K.extract_pages_async(data):
            streaming.set()

    targets = {
        "text": [lambda: K.extract_text(data)],
        "pages": [lambda: K.extract_pages(data)],
        "words": [lambda: per_page(K._extract_words_for_page_indexed)],
        "tables": [lambda: per_page(K._extract_tables_for_page_indexed)],
        "images": [lambda: K.extract_pages_with_images(data, os.path.join(folder, "images-%d" % os.getpid()))],
        "async": [lambda: asyncio.run(stream())],
        "async_and_text": [lambda: asyncio.run(stream()), lambda: K.extract_text(data)],
    }
    for target in targets[kind]:
        threading.Thread(target=target, daemon=True).start()
    if kind == "async_and_text":
        streaming.wait(timeout=60)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        with open(sys.argv[2], "wb") as f:
            f.write(many_pages())
    else:
        os.sched_setaffinity(0, {int(sys.argv[3])})
        start(sys.argv[1], sys.argv[2], sys.argv[4])
