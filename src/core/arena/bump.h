// The bump allocator of a page arena: a monotonic buffer that is reset between pages and keeps,
// after a reset, one block as large as everything the last page used, so a worker stops
// allocating once its pages have reached their usual size.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>

namespace kestune::arena {

class BumpResource final : public std::pmr::memory_resource {
public:
    BumpResource();
    BumpResource(const BumpResource&) = delete;
    BumpResource& operator=(const BumpResource&) = delete;
    ~BumpResource() override;

    // Frees everything handed out since the last reset; the kept block grows to the high-water mark.
    void reset();
    // The size of the block kept across resets.
    size_t block_size() const { return block_size_; }
    // Bytes obtained beyond the kept block since the last reset.
    size_t overflow_bytes() const { return upstream_.acquired; }

private:
    // Forwards to the global heap and counts what it hands out.
    struct CountingUpstream final : std::pmr::memory_resource {
        size_t acquired = 0;
        void* do_allocate(size_t bytes, size_t align) override;
        void do_deallocate(void* p, size_t bytes, size_t align) override;
        bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
    };

    void* do_allocate(size_t bytes, size_t align) override { return mono_->allocate(bytes, align); }
    // Memory comes back all at once at the next reset; a record dropped after a reset lands here too.
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }

    CountingUpstream upstream_;
    std::unique_ptr<std::byte[]> block_;
    size_t block_size_ = 0;
    std::optional<std::pmr::monotonic_buffer_resource> mono_;
};

}  // namespace kestune::arena
