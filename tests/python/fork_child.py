"""The module in a child made by fork(), as a pre-forking server or multiprocessing's fork start
method makes one: the child inherits the parent's threads' state but none of its threads, and must
still run streams, text and pages, and exit. Run by test_lifetime.py in a child process (with a
timeout: the fault this guards against is a child that waits for ever):
`fork_child.py SCENARIO PDF` prints what the forked child got, then "child exit N".

Scenarios: "after_stream" (one stream run to its end before the fork), "call_in_flight" (a daemon
thread's extract_text working in the parent while it forks, the child exiting through the
interpreter's exit), "stream_open" (a stream the parent left half-way, with steps in flight),
"multiprocessing" (a pool of the fork start method, after a stream in the parent)."""
import asyncio
import multiprocessing
import os
import sys
import threading
import time

import _kestune as K

SCENARIO, PATH = sys.argv[1], sys.argv[2]
with open(PATH, "rb") as f:
    DATA = f.read()
CHILD_TIMEOUT = 60


async def count_pages(stream=None):
    n = 0
    async for _ in (stream if stream is not None else K.extract_pages_async(DATA, maxpages=20)):
        n += 1
    return n


def work_in_child():
    """What the forked child does: a new stream, text and pages."""
    print("stream", asyncio.run(count_pages()), flush=True)
    print("text", K.extract_text(DATA, maxpages=20).count("\f"), flush=True)
    print("pages", len(K.extract_pages(DATA, maxpages=20)), flush=True)


def fork_and_wait(in_child):
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        try:
            in_child()
        except BaseException as e:  # reported, and the child fails
            print("child failed:", type(e).__name__, e, flush=True)
            os._exit(1)
        return False  # the child ends the script normally: the interpreter's exit runs in it
    deadline = time.monotonic() + CHILD_TIMEOUT
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            print("child exit", os.waitstatus_to_exitcode(status), flush=True)
            return True
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            print("child hung", flush=True)
            return True


def pool_task(n):
    return asyncio.run(count_pages()) + n


if SCENARIO == "after_stream":
    print("parent stream", asyncio.run(count_pages()), flush=True)
    fork_and_wait(work_in_child)
elif SCENARIO == "call_in_flight":
    started = threading.Event()

    def busy():
        started.set()
        while True:
            K.extract_text(DATA)

    threading.Thread(target=busy, daemon=True).start()
    started.wait()
    time.sleep(0.05)
    fork_and_wait(work_in_child)
elif SCENARIO == "stream_open":
    stream = K.extract_pages_async(DATA)

    async def half_way():
        await stream.__anext__()
        stream.__anext__()  # a step in flight, never awaited

    asyncio.run(half_way())

    def inherited():
        try:
            asyncio.run(count_pages(stream))
        except ValueError as e:
            print("inherited stream:", e, flush=True)
        work_in_child()

    fork_and_wait(inherited)
elif SCENARIO == "multiprocessing":
    print("parent stream", asyncio.run(count_pages()), flush=True)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        print("pool", pool.map_async(pool_task, [0, 100]).get(CHILD_TIMEOUT), flush=True)
