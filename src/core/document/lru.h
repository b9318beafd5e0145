// LruMap: a bounded map that forgets its least recently used entry first. Constant-time
// lookup, move-to-end and eviction (hash index over a doubly linked list kept in a vector).
// Not thread-safe: owners put it behind their own lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestune::document {

template <class Key, class Value>
class LruMap {
public:
    // `capacity` 0 switches the map off: every lookup misses and inserts are dropped.
    explicit LruMap(size_t capacity) : capacity_(capacity) {
        size_t initial = std::min<size_t>(capacity, 1024);
        nodes_.reserve(initial);
        index_.reserve(initial);
    }

    size_t capacity() const { return capacity_; }
    size_t size() const { return index_.size(); }

    // A hit becomes the most recently used entry; a miss changes nothing.
    const Value* get(const Key& key) {
        if (capacity_ == 0) return nullptr;
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        move_to_back(it->second);
        return &nodes_[it->second].value;
    }

    bool contains(const Key& key) const { return index_.count(key) != 0; }

    // Inserts or replaces as the most recently used entry; evicts at most the oldest one. The value
    // replaced or evicted is handed back (none when there is none, and the value itself when the
    // map is off), so that an owner can let it go after releasing its lock.
    std::optional<Value> insert(const Key& key, Value value) {
        if (capacity_ == 0) return std::optional<Value>(std::move(value));
        if (auto it = index_.find(key); it != index_.end()) {
            uint32_t i = it->second;
            std::optional<Value> old(std::move(nodes_[i].value));
            nodes_[i].value = std::move(value);
            move_to_back(i);
            return old;
        }
        uint32_t i;
        if (free_ != kNil) {
            i = free_;
            free_ = nodes_[i].next;
            nodes_[i].key = key;
            nodes_[i].value = std::move(value);
        } else {
            i = static_cast<uint32_t>(nodes_.size());
            nodes_.push_back(Node{key, std::move(value), kNil, kNil});
        }
        link_back(i);
        index_.emplace(key, i);
        if (index_.size() > capacity_) return evict_front();
        return std::nullopt;
    }

    // Keys from least to most recently used.
    std::vector<Key> keys() const {
        std::vector<Key> out;
        out.reserve(index_.size());
        for (uint32_t i = head_; i != kNil; i = nodes_[i].next) out.push_back(nodes_[i].key);
        return out;
    }

private:
    static constexpr uint32_t kNil = UINT32_MAX;
    struct Node {
        Key key;
        Value value;
        uint32_t prev;
        uint32_t next;
    };

    void unlink(uint32_t i) {
        Node& n = nodes_[i];
        if (n.prev != kNil) nodes_[n.prev].next = n.next; else head_ = n.next;
        if (n.next != kNil) nodes_[n.next].prev = n.prev; else tail_ = n.prev;
        n.prev = n.next = kNil;
    }
    void link_back(uint32_t i) {
        nodes_[i].prev = tail_;
        nodes_[i].next = kNil;
        if (tail_ != kNil) nodes_[tail_].next = i; else head_ = i;
        tail_ = i;
    }
    void move_to_back(uint32_t i) {
        if (i == tail_) return;
        unlink(i);
        link_back(i);
    }
    std::optional<Value> evict_front() {
        uint32_t i = head_;
        unlink(i);
        index_.erase(nodes_[i].key);
        std::optional<Value> old(std::move(nodes_[i].value));
        nodes_[i].value = Value{};
        nodes_[i].next = free_;
        free_ = i;
        return old;
    }

    size_t capacity_;
    std::vector<Node> nodes_;
    std::unordered_map<Key, uint32_t> index_;
    uint32_t head_ = kNil;
    uint32_t tail_ = kNil;
    uint32_t free_ = kNil;
};

}  // namespace kestune::document
