"""The module and the life of its process: an interpreter that exits while a daemon thread's call
works, and a child made by fork(). Each case runs a child script (exit_child.py, fork_child.py) in
subprocesses: the fault they guard against ends or hangs the whole process."""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from exit_child import KINDS
from helpers import run_python_child

HERE = os.path.dirname(os.path.abspath(__file__))
EXIT_CHILD = os.path.join(HERE, "exit_child.py")
FORK_CHILD = os.path.join(HERE, "fork_child.py")
RUNS = 20

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="processor affinity and fork")


@pytest.fixture(scope="module")
def many_pages(tmp_path_factory):
    path = tmp_path_factory.mktemp("lifetime") / "many-pages.pdf"
    run_python_child(EXIT_CHILD, "make", path)
    return path


def child_env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))


@pytest.mark.parametrize("kind", KINDS)
def test_exit_while_a_daemon_thread_calls(kind, many_pages, tmp_path):
    """The script ends while a daemon thread's call works over 3000 pages: the process exits with
    status 0 and prints nothing, whatever the call was doing (its thread taking the GIL back as the
    interpreter finalized ended the process; workers read tables being destroyed; a stream's loop
    that went on after the exit closed its stream, while a text call kept the exit waiting, died of
    the refused next step and its thread printed the traceback). Each run is
    pinned to one processor; the runs go side by side, one per processor in turn."""
    cpus = sorted(os.sched_getaffinity(0))

    def run(i):
        cpu = cpus[i % len(cpus)]
        done = subprocess.run([sys.executable, EXIT_CHILD, kind, str(many_pages), str(cpu), str(tmp_path)],
                              capture_output=True, text=True, timeout=120, env=child_env())
        return done.returncode, done.stdout, done.stderr[-2000:]

    with ThreadPoolExecutor(max_workers=len(cpus)) as pool:
        outcomes = list(pool.map(run, range(RUNS)))
    failed = [o for o in outcomes if o != (0, "", "")]
    assert not failed, "%d of %d runs failed, the first: %r" % (len(failed), RUNS, failed[0])


CHILD_OUTPUT = ["stream 20", "text 20", "pages 20", "child exit 0"]


@pytest.mark.parametrize("scenario,expected", [
    ("after_stream", ["parent stream 20"] + CHILD_OUTPUT),
    ("call_in_flight", CHILD_OUTPUT),
    ("stream_open", ["inherited stream: page stream task failed: the stream was started before the process forked"]
     + CHILD_OUTPUT),
    ("multiprocessing", ["parent stream 20", "pool [20, 120]"]),
])
def test_forked_child(scenario, expected, many_pages):
    """A child made by fork() starts with no asynchronous runtime and none of the parent's threads'
    state: its first stream makes a new runtime and runs to its end (the parent's pool, whose
    threads the child does not have, took its steps and never ran them), text and pages work, a
    stream the parent left open fails its steps instead of waiting, and the child's exit does not
    wait for the parent's calls."""
    done = run_python_child(FORK_CHILD, scenario, many_pages, timeout=150)
    assert done.stdout.splitlines() == expected, done.stderr[-2000:]
