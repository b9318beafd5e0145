// ASCII85Decode and ASCIIHexDecode: lenient decoders for the two text encodings of PDF streams.
// Stray bytes are skipped and truncated data ends decoding; the only failure is output past `limit`.
#pragma once

#include <cstddef>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::codec {

// Decodes ASCII85 text. A leading "<~" is dropped, the text ends at the first '~', bytes outside
// '!'..'u' (and 'z') are ignored, 'z' stands for "!!!!!", a last group of n characters yields n - 1
// bytes, and a group worth more than 2^32 - 1 wraps around.
Result<Bytes> ascii85decode(ByteView data, size_t limit = kMaxDecodedBytes);

// Decodes hex digits up to the first '>' (or the end); non-digits are skipped, and an odd last digit
// becomes the high nibble of a final byte.
Result<Bytes> asciihexdecode(ByteView data, size_t limit = kMaxDecodedBytes);

}  // namespace kestune::codec
