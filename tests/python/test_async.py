"""extract_pages_async: page layouts with `async for`, each step computed on the blocking pool and
delivered to the running event loop; errors, closing, cancellation and dropping a stream mid-way."""
import asyncio
import gc
import inspect
import os
import shutil
import subprocess
import sys
import threading

import pytest

import _kestune
from helpers import fixture_bytes

def make_pdf(n_pages, broken=()):
    """A PDF of `n_pages` pages each showing "Page {i}"; pages in `broken` name a missing content
    object, so interpreting them fails with "PDF object not found: 9999"."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for i in range(n_pages):
        page_num, content_num = 10 + 2 * i, 11 + 2 * i
        contents = b"9999 0 R" if i in broken else b"%d 0 R" % content_num
        objects[page_num] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] "
                             b"/Resources << /Font << /F1 3 0 R >> >> /Contents " + contents + b" >>")
        text = b"BT /F1 12 Tf 20 50 Td (Page %d) Tj ET" % i
        objects[content_num] = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
        kids.append(b"%d 0 R" % page_num)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % n_pages
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[num]) if num in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def page_text(page):
    return "".join(item.get_text() for item in page if hasattr(item, "get_text")).strip()


async def collect(stream):
    return [page async for page in stream]


def test_signature_registration_and_hidden_class():
    fn = _kestune.extract_pages_async
    assert str(inspect.signature(fn)) == \
        "(data, password='', page_numbers=None, maxpages=0, caching=True, laparams=None)"
    names = list(vars(_kestune))
    assert names.index("extract_pages_async") < names.index("extract_text")
    assert not hasattr(_kestune, "AsyncPageStream")
    stream = fn(make_pdf(1))
    assert type(stream).__name__ == "AsyncPageStream"
    assert stream.__aiter__() is stream


@pytest.mark.asyncio
async def test_pages_in_order():
    pages = await collect(_kestune.extract_pages_async(make_pdf(3)))
    assert all(isinstance(p, _kestune.LTPage) for p in pages)
    assert [p.pageid for p in pages] == [1, 2, 3]
    assert [page_text(p) for p in pages] == ["Page 0", "Page 1", "Page 2"]


@pytest.mark.asyncio
async def test_same_pages_as_the_synchronous_function():
    data = fixture_bytes("layout", "sample.pdf")
    sync = [page_text(p) for p in _kestune.extract_pages(data)]
    assert [page_text(p) for p in await collect(_kestune.extract_pages_async(data))] == sync


@pytest.mark.asyncio
@pytest.mark.parametrize("page_numbers,maxpages,expected", [
    ([], 0, []),
    ([2, 0, 0], 0, [1, 3]),
    (None, 2, [1, 2]),
])
async def test_page_selection(page_numbers, maxpages, expected):
    stream = _kestune.extract_pages_async(make_pdf(4), page_numbers=page_numbers, maxpages=maxpages)
    assert [p.pageid for p in await collect(stream)] == expected


@pytest.mark.asyncio
async def test_more_pages_than_the_channel_holds():
    pages = await collect(_kestune.extract_pages_async(make_pdf(130)))
    assert [page_text(p) for p in pages] == ["Page %d" % i for i in range(130)]


@pytest.mark.asyncio
async def test_a_failing_page_raises_once_then_the_stream_ends():
    stream = _kestune.extract_pages_async(make_pdf(3, broken={1}))
    first = await stream.__anext__()
    assert page_text(first) == "Page 0"
    with pytest.raises(ValueError, match=r"^Failed to extract pages: PDF object not found: 9999$"):
        await stream.__anext__()
    for _ in range(2):
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()


@pytest.mark.asyncio
async def test_aclose_mid_way_and_twice():
    stream = _kestune.extract_pages_async(make_pdf(80))
    assert (await stream.__anext__()).pageid == 1
    assert await stream.aclose() is None
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()
    assert await stream.aclose() is None


@pytest.mark.asyncio
async def test_many_streams_at_once():
    data = make_pdf(60)
    results = await asyncio.gather(*(collect(_kestune.extract_pages_async(data)) for _ in range(12)))
    for pages in results:
        assert [p.pageid for p in pages] == list(range(1, 61))


@pytest.mark.asyncio
async def test_concurrent_steps_of_one_stream_get_different_pages():
    stream = _kestune.extract_pages_async(make_pdf(10))
    pages = await asyncio.gather(*(stream.__anext__() for _ in range(10)))
    assert sorted(p.pageid for p in pages) == list(range(1, 11))
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()


@pytest.mark.asyncio
async def test_a_cancelled_step_keeps_its_page():
    """Steps cancelled by a timeout lose nothing: every page still arrives, once, in order."""
    stream = _kestune.extract_pages_async(make_pdf(40))
    got = []
    cancelled = 0
    attempts = 0
    while True:
        attempts += 1
        try:
            # A zero timeout cancels the step unless its page is already there.
            page = await asyncio.wait_for(stream.__anext__(), timeout=0 if attempts % 2 else 30)
        except asyncio.TimeoutError:
            cancelled += 1
            continue
        except StopAsyncIteration:
            break
        got.append(page_text(page))
    assert got == ["Page %d" % i for i in range(40)]
    assert cancelled > 0


@pytest.mark.asyncio
async def test_dropping_a_stream_while_a_step_runs():
    stream = _kestune.extract_pages_async(bytes(make_pdf(200)))
    pending = stream.__anext__()
    del stream
    gc.collect()
    # The step in flight ends with a page or the end of the stream; nothing hangs.
    try:
        page = await asyncio.wait_for(pending, timeout=30)
        assert page.pageid == 1
    except StopAsyncIteration:
        pass


@pytest.mark.asyncio
async def test_dropping_streams_does_not_block_other_loop_work():
    ticks = 0

    async def ticker():
        nonlocal ticks
        while True:
            ticks += 1
            await asyncio.sleep(0.001)

    task = asyncio.ensure_future(ticker())
    for _ in range(10):
        stream = _kestune.extract_pages_async(make_pdf(120))
        await stream.__anext__()
        del stream
    await asyncio.sleep(0.01)
    task.cancel()
    assert ticks > 0


def test_without_a_running_loop_no_work_starts():
    stream = _kestune.extract_pages_async(make_pdf(2))
    with pytest.raises(RuntimeError):
        stream.__anext__()
    with pytest.raises(RuntimeError):
        stream.aclose()


def test_streams_on_threads_with_their_own_loops():
    data = make_pdf(30)
    results = []

    def work():
        results.append([p.pageid for p in asyncio.run(collect(_kestune.extract_pages_async(data)))])

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [list(range(1, 31))] * 6


@pytest.mark.parametrize("kwargs,exc,message", [
    ({"page_numbers": "01"}, TypeError, "argument 'page_numbers'"),
    ({"maxpages": -1}, OverflowError, ""),
    ({"caching": 1}, TypeError, "argument 'caching'"),
    ({"password": b"x"}, TypeError, "argument 'password'"),
    ({"laparams": {}}, TypeError, "argument 'laparams'"),
])
def test_argument_errors(kwargs, exc, message):
    with pytest.raises(exc) as info:
        _kestune.extract_pages_async(make_pdf(1), **kwargs)
    assert message in str(info.value)


def test_bad_layout_parameters_come_before_opening():
    params = _kestune.LAParams()
    params.boxes_flow = 2.0
    with pytest.raises(ValueError, match="boxes_flow should be None, or a number between -1 and \\+1"):
        _kestune.extract_pages_async(b"not a pdf", laparams=params)


@pytest.mark.parametrize("data,exc,message", [
    (42, TypeError, "data must be a bytes-like object"),
    (b"not a pdf", ValueError, "Failed to parse PDF"),
])
def test_opening_errors(data, exc, message):
    with pytest.raises(exc, match=message):
        _kestune.extract_pages_async(data)


def test_steps_left_behind_by_a_closed_loop():
    """Steps started on loops that close: a page delivered to a future nobody awaits is gone (as a
    dropped result is), one whose loop closed before it arrived goes to the next step; either way
    the stream goes on, on another loop, in order and without waiting for ever."""
    stream = _kestune.extract_pages_async(make_pdf(5))

    async def start_and_leave():
        stream.__anext__()  # never awaited: the loop closes with the step in flight or queued

    for _ in range(3):
        asyncio.run(start_and_leave())
    rest = [p.pageid for p in asyncio.run(collect(stream))]
    assert len(rest) >= 2 and rest == list(range(rest[0], 6))


EXIT_CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "async_exit_child.py")


def run_exit_child(scenario, path):
    """Runs the scenario in a child on one processor (where a thread racing the exit loses most
    often); its exit status and output."""
    pin = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] if shutil.which("taskset") else []
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run(pin + [sys.executable, EXIT_CHILD, scenario, str(path)], capture_output=True, text=True,
                         timeout=120, env=env)
    return run.returncode, run.stdout, run.stderr[-2000:]


def test_exit_after_a_finished_stream(tmp_path):
    """A stream iterated to its end under asyncio.run, then a normal exit: the blocking thread that
    delivered the end once raced the interpreter's finalization and crashed it."""
    path = tmp_path / "one.pdf"
    path.write_bytes(make_pdf(1))
    for _ in range(20):
        rc, out, err = run_exit_child("to_the_end", path)
        assert (rc, out) == (0, "pages 1\n"), err


