// Stream filters: the filter list of a stream, Flate decoding that keeps what damaged data
// still yields, the PNG and TIFF predictors, and the chain that runs them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"

namespace kestune::document {

// One filter of a stream: its name as the file writes it (no slash), and its parameters.
struct FilterEntry {
    std::string name;
    std::optional<PDFDict> params;
};

// Filter names, compared without regard to ASCII case.
bool is_flate_decode(std::string_view name);      // FlateDecode, Fl
bool is_lzw_decode(std::string_view name);        // LZWDecode, LZW
bool is_ascii85_decode(std::string_view name);    // ASCII85Decode, A85
bool is_asciihex_decode(std::string_view name);   // ASCIIHexDecode, AHx
bool is_runlength_decode(std::string_view name);  // RunLengthDecode, RL
bool is_ccittfax_decode(std::string_view name);   // CCITTFaxDecode, CCF
bool is_dct_decode(std::string_view name);        // DCTDecode, DCT
bool is_jpx_decode(std::string_view name);        // JPXDecode, JPX
bool is_jbig2_decode(std::string_view name);      // JBIG2Decode
bool is_crypt_filter(std::string_view name);      // Crypt

// The error of a decoder whose output would pass `limit` bytes: "decoded data exceed the limit of
// N bytes" (a DecodeError that says it is over the limit).
PdfError decode_limit_error(size_t limit);

// The filters a Filter value names (a name, or an array of names), each with its parameters from
// the DecodeParms value beside it (none, a dictionary, or an array of them and other values), both
// as far resolved as the caller could: a single parameter dictionary with several filters applies
// to each of them; otherwise parameters match filters by position. An array element that is not a
// name is left out (its place kept) and, like a Filter value that is neither, sets `unnamed`.
std::vector<FilterEntry> filter_entries(const PDFObject& filter, const PDFObject* parms, bool* unnamed = nullptr);

// Filter parameters: an integer must be an integer object and a flag a boolean object;
// anything else (or no dictionary) gives the default.
int64_t param_int(const PDFDict* params, std::string_view key, int64_t def);
bool param_bool(const PDFDict* params, std::string_view key, bool def);

// Whether `data` start with a zlib header (RFC 1950): deflate method, window of at most 32 KiB,
// valid check bits. Data without one are read as raw DEFLATE.
bool has_zlib_header(ByteView data);

// Inflates a zlib stream, or raw DEFLATE data when the input has no zlib header. Damaged or
// cut-off data yield what inflates before the damage (see decompress_corrupted). Fails only
// when the output would exceed `limit`.
Result<codec::Bytes> flate_decode(ByteView data, size_t limit = codec::kMaxDecodedBytes);

// Recovery of damaged Flate data: a fresh inflater fed one input byte per call; stops at the
// first inflater error, the end of the compressed stream or the end of the input, and returns
// everything produced so far (possibly nothing).
Result<codec::Bytes> decompress_corrupted(ByteView data, bool raw_deflate = false,
                                          size_t limit = codec::kMaxDecodedBytes);

// The predictor a parameter dictionary asks for, applied in place: 2 is TIFF, 10 and up PNG,
// anything else (or no Predictor) leaves the data unchanged.
void apply_predictor(codec::Bytes& data, const PDFDict& params);

// TIFF predictor 2 at any BitsPerComponent from 1 to 16 (each sample adds the one Colors before it
// in its row, modulo 2^bits; 16-bit samples big-endian), rows of Colors x Columns samples padded
// to whole bytes. Other depths, and Colors or Columns below 1, leave the data unchanged.
void apply_tiff_predictor(codec::Bytes& data, const PDFDict& params);

// PNG predictors: every stored row is a tag byte and a row of data; a trailing incomplete row
// is dropped. Works in place: the output is never longer than the input.
void apply_png_predictor(codec::Bytes& data, const PDFDict& params);
void apply_png_predictor_impl(codec::Bytes& data, int64_t columns, int64_t colors, int64_t bits_per_component);

uint8_t paeth_predictor(uint8_t a, uint8_t b, uint8_t c);

// Runs the filters in order over `data`; the output of the last one is the result. Image
// filters the engine does not decode (DCT, JPX, JBIG2) end the chain with the data as they
// stand. Unknown filters and Crypt fail with NotImplemented.
Result<PdfBytes> apply_filter_list(PdfBytes data, const std::vector<FilterEntry>& filters,
                                   size_t limit = codec::kMaxDecodedBytes);

}  // namespace kestune::document
