#include "python/async_stream.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/ordered_stream.h"
#include "core/extract.h"
#include "python/async_runtime.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/extract.h"
#include "python/layout.h"
#include "python/params.h"
#include "python/made_once.h"
#include "python/python_access.h"
#include "python/words.h"

namespace kestune::python {

namespace {

using PageStream = engine::Stream<layout::LTPage>;

// What one step or close gave, before it reaches the event loop.
struct StepEnd {};
struct StepClosed {};
struct StepError {
    PdfError error;
};
// The step itself could not run to its end (for example, memory ran out).
struct StepFailed {
    std::string text;
};
using StepOutcome = std::variant<layout::LTPage, StepEnd, StepClosed, StepError, StepFailed>;

class LiveStreams;

// The state every step of one asynchronous stream shares. Steps and closes run one at a time
// under `mutex_`, which a step holds while it waits for its page. A page handed out by a step
// stays "in delivery" until the event loop has either given it to the awaiting task or, the task
// being cancelled, handed it back; the next step waits for that, so a page given back is the
// next one out and pages never change order. Every state alive is known to the interpreter's exit,
// which closes it (see LiveStreams). In a child made by fork() a state of the parent's is orphaned:
// its workers and steps were threads of the parent, so nothing in the child locks its mutexes,
// touches its stream or destroys it (see `make_state`).
class AsyncStreamState : public std::enable_shared_from_this<AsyncStreamState> {
public:
    explicit AsyncStreamState(PageStream stream);
    ~AsyncStreamState();
    AsyncStreamState(const AsyncStreamState&) = delete;
    AsyncStreamState& operator=(const AsyncStreamState&) = delete;

    // Made before the fork that made this process.
    bool orphaned() const;
    // Whether the iteration had ended (read without the lock: for an orphaned state, and for a
    // step that the blocking pool, stopped by the interpreter's exit, would not take).
    bool finished() const { return done_.load(std::memory_order_relaxed); }

    StepOutcome next_step() {
        std::unique_lock lock(mutex_);
        {
            std::unique_lock d(delivery_mutex_);
            delivery_done_.wait(d, [&] { return !in_delivery_ || closing_; });
            if (closing_) return StepEnd{};
            if (!kept_.empty()) {
                layout::LTPage page = std::move(kept_.front());
                kept_.pop_front();
                in_delivery_ = true;
                return page;
            }
        }
        if (done_) return StepEnd{};
        if (!stream_) {
            done_ = true;
            return StepEnd{};
        }
        std::optional<PageStream::Item> item = stream_->next();
        if (!item || !*item) {
            done_ = true;
            std::optional<PageStream> finished = std::move(stream_);
            stream_.reset();
            finished.reset();  // joins the producer
            if (!item) return StepEnd{};
            return StepError{std::move(*item).error()};
        }
        std::lock_guard d(delivery_mutex_);
        in_delivery_ = true;
        return std::move((*item)->second);
    }

    // Ends the iteration: later steps give the end. Cancels and joins the stream's workers.
    void close() {
        {
            std::lock_guard d(delivery_mutex_);
            closing_ = true;
            kept_.clear();
        }
        delivery_done_.notify_all();
        std::optional<PageStream> stream;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            stream = std::move(stream_);
            stream_.reset();
        }
        stream.reset();
    }

    // The page of the last step reached its awaiting task.
    void delivered() {
        if (orphaned()) return;
        {
            std::lock_guard d(delivery_mutex_);
            in_delivery_ = false;
        }
        delivery_done_.notify_all();
    }

    // Nobody took the page of the last step: the next step hands it out again.
    void give_back(layout::LTPage page) {
        if (orphaned()) return;
        {
            std::lock_guard d(delivery_mutex_);
            if (!closing_) kept_.push_front(std::move(page));
            in_delivery_ = false;
        }
        delivery_done_.notify_all();
    }

private:
    LiveStreams* registry_;  // the registry this state was counted in
    std::mutex mutex_;
    std::optional<PageStream> stream_;
    std::atomic<bool> done_{false};  // written under `mutex_`

