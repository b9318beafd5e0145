#include "core/parser/stream_ends.h"

#include <algorithm>
#include <string_view>

namespace kestune::parser {

std::optional<size_t> StreamEnds::next(size_t pos) const {
    const std::string_view s = as_chars(data_);
    if (!indexed() && scanned_.load(std::memory_order_relaxed) < s.size()) {
        const size_t from = std::min(pos, s.size());
        const size_t at = s.find(keyword_, from);
        const size_t read = at == std::string_view::npos ? s.size() - from : at + keyword_.size() - from;
        scanned_.fetch_add(read, std::memory_order_relaxed);
        if (at == std::string_view::npos) return std::nullopt;
        return at;
    }
    std::call_once(found_, [this, s] {
        at_.clear();  // a pass cut short by a failed allocation starts again
        // The keyword cannot overlap itself, so the occurrences follow one another.
        for (size_t at = s.find(keyword_); at != std::string_view::npos; at = s.find(keyword_, at + keyword_.size())) {
            at_.push_back(at);
        }
        indexed_.store(true, std::memory_order_release);
    });
    auto it = std::lower_bound(at_.begin(), at_.end(), pos);
    if (it == at_.end()) return std::nullopt;
    return *it;
}

}  // namespace kestune::parser
