// StreamEnds: where the `endstream` keywords of one buffer are (a file, or an object stream's
// decoded data), so that looking for the end of stream data costs a binary search instead of a
// scan of what follows. Every occurrence is found in one pass on first use; the threads reading
// the buffer share the result.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "core/model/bytes.h"

namespace kestune::parser {

class StreamEnds {
public:
    // Over the caller's bytes, which must outlive this.
    explicit StreamEnds(ByteView data) : data_(data) {}
    StreamEnds(const StreamEnds&) = delete;
    StreamEnds& operator=(const StreamEnds&) = delete;

    // The offset of the first `endstream` that starts at or after `pos`, or none.
    std::optional<size_t> next(size_t pos) const;

private:
    ByteView data_;
    mutable std::once_flag found_;
    mutable std::vector<size_t> at_;  // ascending
};

}  // namespace kestune::parser
