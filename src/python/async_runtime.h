// The process-wide runtime behind the asynchronous page stream: a pool of blocking threads that
// run steps which may wait a long time (for a page to be computed) off the event loop's thread.
// It is created on first use and stopped at interpreter exit (async_stream.cpp's exit hook), before
// finalization begins; from then on it runs nothing. A child made by fork() starts without one.
#pragma once

#include <cstddef>
#include <functional>

namespace kestune::python {

// Idle threads are reused; a task that finds none starts a new thread, up to this many.
inline constexpr size_t kMaxBlockingThreads = 64;

enum class SpawnResult {
    Started,
    NoThread,  // no thread could be started for it and none is running to take it later
    Stopped,   // the runtime has been stopped: the interpreter is exiting
};

// Runs `task` on a thread of the blocking pool (queued when every thread is busy). The task must
// not throw; it is called without the GIL, and takes it only through a PythonAccess.
SpawnResult spawn_blocking(std::function<void()> task);

// At interpreter exit, with the GIL released: refuses new tasks, lets the threads run the tasks
// already given and joins them.
void stop_blocking_pool();

// In a child made by fork(): the parent's pool (its threads are not in the child) is left behind
// untouched, and the next task makes a new pool.
void forget_blocking_pool_after_fork();

}  // namespace kestune::python
