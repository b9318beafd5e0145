// The output limit shared by every decoder of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestune::codec {

// A decoder that would produce more than this many bytes stops with DecodeError.
inline constexpr size_t kMaxDecodedBytes = size_t{512} << 20;

using Bytes = std::vector<uint8_t>;

}  // namespace kestune::codec
