/*
 * Maps equal strings to one key by looking up their hash in index_ and comparing the bytes, and
 * copies a new string into the storage so the caller's buffer need not live on. The index holds
 * positions in strings_; a key is that position plus one, which keeps 0 free. The seeds for the
 * hashes are also made here.
 */
#include "core/arena/interner.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>

#include "core/error.h"

namespace kestune::arena {

uint64_t next_hash_seed() {
    static const uint64_t process_seed = [] {
        std::random_device rd;
        return (uint64_t{rd()} << 32) ^ rd() ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<uint64_t> counter{0};
    // Each call takes its own counter value, and the mixing steps below are reversible, so calls
    // in one process get different seeds.
    uint64_t z = process_seed + 0x9e3779b97f4a7c15ULL * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

Key Interner::intern(std::string_view s) {
    const uint32_t h = hash(s);
    if (auto k = index_.find(h, [&](uint32_t id) { return strings_[id] == s; })) return *k + 1;
    // Stops while position plus one still fits in 32 bits, both for the key and for id_plus_one in
    // the index.
    if (strings_.size() >= std::numeric_limits<uint32_t>::max() - 1) fatal_internal("Failed to get or intern string");
    std::string_view stored;
    if (!s.empty()) {
        char* p = static_cast<char*>(storage_->allocate(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        stored = std::string_view(p, s.size());
    }
    const auto id = static_cast<uint32_t>(strings_.size());
    strings_.push_back(stored);
    index_.insert(h, id);
    return id + 1;
}

std::optional<Key> Interner::get(std::string_view s) const {
    if (auto k = index_.find(hash(s), [&](uint32_t id) { return strings_[id] == s; })) return *k + 1;
    return std::nullopt;
}

std::string_view Interner::resolve(Key key) const {
    if (key == 0 || key > strings_.size()) fatal_internal("interned key out of range");
    return strings_[key - 1];
}

void Interner::clear() {
    strings_.clear();
    index_.clear();
}

}  // namespace kestune::arena
