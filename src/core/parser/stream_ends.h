// StreamEnds: finds the `endstream` keywords of one buffer (a file, or an object stream's decoded
// data) for the parsers that look for the end of stream data in it; or, made for another keyword,
// that keyword's (the document asks where objects end, `endobj`). A question is first answered
// by a scan from where it asks; once the scans have read as many bytes as the buffer holds (a
// damaged or hostile file asking again and again), every occurrence is found in one pass and
// each later question costs a binary search. The threads reading the buffer share it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/bytes.h"

namespace kestune::parser {

class StreamEnds {
public:
    // Over the caller's bytes, which must outlive this; `keyword` is a static text that does not
    // overlap itself.
    explicit StreamEnds(ByteView data, std::string_view keyword = "endstream") : data_(data), keyword_(keyword) {}
    StreamEnds(const StreamEnds&) = delete;
    StreamEnds& operator=(const StreamEnds&) = delete;

    // The offset of the first keyword that starts at or after `pos`, or none.
    std::optional<size_t> next(size_t pos) const;
    // Whether the occurrences have been found in one pass (so far the scans stayed in budget).
    bool indexed() const { return indexed_.load(std::memory_order_acquire); }

private:
    ByteView data_;
    std::string_view keyword_;
    mutable std::atomic<uint64_t> scanned_{0};  // bytes read by scans
    mutable std::atomic<bool> indexed_{false};
    mutable std::once_flag found_;
    mutable std::vector<size_t> at_;  // ascending
};

}  // namespace kestune::parser
