/*
 * Hands out memory from one kept block and, once that is full, from counted heap blocks; the count
 * tells reset() how large the next kept block must be.
 */
#include "core/arena/bump.h"

#include <new>

namespace kestune::arena {

namespace {
constexpr size_t kFirstBlock = size_t{16} << 10;
}

void* BumpResource::CountingUpstream::do_allocate(size_t bytes, size_t align) {
    void* p = std::pmr::new_delete_resource()->allocate(bytes, align);
    acquired += bytes;
    return p;
}

void BumpResource::CountingUpstream::do_deallocate(void* p, size_t bytes, size_t align) {
    std::pmr::new_delete_resource()->deallocate(p, bytes, align);
}

BumpResource::BumpResource() : block_(new std::byte[kFirstBlock]), block_size_(kFirstBlock) {
    mono_.emplace(block_.get(), block_size_, &upstream_);
}

BumpResource::~BumpResource() { mono_.reset(); }

void BumpResource::reset() {
    // Must be read before acquired is zeroed. With the first block of 16384 bytes and 20000 more
    // from the heap, the next block has 36384.
    const size_t high_water = block_size_ + upstream_.acquired;
    mono_.reset();  // returns every overflow block to the heap
    upstream_.acquired = 0;
    if (high_water > block_size_) {
        block_.reset();
        block_.reset(new std::byte[high_water]);
        block_size_ = high_water;
    }
    mono_.emplace(block_.get(), block_size_, &upstream_);
}

}  // namespace kestune::arena