    // Never held while waiting for pages, nor while waiting for the GIL.
    std::mutex delivery_mutex_;
    std::condition_variable delivery_done_;
    bool in_delivery_ = false;
    bool closing_ = false;
    std::deque<layout::LTPage> kept_;
};

using StatePtr = std::shared_ptr<AsyncStreamState>;

// The states of every asynchronous stream alive, so that the interpreter's exit can close each one
// (cancel and join its workers) before finalization, whether or not its Python object is ever freed.
class LiveStreams {
public:
    void add(AsyncStreamState* state) {
        std::lock_guard lock(mutex_);
        states_.insert(state);
    }
    void remove(AsyncStreamState* state) {
        std::lock_guard lock(mutex_);
        states_.erase(state);
    }

    // At exit, without the GIL: closes every stream alive.
    void close_all() {
        std::vector<StatePtr> alive;
        {
            std::lock_guard lock(mutex_);
            alive.reserve(states_.size());
            // A state whose last reference is gone waits here in its destructor: lock() gives none.
            for (AsyncStreamState* state : states_) {
                if (StatePtr p = state->weak_from_this().lock()) alive.push_back(std::move(p));
            }
        }
        for (const StatePtr& state : alive) state->close();
    }

private:
    std::mutex mutex_;
    std::unordered_set<AsyncStreamState*> states_;
};

// Made on first use and never destroyed: states may outlive the interpreter's exit. A forked child
// leaves the parent's behind (its mutex may be held by a thread the child does not have).
std::atomic<LiveStreams*> g_live_streams{nullptr};

LiveStreams& live_streams() { return made_once(g_live_streams); }

AsyncStreamState::AsyncStreamState(PageStream stream) : registry_(&live_streams()), stream_(std::move(stream)) {
    registry_->add(this);
}

AsyncStreamState::~AsyncStreamState() { registry_->remove(this); }

bool AsyncStreamState::orphaned() const { return registry_ != g_live_streams.load(std::memory_order_acquire); }

// A new state. Its last owner deletes it, unless it is orphaned: in a forked child its condition
// variable may count waiters that were threads of the parent (destroying it would wait for them)
// and its stream's workers cannot be joined, so it is left as it is.
StatePtr make_state(PageStream stream) {
    return StatePtr(new AsyncStreamState(std::move(stream)), [](AsyncStreamState* state) {
        if (!state->orphaned()) delete state;
    });
}

// The event loop and future a step reports to: strong references, taken and released only with
// the GIL held (a blocking thread owns them in between without touching them).
struct LoopTarget {
    PyObject* loop;
    PyObject* future;
};

// A step's outcome on its way to the event loop. A page that never reaches its awaiting task
// (the task was cancelled, or the loop closed with the callback still queued) goes back to the
// stream when the delivery is dropped, so the next step hands it out and nothing waits for it.
struct PendingDelivery {
    StatePtr state;
    StepOutcome outcome;
    bool settled = false;

    PendingDelivery(StatePtr s, StepOutcome o) : state(std::move(s)), outcome(std::move(o)) {}
    PendingDelivery(const PendingDelivery&) = delete;
    PendingDelivery& operator=(const PendingDelivery&) = delete;
    ~PendingDelivery() { give_back(); }

    void give_back() {
        if (settled) return;
        settled = true;
        if (auto* page = std::get_if<layout::LTPage>(&outcome)) state->give_back(std::move(*page));
    }

