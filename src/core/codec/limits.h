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

using Bytes = std::vector<uint8_t>;

}  // namespace kestune::codec
