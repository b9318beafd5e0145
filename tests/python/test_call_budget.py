"""Pages that share one content stream or form inflating to hundreds of MiB (the saved crashers of
tests/fuzz/corpus/crashers): one extraction call decodes the shared stream once, and all its
pages draw their content from one budget in proportion to the file's size, at least 2 GiB; past
it the call is refused with an error that names the limit. Each call runs in a child process
whose address space is capped at 4 GiB. A stream that fails past a limit only its page sets is
remembered by its document: later calls on that document refuse it as before, without decoding it
again. A stream small enough to share (16 MiB decoded) counts against a call's content once, so
that long documents whose pages draw one template form read whole. A call that fails reports the
first failing page in page order, with the same error in every run."""
import asyncio
import io
import os
import subprocess
import sys
import textwrap

import pytest

import _kestune
from helpers import ROOT, cpu_time, fixture_bytes, fixture_path

CRASHERS = os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers")
LIMIT = "decode error: pages of this call exceed the limit of 2147483648 bytes of decoded content"

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="address-space caps as on Linux")

CHILD = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    import _kestune
    LETTER = {"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}
    calls = {
        "text": lambda data: _kestune.extract_text(data),
        "pages": lambda data: _kestune.extract_pages(data),
        # One page per call: each call decodes the shared stream for its own page.
        "tables": lambda data: _kestune._extract_tables_for_page_indexed(_kestune.PDFDocument(data), 1, LETTER),
    }
    for path, call in zip(sys.argv[1::2], sys.argv[2::2]):
        with open(path, "rb") as f:
            data = f.read()
        try:
            outcome = "ok %r" % (calls[call](data),)
        except Exception as e:
            outcome = "%s %s" % (type(e).__name__, e)
        print(call, outcome, flush=True)
""")

CASES = [
    ("amp-256-pages-share-500mib-content.pdf", "text", "ValueError Failed to extract text: " + LIMIT),
    ("amp-64-pages-share-500mib-content.pdf", "pages", "ValueError Failed to extract pages: " + LIMIT),
    ("amp-64-pages-share-400mib-form.pdf", "tables", "ok []"),
]


def test_calls_over_pages_sharing_an_inflating_stream_are_read_or_refused_under_a_memory_cap():
    args = []
    for name, call, _ in CASES:
        args += [os.path.join(CRASHERS, name), call]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", CHILD] + args, capture_output=True, text=True, timeout=600, env=env)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.splitlines() == ["%s %s" % (call, outcome) for _, call, outcome in CASES]


PAST_DECODERS = "decode error: decoded data exceed the limit of 536870912 bytes"


def test_a_stream_no_call_can_decode_is_refused_at_once_by_later_calls_on_its_document():
    # Pages 0 to 2 share a content stream that inflates past the decoders' limit; page 3 draws a
    # form that does; page 4 reads.
    doc = _kestune.PDFDocument(fixture_bytes("python", "shared_undecodable.pdf"))
    frame = {"page_bbox": (0, 0, 200, 200), "mediabox": (0, 0, 200, 200)}

    def tags(i):
        _kestune.TagExtractor(None, io.BytesIO())._process_page(doc, doc.get_page(i))

    calls = [
        ("words", "Failed to extract words", lambda i: _kestune._extract_words_for_page_indexed(doc, i, frame)),
        ("tables", "Failed to extract tables", lambda i: _kestune._extract_tables_for_page_indexed(doc, i, frame)),
        ("page", "Failed to process page", lambda i: _kestune.process_page(doc, doc.get_page(i))),
        ("page with layout", "Failed to process page",
         lambda i: _kestune.process_page(doc, doc.get_page(i), _kestune.LAParams())),
        ("tags", "Failed to process page", tags),
    ]

    def refusal(call, i):
        with cpu_time() as took:
            with pytest.raises(ValueError) as e:
                call(i)
        return str(e.value), took.seconds

    # The first call on each stream decodes it up to the limit and is refused, as ever.
    for page in (0, 3):
        assert refusal(calls[0][2], page)[0] == "Failed to extract words: " + PAST_DECODERS
    # Every later call on a page that uses either stream is refused with the same error at once.
    for name, prefix, call in calls:
        for page in (0, 1, 2, 3):
            text, seconds = refusal(call, page)
            assert text == prefix + ": " + PAST_DECODERS, (name, page)
            assert seconds < 0.5, (name, page, seconds)
    # A call over every page refuses them as before: the first refused page in page order, with
    # its own error (the budget of the call refuses a page only for what the pages before it drew).
    text, seconds = refusal(lambda i: _kestune.process_pages(doc), None)
    assert text == "Failed to process pages: " + PAST_DECODERS
    assert seconds < 0.5
    # The page that uses neither still reads.
    assert [w["text"] for w in _kestune._extract_words_for_page_indexed(doc, 4, frame)] == ["Also"]
    # A call that opens the document afresh has nothing remembered, and is refused as ever.
    data = fixture_bytes("python", "shared_undecodable.pdf")
    assert refusal(lambda i: _kestune.extract_text(data, page_numbers=[i]), 1)[0] == (
        "Failed to extract text: " + PAST_DECODERS)


def test_every_whole_document_call_reads_pages_that_share_a_template_form(tmp_path):
    # 260 pages draw one form that decodes to 8 MiB: 2.03 GiB of runs, past the call's content
    # budget of 2 GiB were the form counted on every page. Shared, it counts once.
    path = fixture_path("calls", "shared_template.pdf")
    data = fixture_bytes("calls", "shared_template.pdf")
    marks = ["Page%d" % i for i in range(260)]

    def page_marks(pages):
        return [[t for t in page_text(p).split() if t.startswith("Page")] for p in pages]

    def page_text(page):
        out = []

        def walk(item):
            if hasattr(item, "get_text") and type(item).__name__ == "LTTextLineHorizontal":
                out.append(item.get_text())
                return
            for child in getattr(item, "_objs", None) or (list(item) if hasattr(item, "__iter__") else []):
                walk(child)

        walk(page)
        return " ".join(out)

    def text_marks(text):
        return [t for t in text.split() if t.startswith("Page")]

    async def async_pages():
        return [p async for p in _kestune.extract_pages_async(data)]

    def converted():
        out = io.BytesIO()
        conv = _kestune.TextConverter(None, out)
        for page in _kestune.extract_pages(data):
            conv._receive_layout(page)
        conv.close()
        return out.getvalue().decode("utf-8")

    calls = [
        ("extract_text", lambda: text_marks(_kestune.extract_text(data))),
        ("extract_text_from_path", lambda: text_marks(_kestune.extract_text_from_path(path))),
        ("extract_pages", lambda: [m for p in page_marks(_kestune.extract_pages(data)) for m in p]),
        ("extract_pages_from_path", lambda: len(_kestune.extract_pages_from_path(path))),
        ("process_pages", lambda: len(_kestune.process_pages(_kestune.PDFDocument(data), _kestune.LAParams()))),
        ("extract_pages_async", lambda: len(asyncio.run(async_pages()))),
        ("extract_pages_with_images", lambda: len(_kestune.extract_pages_with_images(data, str(tmp_path)))),
        ("converter", lambda: text_marks(converted())),
    ]
    for name, call in calls:
        got = call()
        assert got == (marks if isinstance(got, list) else 260), name


def test_a_failing_call_reports_the_first_failing_page_in_page_order_in_every_run():
    # Pages 0 to 2 share a stream past the decoders' limit, page 3 a form that is; page 4 reads.
    # Whatever the workers did first, page 0's own error is the call's, and on one document the
    # stream is refused at once after the first call.
    data = fixture_bytes("python", "shared_undecodable.pdf")
    expected = "decode error: decoded data exceed the limit of 536870912 bytes"

    def outcome(call):
        try:
            call()
        except ValueError as e:
            return str(e).split(": ", 1)[1]
        return "read"

    async def stream_all(d):
        return [p async for p in _kestune.extract_pages_async(d)]

    doc = _kestune.PDFDocument(data)
    for _ in range(20):
        assert outcome(lambda: _kestune.process_pages(doc)) == expected
    # Fresh documents (the first call above was one too): every call decodes again, and still
    # reports page 0.
    for call in (lambda: _kestune.extract_text(data), lambda: asyncio.run(stream_all(data))):
        assert outcome(call) == expected
