"""One use of extract_pages_async, then a normal interpreter exit, for test_async.py to run in a
child process: the exit must end with status 0 whatever the stream was doing (finished, abandoned
mid-way with pages in flight, a step running while its loop closed or its task was cancelled, many
streams, a daemon thread still iterating, or iterating on after the exit closed its stream). Usage: async_exit_child.py SCENARIO FILE.pdf"""
import atexit
import sys

SCENARIO, PATH = sys.argv[1], sys.argv[2]


def late_stream():
    """Run by atexit after the module's own exit hook (hooks run last registered first): the
    stream still opens, its steps are refused."""
    import asyncio
    import _kestune
    stream = _kestune.extract_pages_async(DATA)

    async def step():
        try:
            await stream.__anext__()
        except ValueError as e:
            print(e, flush=True)

    asyncio.run(step())


def resume_the_daemon():
    """Run by atexit after the module's own exit hook: lets the daemon thread's loop go on, and
    waits a while for its iteration to end."""
    EXIT_BEGAN.set()
    ENDED.wait(timeout=20)


if SCENARIO == "after_exit_hook":
    atexit.register(late_stream)  # before the import, so it runs after the module's hook
elif SCENARIO == "page_on_its_way":
    atexit.register(resume_the_daemon)

import asyncio  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

import _kestune  # noqa: E402

with open(PATH, "rb") as f:
    DATA = f.read()
KEEP = []
EXIT_BEGAN = threading.Event()
ENDED = threading.Event()


async def to_the_end():
    n = 0
    async for _page in _kestune.extract_pages_async(DATA):
        n += 1
    print("pages", n, flush=True)


async def abandoned():
    stream = _kestune.extract_pages_async(DATA)
    await stream.__anext__()
    stream.__anext__()  # a step in flight, never awaited
    KEEP.append(stream)  # alive at exit, never closed, its workers ahead of the consumer


async def in_a_cycle():
    stream = _kestune.extract_pages_async(DATA)
    await stream.__anext__()
    cycle = [stream]
    cycle.append(cycle)  # freed only by the collector, if at all before the exit


async def loop_closes():
    stream = _kestune.extract_pages_async(DATA)
    KEEP.append(stream)
    stream.__anext__()  # the loop closes with this step in flight


async def cancelled():
    stream = _kestune.extract_pages_async(DATA)
    for _ in range(5):
        try:
            await asyncio.wait_for(stream.__anext__(), timeout=0)
        except asyncio.TimeoutError:
            pass


async def many():
    streams = [_kestune.extract_pages_async(DATA) for _ in range(40)]

    async def drain(stream):
        return [page async for page in stream]

    await asyncio.gather(*(drain(s) for s in streams[:20]))
    for s in streams[20:]:
        s.__anext__()
    KEEP.extend(streams[20:])


def daemon():
    """A daemon thread amid a stream (its steps and the freeing of its object) when the main
    thread exits."""
    started = threading.Event()

    async def slowly():
        async for _page in _kestune.extract_pages_async(DATA):
            started.set()
            await asyncio.sleep(0.001)
        threading.Event().wait()

    threading.Thread(target=lambda: asyncio.run(slowly()), daemon=True).start()
    started.wait()


def page_on_its_way():
    """A daemon thread's loop is held up while its next page is on its way (the step done, its page
    queued on the loop), and goes on only once the module's exit hook has closed the stream and
    stopped the blocking pool: it takes that page, and the next step ends the iteration, so the
    thread's coroutine returns instead of dying of an exception."""
    stepped = threading.Event()

    async def consume():
        pages = 0
        stream = _kestune.extract_pages_async(DATA)
        await stream.__anext__()
        pages += 1
        step = stream.__anext__()
        stepped.set()
        EXIT_BEGAN.wait()  # holds the loop: the page's delivery waits in its queue
        await step
        pages += 1
        async for _page in stream:
            pages += 1
        print("pages", pages, flush=True)
        ENDED.set()

    threading.Thread(target=lambda: asyncio.run(consume()), daemon=True).start()
    stepped.wait()
    time.sleep(0.5)  # the step takes a page the workers made long ago


if SCENARIO == "daemon_thread":
    daemon()
elif SCENARIO == "page_on_its_way":
    page_on_its_way()
elif SCENARIO == "after_exit_hook":
    asyncio.run(to_the_end())
else:
    asyncio.run(globals()[SCENARIO]())
