"""Stream data as the file holds them: a Length is trusted where the endstream keyword follows it,
a damaged file read through the recovery scan gives what the sound file gives (a header inside
stream data is no object), and hostile files are read or refused in time linear in their size."""
import os
import shutil
import subprocess

import pytest

import _kestune
from helpers import (ROOT, corpus_missing, cpu_growth, cpu_time, find_corpus, fixture_bytes, fixture_path,
                     run_python_child)

CRASHERS = os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers")


def crasher(name):
    with open(os.path.join(CRASHERS, name), "rb") as f:
        return f.read()


def broken_startxref(data):
    """The file with its startxref pointing nowhere: it is read through the recovery scan."""
    at = data.rfind(b"startxref")
    assert at > 0
    return data[:at] + b"startxref\n999999999\n%%EOF\n"


def stream_data_of(doc):
    """Every stream of the document, by object number: its data as stored."""
    out = {}
    for objids in doc.xref_objids:
        for objid in objids:
            if objid in out:
                continue
            try:
                obj = doc.getobj(objid)
            except ValueError:
                continue
            if isinstance(obj, _kestune.PDFStream):
                out[objid] = obj.get_rawdata()
    return out


@pytest.mark.parametrize("name, lines", [
    # Length 10 stops short of the endstream: the data run to it.
    ("lost-content-length-too-small.pdf", ["Hello visible text", "Second line"]),
    # Read through the scan; the data of the content stream hold "3 0 obj << /Type /Page ... >>".
    ("lost-fallback-fake-obj-header-in-stream-data.pdf", ["Hello visible text", "Second line"]),
    # Unfiltered object streams whose members hold the text endstream (a string, a direct stream).
    ("lost-objstm-uncompressed-member-string-endstream.pdf", ["Hello visible text"]),
    ("lost-objstm-uncompressed-member-direct-stream.pdf", ["Hello visible text"]),
])
def test_damaged_streams_keep_their_text(name, lines):
    assert _kestune.extract_text(crasher(name)).split("\n")[:len(lines)] == lines


def mark_words(text):
    """The `Mark` words of each page of a text."""
    return [[w for w in page.split() if w.startswith("Mark")] for page in text.split("\f")[:-1]]


@pytest.mark.parametrize("name", [
    # A short Length, and the data show (endobj) Tj before the endstream that ends the object.
    "length-short-endobj-in-string-content-cut.pdf",
    # A short Length and no endstream: the data end at the object's endobj.
    "length-short-no-endstream-content-cut.pdf",
    # A right Length and a comment line before the keyword; the data show an endstream in a string.
    "true-length-overridden-by-endstream-in-string-comment-before-keyword.pdf",
    # Read through the scan: a short Length and a page object shown in a comment of the data.
    "scan-short-length-endobj-in-data-fake-header-wins.pdf",
    # Read through the scan: the catalog holds the string (a >> stream b).
    "scan-string-with-gt-gt-stream-swallows-objects.pdf",
    # Read through the scan: a header in the data reuses the number of the Length's object.
    "scan-length-ref-number-reused-by-fake-header.pdf",
    # No Length; the data show "(endobj\n7 0 obj)" and later "(<< /Length 5 >> stream)".
    "se-endobj-text-then-gtstream-text-nolength.pdf",
    # A short Length, no endstream, and the data show "(endobj xref)".
    "se-endobj-xref-text-no-endstream-short.pdf",
    # A wrong Length and the data show "(endstream trailers follow)".
    "se-endstream-trailers-word-no-boundary.pdf",
    # Lengths 3 and 10 bytes too long, of content split across two streams in mid-string.
    "se-length-3-too-long-keyword-fragment-in-data.pdf",
    "se-length-10-too-long-endstream-in-data.pdf",
    # Read through the scan: a right Length, then at once the next object's header.
    "scan-length-right-no-endstream-no-endobj-swallows-next.pdf",
    # Read through the scan: eight strings "(x >> stream y)" in the dictionary, a page object after the data.
    "scan-dict-with-8-gtstream-strings-data-headers-win.pdf",
    # A comment between the dictionary and the stream keyword.
    "comment-between-dict-and-stream-keyword.pdf",
    # Lengths 12 and 16 bytes too long, into the object's endobj (LF, and CR CR LF line ends); the
    # data show (endstream endobj) Tj.
    "se-length-12-too-long-lf-lands-in-endobj-endstream-shown.pdf",
    "se-length-16-too-long-crcrlf-lands-in-endobj-endstream-shown.pdf",
    # /Length 134.0, the right length written as a real; the data show a whole object as text.
    "se-length-real-endstream-shown.pdf",
    # The data show a whole object in a string, "(endstream endobj 7 0 obj << /Length 5 >> stream
    # xx)": a Length 2 bytes too long, and a file whose CR LF line ends were made LF.
    "se-length-2-too-long-string-shows-whole-object.pdf",
    "se-crlf-file-made-lf-string-shows-whole-object.pdf",
])
def test_stream_ends_where_a_reader_puts_them(name):
    assert mark_words(_kestune.extract_text(crasher(name))) == [["MarkA1", "MarkA2"], ["MarkB1", "MarkB2"]]