    // On the event loop's thread: completes the future with the outcome, unless its task has
    // gone (cancelled).
    void complete(py::handle future) {
        if (settled) return;
        if (future.attr("done")().cast<bool>()) {
            give_back();
            return;
        }
        settled = true;
        try {
            if (auto* page = std::get_if<layout::LTPage>(&outcome)) {
                state->delivered();
                py::object result = py::cast(ltpage_to_py(std::move(*page)));
                future.attr("set_result")(result);
            } else if (std::holds_alternative<StepEnd>(outcome)) {
                future.attr("set_exception")(py::handle(PyExc_StopAsyncIteration));
            } else if (std::holds_alternative<StepClosed>(outcome)) {
                future.attr("set_result")(py::none());
            } else if (auto* err = std::get_if<StepError>(&outcome)) {
                future.attr("set_exception")(core_error_to_py("Failed to extract pages", err->error));
            } else if (auto* failed = std::get_if<StepFailed>(&outcome)) {
                const std::string text = "page stream task failed: " + failed->text;
                future.attr("set_exception")(py::reinterpret_borrow<py::object>(PyExc_ValueError)(py::str(text)));
            }
        } catch (py::error_already_set& e) {
            // The awaiting task gets the failure (a MemoryError, say) instead of waiting for ever.
            if (!future.attr("done")().cast<bool>()) future.attr("set_exception")(e.value());
        }
    }
};

// On a blocking thread: hands the outcome to the target's loop.
void deliver(const StatePtr& state, const std::shared_ptr<LoopTarget>& target, StepOutcome outcome) {
    auto pending = std::make_shared<PendingDelivery>(state, std::move(outcome));
    PythonAccess python;
    // The interpreter is exiting: nothing can be delivered, and the loop and the future are left
    // alone (their references are never released). A page goes back to the stream with `pending`.
    if (!python) return;
    py::object loop = py::reinterpret_steal<py::object>(target->loop);
    py::object future = py::reinterpret_steal<py::object>(target->future);
    try {
        py::cpp_function callback([pending](py::handle fut) { pending->complete(fut); });
        loop.attr("call_soon_threadsafe")(callback, future);
    } catch (py::error_already_set&) {
        // The loop is closed: nobody awaits this step any more.
        PyErr_Clear();
    }
}

StepOutcome run_guarded(const StatePtr& state, bool close) {
    if (state->orphaned()) {
        // Its stream ran in the parent: a step ends as the parent left it, or fails.
        if (close) return StepClosed{};
        if (state->finished()) return StepEnd{};
        return StepFailed{"the stream was started before the process forked"};
    }
    try {
        if (close) {
            state->close();
            return StepClosed{};
        }
        return state->next_step();
    } catch (const std::bad_alloc&) {
        return StepFailed{"out of memory"};
    } catch (const std::exception& e) {
        return StepFailed{e.what()};
    } catch (...) {
        return StepFailed{"unknown error"};
    }
}

py::object get_running_loop() {
    static py::handle fn = [] {
        py::object asyncio = py::module_::import("asyncio");
        return py::object(asyncio.attr("get_running_loop")).release();  // kept for good
    }();
    return fn();
}

// The outcome of a step (or a close) that the blocking pool would not take. The interpreter's exit
// stops the pool only after it has closed every stream alive, so a stream it ended (or one that
// had ended before) answers as a step run on the pool would, without a thread: its iteration is
// over, and a close has nothing left to do. That ends the caller's `async for` quietly, where a
// failure would surface as a traceback of whatever thread still runs its loop. Only a stream
// opened once the exit had begun, which no thread will ever step, fails.
StepOutcome refused_step(const AsyncStreamState& state, bool close, SpawnResult spawned) {
    if (spawned == SpawnResult::Stopped && state.finished()) {
        if (close) return StepClosed{};
        return StepEnd{};
    }
    return StepFailed{spawned == SpawnResult::Stopped ? "the interpreter is exiting" : "no thread could be started"};
}

// An asyncio future on the running loop, completed by a step (or a close) run on the blocking pool.
py::object schedule(const StatePtr& state, bool close) {
    py::object loop = get_running_loop();
    py::object future = loop.attr("create_future")();
    auto target = std::make_shared<LoopTarget>(LoopTarget{loop.inc_ref().ptr(), future.inc_ref().ptr()});
    const SpawnResult spawned =
        spawn_blocking([state, target, close]() { deliver(state, target, run_guarded(state, close)); });
    if (spawned != SpawnResult::Started) {
        Py_DECREF(target->loop);
        Py_DECREF(target->future);
        PendingDelivery(state, refused_step(*state, close, spawned)).complete(future);
    }
    return future;
}

// Run by `atexit` before the interpreter begins to finalize (a thread of ours that took the GIL
// after that would be ended inside our frames): cancels the engine work that Python threads run
// and waits for it (those threads never take the GIL again), closes every stream, stops the
// blocking pool once its tasks have run, and leaves no thread of ours a way into Python. So no
// engine thread runs once the process goes on to destroy its static objects.
void shut_down_at_exit() {
    begin_exit();
    py::gil_scoped_release nogil;  // this thread finalizes: it is never ended taking the GIL back
    live_streams().close_all();
    stop_blocking_pool();
    wait_for_python_threads();
}

// In a child made by fork(): the runtime's threads, the streams' workers and the steps in flight
// were the parent's. The child starts with none (the first stream makes a new runtime); what the
// parent's threads used is left behind, untouched.
void forget_threads_in_child() {
    forget_threads_after_fork();
    forget_blocking_pool_after_fork();
    g_live_streams.store(nullptr, std::memory_order_release);
}

// Closes the state of a Python object being freed (GIL held). It waits for a step in flight and
// joins the workers with the GIL released (a step ends by taking the GIL, and the document may need
// it to release its buffer); once the interpreter has begun to exit, on a thread other than the
// exiting one, it keeps the GIL (nothing in flight needs it any more).
void close_released(const StatePtr& state) {
    without_gil([&] { state->close(); });
}

// Binding type of the asynchronous page stream.
struct PyAsyncPageStream {
    StatePtr state;

