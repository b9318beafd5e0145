// The process-wide runtime behind the asynchronous page stream: a pool of blocking threads that
// run steps which may wait a long time (for a page to be computed) off the event loop's thread.
// It is created on first use and never shut down; its threads live until the process ends.
#pragma once

#include <cstddef>
#include <functional>

namespace kestune::python {

// Idle threads are reused; a task that finds none starts a new thread, up to this many.
inline constexpr size_t kMaxBlockingThreads = 64;

// Runs `task` on a thread of the blocking pool (queued when every thread is busy). The task must
// not throw; it is called without the GIL. False when no thread could be started for it and
// none is running to take it later.
bool spawn_blocking(std::function<void()> task);

}  // namespace kestune::python
