// Byte sinks: where the converters write their output. A sink takes whole runs of bytes and may
// refuse one (a Python file object that raised); the converters ignore a refused write and go on.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kestune::device {

template <class S>
concept ByteSink = requires(S& s, std::string_view bytes) {
    { s.write_all(bytes) } -> std::same_as<Result<void>>;
    { s.flush() } -> std::same_as<Result<void>>;
};

// Appends to a string it borrows for its whole life; never fails.
class StringSink {
public:
    explicit StringSink(std::string& out) : out_(&out) {}

    Result<void> write_all(std::string_view bytes) {
        out_->append(bytes);
        return {};
    }
    Result<void> flush() { return {}; }

private:
    std::string* out_;
};

}  // namespace kestune::device
