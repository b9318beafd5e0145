#include "core/parser/stream_ends.h"

#include <algorithm>
#include <string_view>

namespace kestune::parser {

bool StreamEnds::accepts(size_t at, uint64_t& read, BlankRun* last) const {
    // A keyword is a whole token: "endstreams" or "endobjects" shown as text are none.
    if (which_ != Which::AfterDictionary) {
        const bool whole = keyword_ == "endstream" ? endstream_at(data_, at) : keyword_at(data_, at, keyword_);
        if (!whole) return false;
    }
    switch (which_) {
        case Which::Every: return true;
        case Which::EndingObject: {
            const size_t after = at + keyword_.size();
            const ObjectEnd end = object_ends_before(data_, after, last);
            read += end.reached - after;
            if (last && end.blanks.to > last->to) *last = end.blanks;
            return end.ends;
        }
        case Which::AfterDictionary: {
            size_t reached = at;
            const bool follows = stream_after_dictionary(data_, at, &reached);
            read += at - reached;
            return follows;
        }
    }
    return false;
}

bool StreamEnds::scan(size_t pos, std::optional<size_t>& found) const {
    const std::string_view s = as_chars(data_);
    size_t from = std::min(pos, s.size());
    uint64_t read = 0;
    bool done = false;
    while (!done) {
        // Every question gets one scan however far it reads; a question that tests keywords
        // stops once the budget is spent.
        if (read > 0 && scanned_.load(std::memory_order_relaxed) + read >= s.size()) break;
        const size_t at = s.find(keyword_, from);
        if (at == std::string_view::npos) {
            read += s.size() - from;
            found.reset();
            done = true;
            break;
        }
        const size_t after = at + keyword_.size();
        read += after - from;
        if (accepts(at, read, nullptr)) {
            found = at;
            done = true;
        }
        from = after;
    }
    scanned_.fetch_add(read, std::memory_order_relaxed);
    return done;
}

void StreamEnds::build_index() const {
    const std::string_view s = as_chars(data_);
    at_.clear();  // a pass cut short by a failed allocation starts again
    // The keyword cannot overlap itself, so the occurrences follow one another; the blanks after
    // each are skipped with the last skip's help, so no byte is read more than a few times.
    BlankRun last;
    uint64_t read = 0;
    for (size_t at = s.find(keyword_); at != std::string_view::npos; at = s.find(keyword_, at + keyword_.size())) {
        if (accepts(at, read, &last)) at_.push_back(at);
    }
}

std::optional<size_t> StreamEnds::next(size_t pos) const {
    if (!indexed() && scanned_.load(std::memory_order_relaxed) < data_.size()) {
        std::optional<size_t> found;
        if (scan(pos, found)) return found;
    }
    std::call_once(found_, [this] {
        build_index();
        indexed_.store(true, std::memory_order_release);
    });
    auto it = std::lower_bound(at_.begin(), at_.end(), pos);
    if (it == at_.end()) return std::nullopt;
    return *it;
}

}  // namespace kestune::parser