# Reproducers the recovery scan, or an object's lookup at its cross-reference offset, read wrongly,
# with the Mark words of each page.
@pytest.mark.parametrize("name, marks", [
    # No startxref; a Length that ends on the "4" of a later "14 0 obj" made a fake object 4 of
    # the header's tail, and page 1 read empty. The control ends on the header's first byte.
    ("scan-length-ends-inside-later-header-number-makes-fake-object.pdf", [["MarkA1", "MarkA2"]]),
    ("scan-length-ends-at-later-header-control.pdf", [["MarkA1", "MarkA2"]]),
    # An incremental update whose entry for page 1's content is 7 bytes off: the first revision's
    # text (MarkOLD1) was shown.
    ("incr-update-xref-offset-off-stale-revision.pdf", [["MarkA1", "MarkA2"], ["MarkB1", "MarkB2"]]),
    # Broken cross references; whole objects written in a later object's string, or in the data of
    # a stream without a Length: they replaced the real ones.
    ("scan-fake-objects-in-string-replace-real-text-lost.pdf", [["MarkA1", "MarkA2"]]),
    ("scan-fake-objects-in-stream-no-length-replace-real.pdf", [["MarkA1", "MarkA2"]]),
    # A damaged cross-reference stream, and page 1 shows (trailer << /Root 9 0 R >> ...): the
    # document failed with "No /Root object!".
    ("scan-fake-trailer-in-string-replaces-xref-stream-root.pdf", [["MarkA1", "MarkA2"], ["MarkB1", "MarkB2"]]),
    # Page 1's content header written twice, "5 0 obj 40 0 obj << /Length 72 >> stream": object 5
    # read up to the next header held nothing, and the call failed ("PDF object not found: 5").
    # Object 5 reads on past it, as the number 40: page 1 shows nothing. Without a cross-reference
    # table, and with one that lists object 40 too.
    ("scan-doubled-header-before-content-stream-whole-call-fails.pdf", [[], ["MarkGamma"]]),
    ("xref-lists-doubled-header-before-content-whole-call-fails.pdf", [[], ["MarkGamma"]]),
    # The table lists object 9 at the text "9 0 obj" in a string of page 1's dictionary, or of its
    # content stream's: page 1 ended there and was dropped, or the call failed. The string reads
    # on past it.
    ("xref-entry-at-header-text-in-page-string-page1-lost.pdf", [["MarkAlpha", "MarkBeta"], ["MarkGamma"]]),
    ("xref-entry-at-header-text-in-content-dict-string-error.pdf", [["MarkAlpha", "MarkBeta"], ["MarkGamma"]]),
    # Page 1's Length points into page 2's endstream, and its data end in a string never closed:
    # the string shows no later object, and page 1's data end at its own endstream, without
    # page 2's MarkGamma.
    ("se-length-into-next-endstream-unclosed-string-page2-text-on-page1.pdf",
     [["MarkAlpha", "MarkBeta"], ["MarkGamma"]]),
])
def test_objects_where_a_reader_finds_them(name, marks):
    assert mark_words(_kestune.extract_text(crasher(name))) == marks


