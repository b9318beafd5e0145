"""Ctrl-C during a long call: SIGINT sent to the process while one of the module's calls works over
the pages of a large document, then the same call again without a signal. Run by
test_interrupt.py in a child process: `interrupt_child.py make PDF` writes the document,
`interrupt_child.py CALL PDF FOLDER [HANDLER]` runs one call and prints one JSON line; HANDLER
"raises" or "quiet" puts a SIGINT handler of the caller's in place of Python's own, one that
raises RuntimeError or one that raises nothing. `interrupt_child.py open PDF` stops the opening of
a document (see run_open); `interrupt_child.py wait CALL KIND FOLDER` a call that waits for data
that never come (see run_wait)."""
import json
import os
import signal
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
from pdfwriter import Pdf  # noqa: E402

PAGES = 1500
# The one-page helpers are called in turn for the first pages only (each call has one worker).
LOOP_PAGES = 400
LINES = 4
SIGNAL_AFTER = 0.5
WORKERS = 2
GEOMETRY = {"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}


def line(page, k):
    return "Page %d line %d of the long document" % (page, k)


def large_pdf(pages=PAGES):
    """`pages` pages, each with a few lines of text and a 4x4 image, after a content stream that
    all of them share: thousands of empty q/Q pairs, so that every page costs the interpreter
    some time without costing memory."""
    pdf = Pdf()
    first = 10
    kids = b" ".join(b"%d 0 R" % (first + 2 * i) for i in range(pages))
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792]"
               b" /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> >>" % (kids, pages))
    pdf.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    pdf.stream(4, b"/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB"
                  b" /BitsPerComponent 8", bytes(range(48)))
    pdf.stream(5, b"/Filter /FlateDecode", zlib.compress(b"q Q\n" * 20000, 9))
    for i in range(pages):
        n = first + 2 * i
        text = b"".join(b"BT /F1 10 Tf 72 %d Td (%s) Tj ET\n" % (700 - 14 * k, line(i, k).encode())
                        for k in range(LINES))
        pdf.obj(n, b"<< /Type /Page /Parent 2 0 R /Contents [5 0 R %d 0 R] >>" % (n + 1))
        pdf.stream(n + 1, b"", text + b"q 20 0 0 20 500 720 cm /Im1 Do Q")
    pdf.finish()
    return bytes(pdf.buf)


# Whole-document calls, and the one-page helpers called for every page in turn.
DOCUMENT_CALLS = ("extract_text", "extract_text_from_path", "extract_pages", "extract_pages_from_path",
                  "extract_pages_with_images", "extract_pages_with_images_from_path", "process_pages")
LOOPS = ("process_page", "_extract_words_for_page_indexed", "_extract_tables_for_page_indexed")


def threads():
    return len(os.listdir("/proc/self/task"))


def page_count(result):
    """Pages a call's result covers."""
    if isinstance(result, str):
        return result.count("\f")
    return len(result)


def calls(kestune, path, folder):
    data = open(path, "rb").read()
    doc = kestune.PDFDocument(data)

    def per_page(helper):
        return lambda: [helper(doc, i, GEOMETRY) for i in range(LOOP_PAGES)]

    def images(call, source):
        # a fresh folder for every run, so that what a run wrote can be counted
        def run():
            run.count += 1
            return call(source, os.path.join(folder, "images%d" % run.count))
        run.count = 0
        return run

    return {
        "extract_text": lambda: kestune.extract_text(data),
        "extract_text_from_path": lambda: kestune.extract_text_from_path(path),
        "extract_pages": lambda: kestune.extract_pages(data),
        "extract_pages_from_path": lambda: kestune.extract_pages_from_path(path),
        "extract_pages_with_images": images(kestune.extract_pages_with_images, data),
        "extract_pages_with_images_from_path": images(kestune.extract_pages_with_images_from_path, path),
        "process_pages": lambda: kestune.process_pages(doc),
        "process_page": lambda: [kestune.process_page(doc, page) for page in doc.get_pages()[:LOOP_PAGES]],
        "_extract_words_for_page_indexed": per_page(kestune._extract_words_for_page_indexed),
        "_extract_tables_for_page_indexed": per_page(kestune._extract_tables_for_page_indexed),
    }


