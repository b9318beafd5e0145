// NameMap<V>: name -> value map with unique keys, iterated in insertion order (so every output
// built from it is deterministic). Small maps are searched linearly; past a threshold a hash index
// keeps lookups and inserts constant-time, so building a huge dictionary stays linear.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/name.h"

namespace kestune {

template <class V>
class NameMap {
public:
    using Entry = std::pair<Name, V>;

    NameMap() = default;
    NameMap(const NameMap& o) : entries_(o.entries_), index_(o.index_ ? std::make_unique<Index>(*o.index_) : nullptr) {}
    NameMap(NameMap&&) noexcept = default;
    NameMap& operator=(const NameMap& o) {
        if (this != &o) {
            entries_ = o.entries_;
            index_ = o.index_ ? std::make_unique<Index>(*o.index_) : nullptr;
        }
        return *this;
    }
    NameMap& operator=(NameMap&&) noexcept = default;
    ~NameMap() = default;

    const V* get(std::string_view key) const {
        long i = find_index(key);
        return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
    }
    V* get_mut(std::string_view key) {
        long i = find_index(key);
        return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
    }
    bool contains(std::string_view key) const { return find_index(key) >= 0; }
    // The value of the first key of the list that is present.
    const V* get_any(std::initializer_list<std::string_view> keys) const {
        for (auto k : keys) {
            if (const V* v = get(k)) return v;
        }
        return nullptr;
    }
    // Inserts, or replaces the value of an existing key (which keeps its position).
    void set(Name key, V value) {
        long i = find_index(key.view());
        if (i >= 0) {
            entries_[static_cast<size_t>(i)].second = std::move(value);
            return;
        }
        if (index_) index_->emplace(key.str(), static_cast<uint32_t>(entries_.size()));
        entries_.emplace_back(std::move(key), std::move(value));
        if (!index_ && entries_.size() > kIndexThreshold) rebuild_index();
    }
    bool erase(std::string_view key) {
        long i = find_index(key);
        if (i < 0) return false;
        entries_.erase(entries_.begin() + i);
        if (index_) rebuild_index();
        return true;
    }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    // Equal as maps: the same keys with equal values, in any order. Needs V's ==.
    bool same_entries(const NameMap& o) const {
        if (entries_.size() != o.entries_.size()) return false;
        for (const auto& [k, v] : entries_) {
            const V* ov = o.get(k.view());
            if (!ov || !(*ov == v)) return false;
        }
        return true;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>>;
    static constexpr size_t kIndexThreshold = 32;

    long find_index(std::string_view key) const {
        if (index_) {
            auto it = index_->find(key);
            return it == index_->end() ? -1 : static_cast<long>(it->second);
        }
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].first.view() == key) return static_cast<long>(i);
        }
        return -1;
    }
    void rebuild_index() {
        if (entries_.size() <= kIndexThreshold) {
            index_.reset();
            return;
        }
        index_ = std::make_unique<Index>();
        index_->reserve(entries_.size() * 2);
        for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first.str(), static_cast<uint32_t>(i));
    }

    std::vector<Entry> entries_;
    std::unique_ptr<Index> index_;
};

}  // namespace kestune
