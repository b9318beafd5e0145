// RunLengthDecode: the PackBits-style run-length filter of PDF, decoded leniently.
#pragma once

#include <cstddef>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::codec {

// Length byte 0..127: that many plus one literal bytes follow; 129..255: the next byte is repeated
// 257 - length times; 128 ends the data. A literal run longer than the remaining data skips only its
// length byte; a repeat run without its byte ends decoding. Fails only when the output would exceed
// `limit`; with AtLimit::Stop it ends there instead, with the output's first `limit` bytes.
Result<Bytes> rldecode(ByteView data, size_t limit = kMaxDecodedBytes, AtLimit at_limit = AtLimit::Fail);

}  // namespace kestune::codec
