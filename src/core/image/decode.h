// Bounded decoding of image streams for export: the stream's filter list, and a filter chain
// that stops where an exported format begins (JPEG, JPEG 2000, JBIG2) and never produces more
// than a given number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/codec/limits.h"
#include "core/document/filters.h"
#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"

namespace kestune::document {
class PDFDocument;
}

namespace kestune::image {

using document::FilterEntry;

// The filters of a stream in the order they apply, each with its parameters.
struct FilterList {
    std::vector<FilterEntry> entries;
    // A Filter value or array element that is not a name (a number, a reference not followed):
    // data behind such a filter cannot be decoded here.
    bool has_unnamed = false;
};

// The filter list of a stream, from its own "Filter" and "DecodeParms" entries
// (document::filter_entries). With a document, both are read as written through references:
// Filter and each element of a Filter array, DecodeParms, each element of a DecodeParms array, and
// each entry of a parameter dictionary.
FilterList get_filters(const PDFStream& stream, const document::PDFDocument* doc = nullptr);

// Where the chain stopped: at an image format written as it stands, or after the last filter.
enum class StopKind : uint8_t { None, Dct, Jpx, Jbig2 };

struct DecodedImage {
    PdfBytes data;
    StopKind stop = StopKind::None;
    // Some filter of the chain was passed over without decoding (an unknown or unnamed filter):
    // the bytes are not plain samples.
    bool undecoded = false;
    // The bytes the filters before the last produced, in all.
    uint64_t before_last = 0;
};

// Runs the filters in order over `data`. Flate, LZW, RunLength, ASCIIHex, ASCII85 and CCITT
// Group 4 are decoded; a DCT, JPX or JBIG2 filter stops the chain with the data still in that
// format; Crypt passes the (already decrypted) data on; unknown filters and CCITT Group 3 (a K
// of 0 or more) pass it on unchanged and mark the result undecoded. Each decoded filter's
// parameters may ask for a TIFF or PNG predictor. With a limit, the last filter's output (after its
// predictor) stops at `limit` bytes and passes on its first `limit` (an image's samples are followed
// by bytes it does not need in many real files; the limit keeps a bomb from running far past them).
// The filters before it hold encoded data, which can be longer than the samples: each stops at the
// larger of `limit` and kImageDecodeCap instead.
Result<DecodedImage> decode_image_data(PdfBytes data, const FilterList& filters, std::optional<size_t> limit);

// The same chain, whose bytes must fit the limit: the last step that would pass it (a step before
// it: the larger of the limit and kImageDecodeCap) fails with DecodeError "decoded data exceeds
// expected size ({} > {})".
Result<PdfBytes> decode_stream_data_limited(PdfBytes data, const FilterList& filters, std::optional<size_t> limit);

// Inflates zlib data (raw DEFLATE when the zlib header is missing) in reads of 8 KiB, failing
// as soon as the running total passes the limit, or with AtLimit::Stop (and a limit) ending there
// with the first `limit` bytes. Corrupt data fail with "FlateDecode error: {}"; data that simply
// end before the stream's end keep what they inflated.
Result<codec::Bytes> flate_decode_limited(ByteView data, std::optional<size_t> limit,
                                          codec::AtLimit at_limit = codec::AtLimit::Fail);

// The data, or "decoded data exceeds expected size ({} > {})" when longer than the limit.
Result<PdfBytes> enforce_max_len(PdfBytes data, std::optional<size_t> limit);

// TIFF predictor 2, as the stream decoders undo it (document::apply_tiff_predictor: 1 to 16 bits
// per component). Non-positive Colors or Columns fail with DecodeError.
Result<codec::Bytes> apply_tiff_predictor(ByteView data, const PDFDict& params);

// PNG predictors: each stored row is a type byte and the row (its bit length rounded up to whole
// bytes); a trailing partial row is dropped; a type byte above 4 fails with "invalid PNG predictor".
Result<codec::Bytes> apply_png_predictor(ByteView data, const PDFDict& params);
Result<codec::Bytes> apply_png_predictor_impl(ByteView data, int64_t columns, int64_t colors,
                                              int64_t bits_per_component);

}  // namespace kestune::image
