// The output limit shared by every decoder of the core (kept with the other limits in
// utils/limits.h), and the decoders' byte vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/utils/limits.h"

namespace kestune::codec {

// A decoder that would produce more than this many bytes stops with DecodeError.
using utils::limits::kMaxDecodedBytes;

// What a decoder does when its output would pass the limit it was given: fail with DecodeError,
// or stop there and give the output up to the limit (image export keeps an image's samples and
// leaves the bytes past them, which real files often carry).
enum class AtLimit : uint8_t { Fail, Stop };

using Bytes = std::vector<uint8_t>;

}  // namespace kestune::codec
