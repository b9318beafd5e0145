#include "core/parser/stream_ends.h"

#include <algorithm>
#include <string_view>

namespace kestune::parser {

std::optional<size_t> StreamEnds::next(size_t pos) const {
    std::call_once(found_, [this] {
        static constexpr std::string_view kEnd = "endstream";
        const std::string_view s = as_chars(data_);
        at_.clear();  // a pass cut short by a failed allocation starts again
        // The keyword cannot overlap itself, so the occurrences follow one another.
        for (size_t at = s.find(kEnd); at != std::string_view::npos; at = s.find(kEnd, at + kEnd.size())) {
            at_.push_back(at);
        }
    });
    auto it = std::lower_bound(at_.begin(), at_.end(), pos);
    if (it == at_.end()) return std::nullopt;
    return *it;
}

}  // namespace kestune::parser