STREAM_ENDS = fixture_path("stream_ends")
# Cases whose data hold, after their Length, bytes up to the endstream that ends the object (an
# object shown as text): the reader keeps them as data, and the twin has none.
DATA_AFTER_LENGTH = {"length-right-page-shown-after-data", "dictionary-with-gtstream-strings"}


def stream_end_cases():
    for name in sorted(os.listdir(STREAM_ENDS)):
        if name.endswith(".twin.pdf"):
            case = name[:-len(".twin.pdf")]
            for how in ("as-is", "scanned"):
                yield pytest.param(case, how, id=case + "-" + how)


@pytest.mark.parametrize("case, how", list(stream_end_cases()))
def test_stream_end_cases_read_as_their_twins(case, how):
    """One table over every way a stream's data are framed wrongly (tests/fixtures/
    make_stream_end_fixtures.py says each): each file reads as its sound twin, page 1 whole and
    page 2 kept, as it is and through the recovery scan, so that a change for one case cannot
    lose another's words. Of the shapes only the scan meets (`scan-*`), each as it is has a
    sound table (the cross-reference stream of `scan-trailer-*` is damaged, so that it is read
    through the scan both ways); an offset that misses its object (`update-*`) is met only as it
    is, and its scanned reading is the twin's."""
    with open(os.path.join(STREAM_ENDS, case + ".pdf"), "rb") as f:
        data = f.read()
    with open(os.path.join(STREAM_ENDS, case + ".twin.pdf"), "rb") as f:
        twin = f.read()
    if how == "scanned":
        data, twin = broken_startxref(data), broken_startxref(twin)
    text = _kestune.extract_text(data)
    assert mark_words(text) == [["MarkA1", "MarkA2"], ["MarkB1", "MarkB2"]]
    assert text == _kestune.extract_text(twin)
    got = _kestune.PDFDocument(data).getobj(4).get_rawdata()
    want = _kestune.PDFDocument(twin).getobj(4).get_rawdata()
    if case in DATA_AFTER_LENGTH:
        assert got.startswith(want)
    else:
        # A Length one byte too long keeps the line end before endstream.
        assert got.rstrip(b"\r\n") == want


def test_recovery_scan_keeps_every_sample():
    # An 8 x 1 image with a right Length whose last samples are two spaces and a line end.
    samples = b"\x00\x80\xff\x40\xc8  \n"
    for name, scanned in (("lost-fallback-ignores-length-strips-trailing-bytes.pdf", True),
                          ("lost-fallback-ignores-length-strips-trailing-bytes-control-xref.pdf", False)):
        doc = _kestune.PDFDocument(crasher(name))
        assert doc.xref_fallbacks == [scanned]
        assert doc.getobj(6).get_rawdata() == samples


# Real files with many streams, among them the report whose streams lost a byte each when it was read
# through the scan.
CORPUS_FILES = ["format-corpus/govdocs1/379049.pdf", "pdfium/vertical_text.pdf",
                "format-corpus/cabinet/text_only_fontsEmbeddedSubset.pdf", "tabula-java/twotables.pdf"]


REWRITES = {"uncompressed": ["--stream-data=uncompress"], "qdf": ["--qdf"]}


def sound_sources():
    """(file, how it is rewritten first): the fixture as it is and rewritten, the corpus files rewritten
    (as they are, their objects may lie in object streams, which a scan does not list)."""
    fixture = fixture_path("document", "stream_data.pdf")
    yield pytest.param(fixture, None, id="stream_data.pdf-as-is")
    for how in REWRITES:
        yield pytest.param(fixture, how, id="stream_data.pdf-" + how)
    corpus = find_corpus()
    for rel in CORPUS_FILES:
        for how in REWRITES:
            yield pytest.param(os.path.join(corpus, rel), how, id=rel + "-" + how)