    explicit PyAsyncPageStream(StatePtr s) : state(std::move(s)) {}
    PyAsyncPageStream(const PyAsyncPageStream&) = delete;
    PyAsyncPageStream& operator=(const PyAsyncPageStream&) = delete;

    ~PyAsyncPageStream() {
        StatePtr released = std::exchange(state, nullptr);
        if (released && !released->orphaned()) close_released(released);
    }
};

py::object extract_pages_async(py::handle data, py::handle password, py::handle page_numbers, py::handle maxpages,
                               py::handle caching, py::handle laparams) {
    ExtractCallArgs a = convert_extract_args(password, page_numbers, maxpages, caching, laparams);
    engine::ExtractOptions options = a.options();
    document::PDFDocument::Ptr doc = a.open_bytes(data);
    std::optional<PageStream> stream;
    std::optional<PdfError> failure;
    without_gil([&] {
        auto started = extract::extract_pages_stream_from_doc(doc, std::move(options));
        if (started) {
            stream.emplace(std::move(*started));
        } else {
            failure = std::move(started).error();
        }
    });
    if (failure) raise_core_error("Failed to extract pages", *failure);
    StatePtr state = make_state(std::move(*stream));
    return py::cast(std::make_unique<PyAsyncPageStream>(std::move(state)));
}

}  // namespace

void register_stream(py::module_& m) {
    const py::object none = py::none();

    // The class is made but not added to the module; one reference is kept for good.
    py::class_<PyAsyncPageStream> cls(m, "AsyncPageStream", "Asynchronous stream of page layouts.", py::is_final());
    cls.def("__aiter__", [](py::object self) { return self; }, "__aiter__($self)\n--\n\n")
        .def("__anext__", [](PyAsyncPageStream& self) { return schedule(self.state, false); },
             "__anext__($self)\n--\n\nAn awaitable giving the next page layout.")
        .def("aclose", [](PyAsyncPageStream& self) { return schedule(self.state, true); },
             "aclose($self)\n--\n\nAn awaitable that closes the stream.");
    cls.inc_ref();
    py::delattr(m, "AsyncPageStream");
    // Not a module member: registered once, at import.
    py::module_::import("atexit").attr("register")(py::cpp_function(&shut_down_at_exit));
    if (pthread_atfork(nullptr, nullptr, &forget_threads_in_child) != 0) throw std::bad_alloc();

    m.def("extract_pages_async", &extract_pages_async, py::arg("data"), py::arg("password") = py::str(""),
          py::arg("page_numbers") = none, py::arg("maxpages") = py::int_(0), py::arg("caching") = py::bool_(true),
          py::arg("laparams") = none,
          "extract_pages_async(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)\n"
          "--\n\nExtract pages (layout) from PDF bytes asynchronously: `async for page in ...`.");
    add_words(m);
}

}  // namespace kestune::python
