// What is remembered of work that fails the same way every time it is tried (a stream that
// decodes past a limit, an image that cannot be exported): the failure of each key, so that the
// work is refused at once instead of done again. Bounded: past its capacity a failure is not
// remembered, and its work is tried again. Thread-safe; lookups are cheap while nothing has
// failed.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/error.h"

namespace kestune::utils {

template <class Key, class Hash = std::hash<Key>, class Failure = PdfError>
class FailureMemo {
public:
    explicit FailureMemo(size_t capacity) : capacity_(capacity) {}
    FailureMemo(const FailureMemo&) = delete;
    FailureMemo& operator=(const FailureMemo&) = delete;

    // The failure of `key`, if remembered.
    std::optional<Failure> find(const Key& key) const {
        if (!any_.load(std::memory_order_acquire)) return std::nullopt;
        std::lock_guard lock(mutex_);
        const auto it = failed_.find(key);
        if (it == failed_.end()) return std::nullopt;
        return it->second;
    }
    // Remembers that `key` failed with `failure`, unless the memo is full. A key remembered
    // already keeps its first failure, unless `replaces(failure, kept)` says the new one tells more.
    template <class Replaces = bool (*)(const Failure&, const Failure&)>
    void remember(const Key& key, Failure failure,
                  Replaces replaces = [](const Failure&, const Failure&) { return false; }) {
        std::lock_guard lock(mutex_);
        if (const auto it = failed_.find(key); it != failed_.end()) {
            if (replaces(failure, it->second)) it->second = std::move(failure);
            return;
        }
        if (failed_.size() >= capacity_) return;
        failed_.emplace(key, std::move(failure));
        any_.store(true, std::memory_order_release);
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return failed_.size();
    }
    size_t capacity() const { return capacity_; }

private:
    const size_t capacity_;
    std::atomic<bool> any_{false};
    mutable std::mutex mutex_;
    std::unordered_map<Key, Failure, Hash> failed_;
};

}  // namespace kestune::utils
