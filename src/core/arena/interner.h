// The string interner of a page arena: equal strings get one 32-bit key (never 0) until the next
// clear; the bytes live in the arena's bump memory, so a resolved view stays valid until then.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <vector>

#include "core/arena/id_index.h"

namespace kestune::arena {

using Key = uint32_t;  // 0 means "none" where a key is optional

class Interner {
public:
    explicit Interner(std::pmr::memory_resource* storage) : storage_(storage), seed_(next_hash_seed()) {}

    // The key of `s`, adding it when new. Running out of keys is the fatal internal error
    // "Failed to get or intern string".
    Key intern(std::string_view s);
    // The key of `s` when it has one.
    std::optional<Key> get(std::string_view s) const;
    // The string of a key handed out since the last clear; any other key is a fatal internal error.
    std::string_view resolve(Key key) const;
    size_t size() const { return strings_.size(); }
    // Forgets every string (their bytes go with the next reset of the storage); keeps capacity.
    void clear();

private:
    uint32_t hash(std::string_view s) const { return hash_bytes(s.data(), s.size(), seed_); }

    std::pmr::memory_resource* storage_;
    uint64_t seed_;
    std::vector<std::string_view> strings_;  // key - 1 -> string
    IdIndex index_;
};

}  // namespace kestune::arena