@pytest.mark.parametrize("path, rewrite", list(sound_sources()))
def test_damaged_copy_reads_as_the_sound_file(path, rewrite, tmp_path):
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    if rewrite is not None:
        # Uncompressed, so that stream data hold text; qdf gives every stream its Length by reference.
        if shutil.which("qpdf") is None:
            pytest.skip("qpdf not installed")
        out = tmp_path / "sound.pdf"
        run = subprocess.run(["qpdf", *REWRITES[rewrite], "--object-streams=disable", "--decrypt", path, str(out)],
                             capture_output=True)
        assert run.returncode in (0, 3), run.stderr
        path = str(out)
    with open(path, "rb") as f:
        sound = f.read()
    damaged = broken_startxref(sound)
    sound_doc, damaged_doc = _kestune.PDFDocument(sound), _kestune.PDFDocument(damaged)
    assert damaged_doc.xref_fallbacks == [True]
    assert _kestune.extract_text(damaged) == _kestune.extract_text(sound)
    sound_streams = stream_data_of(sound_doc)
    assert sound_streams
    assert stream_data_of(damaged_doc) == sound_streams


def text_mode_transfer(data):
    """The file as a text-mode transfer leaves it: every LF written as CR LF."""
    return data.replace(b"\n", b"\r\n")


def crlf_repaired(sound):
    """A QDF file as a file of CR LF lines whose Lengths are right: every LF written as CR LF, and
    the Length of each stream (QDF writes each as an object of its own, after the stream) counting
    the CR bytes now in its data. The cross-reference table is left as it is (broken)."""
    out = bytearray()
    pos = 0
    for start in iter(lambda: sound.find(b">>\nstream\n", pos), -1):
        data_start = start + len(b">>\nstream\n")
        head = sound.rfind(b" obj\n", 0, start)
        entry = sound.index(b"/Length ", head) + len(b"/Length ")
        number = sound[entry:sound.index(b" 0 R", entry)]
        length_at = sound.index(b"\n%s 0 obj\n" % number, data_start) + len(b"\n%s 0 obj\n" % number)
        length_end = sound.index(b"\n", length_at)
        length = int(sound[length_at:length_end])
        data = sound[data_start:data_start + length]
        out += sound[pos:length_at] + b"%d" % (length + data.count(b"\n"))
        pos = length_end
    out += sound[pos:]
    return text_mode_transfer(bytes(out))


# The transfers a file meets, from the sound file with LF line ends: every LF written as CR LF
# (every Length short, the cross-reference table broken); that again, a file of CR LF lines
# sent as text (CR LF becomes CR CR LF); and the CR LF file repaired, then its CR LF made LF again,
# as dos2unix or a version-control filter leaves it (every Length too long).
TRANSFERS = {
    "lf-as-crlf": text_mode_transfer,
    "crlf-as-crcrlf": lambda data: text_mode_transfer(text_mode_transfer(data)),
    "repaired-crlf-as-lf": lambda data: crlf_repaired(data).replace(b"\r\n", b"\n"),
}


def transfer_sources():
    fixture = fixture_path("document", "syntax_shown.pdf")
    corpus = find_corpus()
    # The fixture as it is (Lengths in place; repaired only once rewritten) and rewritten.
    sources = [(fixture, None, "syntax_shown.pdf"), (fixture, "qdf", "syntax_shown.pdf-qdf")]
    # A manual and a report whose pages show endstream and endobj as text, and a report of 900
    # objects where a Length left too long by the number of its lines once ran on to a later
    # object's endobj.
    # And a page whose text is split in mid-string between two content streams (a line end left
    # in the data of either shows in the text).
    for rel in ["qpdf/deterministic-id-in.pdf", "format-corpus/cabinet/test_fontArialNotEmbedded.pdf",
                "format-corpus/govdocs1/379049.pdf", "qpdf/split-content-stream.pdf"]:
        sources.append((os.path.join(corpus, rel), "uncompressed-qdf", rel))
    for path, rewrite, name in sources:
        for transfer in TRANSFERS:
            if rewrite is None and transfer.startswith("repaired"):
                continue
            yield pytest.param(path, rewrite, transfer, id=name + "-" + transfer)


TRANSFER_REWRITES = {
    "qdf": ["--qdf"],
    "uncompressed-qdf": ["--qdf", "--object-streams=disable", "--stream-data=uncompress", "--decode-level=generalized"],
}


