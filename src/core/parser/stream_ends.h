// StreamEnds: finds the `endstream` keywords of one buffer (a file, or an object stream's decoded
// data) for the parsers that look for the end of stream data in it; or, made for another keyword,
// that keyword's (`endobj`, `stream`), each a whole token; every occurrence, or only those that end an object
// (object_bounds.h: followed past blanks by `endobj`, the next object's header, a cross-reference
// section or the end of the buffer), so that a keyword shown as text in stream data ("(endstream)
// Tj") is not taken for the end, or only the `stream` keywords that follow a dictionary. A question
// is first answered by a scan from where it asks; once the scans have read as many bytes as the
// buffer holds (a damaged or hostile file asking again and again), every occurrence is found in one
// pass and each later question costs a binary search. The threads reading the buffer share it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/bytes.h"
#include "core/parser/object_bounds.h"

namespace kestune::parser {

class StreamEnds {
public:
    // Which occurrences of the keyword are answered.
    enum class Which {
        Every,
        EndingObject,     // those after which an object ends
        AfterDictionary,  // those that follow a dictionary's `>>` (the `stream` that begins data)
    };
    // Over the caller's bytes, which must outlive this; `keyword` is a static text that does not
    // overlap itself.
    explicit StreamEnds(ByteView data, std::string_view keyword = "endstream", Which which = Which::Every)
        : data_(data), keyword_(keyword), which_(which) {}
    StreamEnds(const StreamEnds&) = delete;
    StreamEnds& operator=(const StreamEnds&) = delete;

    // The offset of the first keyword answered that starts at or after `pos`, or none.
    std::optional<size_t> next(size_t pos) const;
    // Whether the occurrences have been found in one pass (so far the scans stayed in budget).
    bool indexed() const { return indexed_.load(std::memory_order_acquire); }

private:
    // Whether the occurrence at `at` is answered; `read` grows by the bytes the test read, and
    // `last` (in the pass that indexes) carries the blanks skipped after the previous one.
    bool accepts(size_t at, uint64_t& read, BlankRun* last) const;
    // Scans from `pos` within what is left of the budget; none once it is spent (the caller
    // then indexes). `found` is the answer of a scan that completed.
    bool scan(size_t pos, std::optional<size_t>& found) const;
    void build_index() const;

    ByteView data_;
    std::string_view keyword_;
    Which which_;
    mutable std::atomic<uint64_t> scanned_{0};  // bytes read by scans
    mutable std::atomic<bool> indexed_{false};
    mutable std::once_flag found_;
    mutable std::vector<size_t> at_;  // ascending
};

}  // namespace kestune::parser
