"""Runs binding calls with the address space capped just above what the process has mapped, and
prints one line per call: its name, the outcome (ok, or the exception's class) and the exception's
text. Run by test_memory.py in a child process: `memory_child.py SCENARIO [ARG...]`."""
import os
import resource
import sys
import zlib

import _kestune

PAGE = os.sysconf("SC_PAGE_SIZE")
HARD = resource.getrlimit(resource.RLIMIT_AS)[1]
MB = 1 << 20


def in_use():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * PAGE


def capped(name, margin, action):
    """Runs `action` with at most `margin` more bytes of address space; reports the outcome."""
    resource.setrlimit(resource.RLIMIT_AS, (in_use() + margin, HARD))
    try:
        result = action()
        outcome, text = "ok", repr(result)[:80]
    except BaseException as e:  # noqa: B902 - every outcome is reported
        outcome, text = type(e).__name__, str(e)
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (HARD, HARD))
    print("%s\t%s\t%s" % (name, outcome, text.replace("\n", " ")), flush=True)


def inflating_page_pdf(decoded_mb):
    """One page whose content stream inflates to `decoded_mb` MiB of spaces."""
    comp = zlib.compressobj(9)
    chunk = b" " * MB
    data = b"".join(comp.compress(chunk) for _ in range(decoded_mb)) + comp.flush()
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for body in (b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>"):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (len(offsets), body)
    offsets.append(len(out))
    out += b"4 0 obj\n<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream\nendobj\n"
    at = len(out)
    out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % at
    return bytes(out)


def copies():
    """Arguments copied into C++: the copy cannot be made."""
    big = bytes(256 * MB)
    capped("stream copy", 64 * MB, lambda: _kestune.PDFStream({}, big))
    mutable = bytearray(big)
    capped("decode_text copy", 64 * MB, lambda: _kestune.decode_text(mutable))


def engine():
    """A page whose content needs more memory than is left, on the engine's worker thread."""
    data = inflating_page_pdf(384)
    capped("extract_text", 256 * MB, lambda: _kestune.extract_text(data))
    capped("extract_pages", 256 * MB, lambda: _kestune.extract_pages(data))


def attrs(path):
    """Page attributes holding a large array, at ever larger margins."""
    for margin in (0, 64 * 1024, MB, 2 * MB, 16 * MB, 64 * MB):
        page = _kestune.PDFDocument.from_path(path).get_page(0)
        capped("attrs %d" % margin, margin, lambda: len(page.attrs["Wide"]))


def text_at(path, margin):
    """Whole-document text as the first engine call of the process (no thread stack or malloc
    arena to reuse yet)."""
    data = open(path, "rb").read()
    capped("text %d" % margin, margin, lambda: len(_kestune.extract_text(data)))


if __name__ == "__main__":
    scenario, args = sys.argv[1], sys.argv[2:]
    if scenario == "text_at":
        text_at(args[0], int(args[1]))
    else:
        globals()[scenario](*args)