@pytest.mark.parametrize("path, rewrite, transfer", list(transfer_sources()))
def test_text_mode_transfer_keeps_every_word(path, rewrite, transfer, tmp_path):
    """Every Length stops short (or runs long) and the cross-reference table is broken; pages that
    show the keywords as text keep them, and the whole text is the sound file's."""
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    if rewrite is not None and shutil.which("qpdf") is None:
        pytest.skip("qpdf not installed")
    if rewrite is not None:
        out = tmp_path / "sound.pdf"
        run = subprocess.run(["qpdf", *TRANSFER_REWRITES[rewrite], path, str(out)], capture_output=True)
        assert run.returncode in (0, 3), run.stderr
        path = str(out)
    with open(path, "rb") as f:
        sound = f.read()
    text = _kestune.extract_text(sound)
    assert _kestune.extract_text(TRANSFERS[transfer](sound)) == text


def test_attached_pdf_is_data_of_its_stream():
    """The fixture attaches an uncompressed PDF whose own headers name objects 1, 3 and 7 of the
    file, after an endstream keyword; read through the scan, they stay data."""
    doc = _kestune.PDFDocument(broken_startxref(fixture_bytes("document", "stream_data.pdf")))
    assert doc.xref_fallbacks == [True]
    assert doc.getobj(3)["Type"].name == b"Page"
    attached = doc.getobj(7).get_rawdata()
    assert attached.startswith(b"%PDF-1.4") and attached.endswith(b"%%EOF\n")
    assert doc.getobj(9) == len(attached)


# Hostile shapes, each ten times the size of the saved file that showed the fault: a parse that
# grew with the square of the file took minutes on the saved file alone.
def trailers_holding_direct_streams(n):
    head = crasher("slow-fallback-50k-trailers-direct-stream-no-endstream.pdf")
    body = head[:head.index(b"trailer")]
    return body + b"trailer<</A[<<>>stream\n" * n + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"


def prev_chain_of_trailers(n):
    data = crasher("slow-xref-prev-chain-trailers-direct-stream-20k.pdf")
    out = bytearray(data[:data.index(b"starttrailer")])
    prev = data.index(b"xref\n0 6")
    out += b"startxref\n%d\n%%%%EOF\n" % prev  # an ordinary ending: the chain starts below it
    for _ in range(n):
        at = len(out)
        out += b"xref\n0 0\ntrailer\n<< /Prev %d /Z [<<>>stream\n" % prev
        prev = at
    out += b"endstream ] >>\nstartxref\n%d\n%%%%EOF\n" % prev
    return bytes(out)


def headers_in_direct_streams(n):
    data = crasher("slow-objstm-index-fake-headers-in-direct-streams-16000.pdf")
    head = data[:data.index(b"6 0 obj")]
    body = b"6 0 obj\n[<<>>stream\n" + b"".join(b"%d 0 obj [<<>>stream\nendstream <<>>stream\n" % (100 + i)
                                              for i in range(n)) + b"endstream ]\nendobj\n"
    return head + body + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"


@pytest.mark.parametrize("make, n, text", [
    (trailers_holding_direct_streams, 500_000, "Hello visible text"),
    (prev_chain_of_trailers, 200_000, "Hello visible text"),
    # Object 6 is one array of direct streams, read whole from its header: the headers written in
    # their data are none, and the page's contents name an object 99999 the file does not hold.
    (headers_in_direct_streams, 160_000, None),
])
def test_hostile_files_take_time_linear_in_their_size(make, n, text):
    data = make(n)
    with cpu_time() as took:
        try:
            got = _kestune.extract_text(data)
        except ValueError as e:
            got = None
            assert "PDF object not found: 99999" in str(e)
    assert got is None if text is None else got.startswith(text)
    assert took.seconds < 20, "%.1f s for %d bytes" % (took.seconds, len(data))


# Fuzzed files of 16,000 headers, each an array left open whose direct streams hold the next
# headers, a few bytes damaged and every offset missing: read through the scan, each object up to
# the next header the scan found (read on through the later ones up to the next damage, each file
# took 15-20 s to open and over two minutes a call). The page the scan finds names a content
# object the file does not hold, and the call fails on it.
@pytest.mark.parametrize("name, page, missing", [
    ("scan-quadratic-direct-streams-in-open-arrays-mutant-1.pdf", 6, 65),
    ("scan-quadratic-direct-streams-in-open-arrays-mutant-2.pdf", 3, 99999),
])
def test_open_arrays_of_direct_streams_read_each_object_once(name, page, missing):
    data = crasher(name)
    doc = _kestune.PDFDocument(data)
    assert doc.xref_fallbacks == [True]
    assert [p.pageid for p in doc.get_pages()] == [page]
    with pytest.raises(ValueError, match="PDF object not found: 100$"):
        doc.getobj(100)  # "[<<>>stream\nendstream <<>>stream\n" up to the next header
    with pytest.raises(ValueError, match="PDF object not found: %d$" % missing):
        _kestune.extract_text(data)


