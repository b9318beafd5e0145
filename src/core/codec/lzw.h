// LZWDecode: the LZW decoder of PDF and TIFF data (8-bit literals, clear code 256, end code 257,
// codes packed most significant bit first, 9 to 12 bits wide).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::codec {

// Decodes until the end-of-data code, the end of the input or the first invalid code, and returns
// what was decoded until then. `early_change` 0 widens the codes only when the table has used every
// code of the current width; any other value widens them one code earlier (the PDF default). Once
// the table holds 4096 entries without a clear code, codes stay 12 bits wide and no entry is added.
// Fails only when the output would exceed `limit`; with AtLimit::Stop it ends there instead, with
// the output's first `limit` bytes.
Result<Bytes> lzwdecode_with_earlychange(ByteView data, int32_t early_change, size_t limit = kMaxDecodedBytes,
                                         AtLimit at_limit = AtLimit::Fail);

// lzwdecode_with_earlychange(data, 1, limit).
Result<Bytes> lzwdecode(ByteView data, size_t limit = kMaxDecodedBytes);

}  // namespace kestune::codec