@pytest.mark.parametrize("scenario", ["abandoned", "in_a_cycle", "loop_closes", "cancelled", "many",
                                      "daemon_thread"])
def test_exit_with_streams_left_open(tmp_path, scenario):
    path = tmp_path / "long.pdf"
    path.write_bytes(make_pdf(200))
    for _ in range(4):
        rc, _out, err = run_exit_child(scenario, path)
        assert rc == 0, err


def test_stream_closed_by_the_exit_ends_quietly(tmp_path):
    """A daemon thread's loop that goes on after the exit hook closed its stream and stopped the
    blocking pool: it receives the page already on its way, then the iteration ends
    (StopAsyncIteration) as after aclose(). Its next step once raised ValueError "page stream task
    failed: the interpreter is exiting", which the thread printed as a traceback."""
    path = tmp_path / "long.pdf"
    path.write_bytes(make_pdf(200))
    for _ in range(3):
        assert run_exit_child("page_on_its_way", path) == (0, "pages 2\n", "")


def test_steps_started_after_the_exit_hook_are_refused(tmp_path):
    path = tmp_path / "two.pdf"
    path.write_bytes(make_pdf(2))
    rc, out, err = run_exit_child("after_exit_hook", path)
    assert (rc, out) == (0, "pages 2\npage stream task failed: the interpreter is exiting\n"), err