def objects_at_offsets_off(n, off=5):
    """A file of `n` objects (a page tree of `n` pages) whose table gives every object an offset
    `off` bytes past its header."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}

    def obj(num, body):
        offsets[num] = len(out)
        out.extend(b"%d 0 obj\n%s\nendobj\n" % (num, body))

    kids = b" ".join(b"%d 0 R" % (10 + i) for i in range(n))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n))
    for i in range(n):
        obj(10 + i, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /N %d >>" % i)
    top = 10 + n
    at = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % top
    out += b"".join(b"%010d 00000 n \n" % (offsets[k] + off) if k in offsets else b"0000000000 65535 f \n"
                    for k in range(1, top))
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (top, at)
    return bytes(out)


def test_offsets_that_miss_their_objects_scan_the_file_once():
    # Every offset misses: each object is found among the headers of one scan of the file, and
    # the work grows with the file, not with the file times the misses.
    def read_every_object(n):
        data = objects_at_offsets_off(n)

        def read():
            doc = _kestune.PDFDocument(data)
            assert [doc.getobj(10 + i)["N"] for i in range(n)] == list(range(n))
            assert doc.xref_fallbacks == [False]
        return read

    # Eight times the objects: about eight times the work, where a scan per miss gives 64 times.
    growth = cpu_growth(read_every_object(2_500), read_every_object(20_000), 24)
    assert growth.ratio < 24, growth


def length_references_to_one_array(streams, integers):
    """A damaged file whose streams all take their Length from one object, an array of integers
    (no usable Length): read once however many streams name it."""
    head = crasher("slow-scan-length-refs-to-large-array-1000x100k.pdf")
    head = head[:head.index(b"500 0 obj")]
    body = b"500 0 obj\n[" + b"1 " * integers + b"]\nendobj\n"
    body += b"".join(b"%d 0 obj\n<< /Length 500 0 R >>\nstream\nBT ET\nendstream\nendobj\n" % (1000 + i)
                     for i in range(streams))
    return head + body + b"trailer\n<< /Size %d /Root 1 0 R >>\n%%%%EOF\n" % (1000 + streams)


def test_length_references_read_once():
    # The saved file, then ten and a hundred times its size: a scan that read the Length object
    # once per stream grew with the square (24-30 s for the saved file alone).
    files = {scale: length_references_to_one_array(100 * scale, 10_000 * scale) for scale in (1, 10, 100)}

    def opens(scale):
        assert _kestune.PDFDocument(files[scale]).xref_fallbacks == [True]

    opens(1)
    for data in files.values():
        assert _kestune.extract_text(data).split() == ["MarkA1", "first", "MarkA2", "second"]
    # Ten times the size: ten times the work to open it, where a read per stream gives 100 times.
    growth = cpu_growth(lambda: opens(10), lambda: opens(100), 30)
    assert growth.large < 10, growth
    assert growth.ratio < 30, growth


def test_ctrl_c_stops_a_document_while_it_opens(tmp_path):
    # No catalog anywhere in a damaged file: the open reads every object the scan finds.
    path = tmp_path / "no-catalog.pdf"
    with open(path, "wb") as f:
        f.write(b"%PDF-1.4\n")
        f.write(b"".join(b"%d 0 obj\n<< /Type /Foo /N %d >>\nendobj\n" % (i, i) for i in range(1, 600_001)))
        f.write(b"trailer\n<< /Root 1 0 R >>\n%%EOF\n")
    run = run_python_child(os.path.join(os.path.dirname(__file__), "interrupt_child.py"), "open", path,
                           timeout=300)
    whole, stopped, outcome = run.stdout.split()
    assert outcome == "KeyboardInterrupt"
    # The signal came at a fifth of the whole open; the open ended soon after it.
    assert float(stopped) < float(whole) / 2, run.stdout
