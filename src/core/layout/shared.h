// Immutable, reference-counted arrays (strings and colour components) that layout items share
// instead of copying: every character of a page can point at one font name and one colour, and
// copying an item (or a whole page) copies a pointer, not the text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestune::layout {

template <class T>
class SharedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SharedArray() noexcept = default;
    explicit SharedArray(std::span<const T> values) {
        rep_ = allocate(values.size());
        if (!values.empty()) std::memcpy(rep_->data(), values.data(), values.size() * sizeof(T));
    }
    SharedArray(std::initializer_list<T> values) : SharedArray(std::span<const T>(values.begin(), values.size())) {}
    SharedArray(const SharedArray& o) noexcept : rep_(o.rep_) {
        if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedArray(SharedArray&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
    SharedArray& operator=(SharedArray o) noexcept {
        std::swap(rep_, o.rep_);
        return *this;
    }
    ~SharedArray() { release(); }

    std::span<const T> values() const noexcept {
        return rep_ ? std::span<const T>(rep_->data(), rep_->size) : std::span<const T>();
    }
    size_t size() const noexcept { return rep_ ? rep_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    const T& operator[](size_t i) const noexcept { return rep_->data()[i]; }

    // Same length and the same element values (for doubles, the same bit patterns).
    friend bool operator==(const SharedArray& a, const SharedArray& b) noexcept {
        if (a.rep_ == b.rep_) return true;
        const auto x = a.values(), y = b.values();
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
    }

private:
    struct Rep {
        std::atomic<size_t> refs;
        size_t size;
        T* data() noexcept { return reinterpret_cast<T*>(this + 1); }
    };
    static_assert(alignof(Rep) >= alignof(T));

    static Rep* allocate(size_t n) {
        if (n > (static_cast<size_t>(-1) - sizeof(Rep)) / sizeof(T)) throw std::bad_alloc();
        void* mem = ::operator new(sizeof(Rep) + n * sizeof(T));
        return ::new (mem) Rep{{1}, n};
    }
    void release() noexcept {
        if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            rep_->~Rep();
            ::operator delete(rep_);
        }
        rep_ = nullptr;
    }

    Rep* rep_ = nullptr;
};

// An immutable UTF-8 string shared by reference count; the default value is the empty string.
class SharedStr {
public:
    SharedStr() noexcept = default;
    explicit SharedStr(std::string_view s) : chars_(std::span<const char>(s.data(), s.size())) {}
    explicit SharedStr(const char* s) : SharedStr(std::string_view(s)) {}

    std::string_view view() const noexcept {
        const auto v = chars_.values();
        return std::string_view(v.data(), v.size());
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return chars_.empty(); }

    friend bool operator==(const SharedStr& a, const SharedStr& b) noexcept { return a.chars_ == b.chars_; }
    friend bool operator==(const SharedStr& a, std::string_view b) noexcept { return a.view() == b; }

private:
    SharedArray<char> chars_;
};

// Colour components, compared by bit pattern (0.0 and -0.0 differ, a NaN equals the same NaN).
using SharedFloats = SharedArray<double>;

}  // namespace kestune::layout
