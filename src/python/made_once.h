// Process-wide state of the binding that threads may still use while the process exits: made on
// first use and never destroyed. A child made by fork() forgets the parent's by setting the slot
// back to null (leaked, not destroyed: its mutexes may be held by threads the child does not
// have), and the next use makes its own.
#pragma once

#include <atomic>

namespace kestune::python {

template <class T>
T& made_once(std::atomic<T*>& slot) {
    T* p = slot.load(std::memory_order_acquire);
    if (p) return *p;
    T* made = new T();
    if (slot.compare_exchange_strong(p, made, std::memory_order_acq_rel)) return *made;
    delete made;  // another thread made it first
    return *p;
}

}  // namespace kestune::python