def run(name, path, folder, handler="default"):
    # Two workers whatever the machine: the call takes seconds everywhere.
    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, cpus[:WORKERS])
    import _kestune
    call = calls(_kestune, path, folder)[name]

    report = {}
    sent = threading.Event()

    def handled(signum, frame):
        report["handled_at"] = time.monotonic()
        if handler == "raises":
            raise RuntimeError("stopped by the handler")

    if handler != "default":
        signal.signal(signal.SIGINT, handled)
    else:  # Python's own handler, which raises KeyboardInterrupt (also where SIGINT came ignored)
        signal.signal(signal.SIGINT, signal.default_int_handler)

    def interrupt():
        time.sleep(SIGNAL_AFTER)
        report["threads_at_signal"] = threads()
        report["signal_at"] = time.monotonic()
        sent.set()
        os.kill(os.getpid(), signal.SIGINT)  # to the process, as a terminal's Ctrl-C

    timer = threading.Thread(target=interrupt)
    timer.start()
    report["threads_before"] = threads()
    try:
        report["pages_returned"] = page_count(call())
        report["outcome"] = "returned"
    except (KeyboardInterrupt, RuntimeError) as e:
        report["outcome"] = type(e).__name__
        report["message"] = str(e)
    report["ended_at"] = time.monotonic()
    try:
        sent.wait()
        timer.join()
    except KeyboardInterrupt:  # the call returned before the signal came
        timer.join()
    # join() returns once the timer thread has let go of the interpreter, a moment before the
    # system thread is gone: give it that moment (a worker of ours left behind would stay).
    settle = time.monotonic() + 2.0
    while threads() >= report["threads_before"] and time.monotonic() < settle:
        time.sleep(0.01)
    report["threads_after"] = threads()
    # From the signal to the exception, or to the handler for one that raises nothing.
    report["latency"] = report.get("handled_at" if handler == "quiet" else "ended_at", 1e9) - report["signal_at"]
    if name.startswith("extract_pages_with_images"):
        report["images_written"] = len(os.listdir(os.path.join(folder, "images1")))

    # The same call again, without a signal, gives every page.
    started = time.monotonic()
    result = call()
    report["seconds_afterwards"] = time.monotonic() - started
    report["pages_afterwards"] = page_count(result)
    report["pages_expected"] = LOOP_PAGES if name in LOOPS else PAGES
    if isinstance(result, str):
        report["text_afterwards_complete"] = all(line(i, LINES - 1) in result for i in range(PAGES))
    print(json.dumps(report), flush=True)


def run_open(path):
    """Opens the file once whole, then again with SIGINT sent a fifth of that time in; prints the
    two durations and how the second open ended."""
    import _kestune
    signal.signal(signal.SIGINT, signal.default_int_handler)
    data = open(path, "rb").read()

    def open_once():
        started = time.monotonic()
        try:
            _kestune.PDFDocument(data)
            outcome = "opened"
        except ValueError:
            outcome = "refused"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        return time.monotonic() - started, outcome

    whole, _ = open_once()
    timer = threading.Timer(whole / 5, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    stopped, outcome = open_once()
    timer.join()
    print(whole, stopped, outcome, flush=True)


def run_wait(call, kind, folder):
    """Names to `call` (extract_text_from_path or PDFParser) a pipe whose writer never writes
    (KIND "pipe") or a FIFO that no writer opens ("fifo"), sends SIGINT after SIGNAL_AFTER seconds,
    and prints how the call ended and how long after the signal."""
    import _kestune
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if kind == "pipe":
        read, write = os.pipe()  # the write end stays open: the reader waits for data
        path = "/dev/fd/%d" % read
    else:
        path = os.path.join(folder, "fifo.pdf")
        os.mkfifo(path)  # no writer: open() waits for one
    call = {"extract_text_from_path": _kestune.extract_text_from_path, "PDFParser": _kestune.PDFParser}[call]
    sent = []
    timer = threading.Timer(SIGNAL_AFTER, lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    try:
        call(path)
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    ended = time.monotonic()
    timer.join()
    print(json.dumps({"outcome": outcome, "latency": ended - sent[0]}), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "open":
        run_open(sys.argv[2])
    elif sys.argv[1] == "wait":
        run_wait(*sys.argv[2:])
    elif sys.argv[1] == "make":
        with open(sys.argv[2], "wb") as f:
            f.write(large_pdf())
    else:
        run(*sys.argv[1:])
