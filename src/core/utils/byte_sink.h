// ByteSink: where the writing devices and converters send their output (a Python file object
// through the binding's writer, or a string in memory). Every write can fail; the caller decides
// what a failure means for its output.
#pragma once

#include <string>

#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::utils {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all the bytes; an empty write does nothing and succeeds.
    virtual Result<void> write(ByteView bytes) = 0;
    // Pushes buffered output on; sinks without a buffer succeed at once.
    virtual Result<void> flush() { return {}; }
};

// A sink that appends to a string it owns.
class StringSink final : public ByteSink {
public:
    Result<void> write(ByteView bytes) override {
        text.append(as_chars(bytes));
        return {};
    }
    std::string text;
};

}  // namespace kestune::utils
