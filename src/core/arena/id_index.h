// An open-addressing hash index over ids whose values live elsewhere (interned strings, colours):
// the caller gives each id's hash and an equality test, the index only finds ids. Clearing keeps
// the table's capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestune::arena {

class IdIndex {
public:
    // The id whose value `eq` accepts among those stored with this hash.
    template <class Eq>
    std::optional<uint32_t> find(uint32_t hash, Eq eq) const {
        if (slots_.empty()) return std::nullopt;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.id_plus_one == 0) return std::nullopt;
            if (s.hash == hash && eq(s.id_plus_one - 1)) return s.id_plus_one - 1;
        }
    }

    // Adds an id that is not stored yet.
    void insert(uint32_t hash, uint32_t id) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        place(Slot{id + 1, hash});
        ++count_;
    }

    void clear() {
        for (Slot& s : slots_) s = Slot{};
        count_ = 0;
    }
    size_t size() const { return count_; }

private:
    struct Slot {
        uint32_t id_plus_one = 0;  // 0: empty
        uint32_t hash = 0;
    };

    void place(Slot slot) {
        const size_t mask = slots_.size() - 1;
        size_t i = slot.hash & mask;
        while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }

    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        for (const Slot& s : old) {
            if (s.id_plus_one != 0) place(s);
        }
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// A 32-bit hash of bytes under a seed (FNV-1a over 64 bits, folded).
inline uint32_t hash_bytes(const void* data, size_t n, uint64_t seed) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
}

// A seed that differs between maps and between runs.
uint64_t next_hash_seed();

}  // namespace kestune::arena
