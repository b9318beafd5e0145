// ThreadSlot: one object per thread, made on the thread's first request and deleted when the
// thread ends, whose creation can fail without ending the process.
//
// Used instead of C++ `thread_local` for state the engine's worker threads touch. The module is
// loaded with dlopen, so the thread-local block of its `thread_local` variables is allocated on a
// thread's first access to any of them, and glibc aborts the process ("cannot allocate memory for
// thread-local data") when that allocation fails. A POSIX key holds only a pointer in the
// thread's own descriptor; the object behind it comes from `new (std::nothrow)`, so a thread
// short of memory gets no object and reports an error instead.
#pragma once

#include <pthread.h>

#include <new>

namespace kestune::utils {

template <class T>
class ThreadSlot {
public:
    ThreadSlot() noexcept { ok_ = pthread_key_create(&key_, &destroy) == 0; }
    // No destructor: the key stays for the life of the process, since threads may still end
    // (and delete their object through it) while static objects are being destroyed. Define
    // slots as namespace-scope statics.
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // This thread's object, or none when it has none yet.
    T* get() const noexcept { return ok_ ? static_cast<T*>(pthread_getspecific(key_)) : nullptr; }

    // This thread's object, made on first use; none when it cannot be made (no memory, or no key).
    T* get_or_create() noexcept {
        if (!ok_) return nullptr;
        if (void* p = pthread_getspecific(key_)) return static_cast<T*>(p);
        T* made = nullptr;
        try {
            made = new (std::nothrow) T();
        } catch (...) {  // the constructor itself failed to allocate
            return nullptr;
        }
        if (made == nullptr) return nullptr;
        if (pthread_setspecific(key_, made) != 0) {
            delete made;
            return nullptr;
        }
        return made;
    }

private:
    static void destroy(void* p) noexcept { delete static_cast<T*>(p); }

    pthread_key_t key_{};
    bool ok_ = false;
};

}  // namespace kestune::utils
