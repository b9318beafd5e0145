// Fuzz target: every stream filter of the chain with its parameters. An eight-byte header picks
// the filters (one, or two in a row) and their parameters; the rest is the encoded data. Output is
// bounded well below the decoders' limit so that runs stay fast.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/document/filters.h"

using namespace kestune;

namespace {

constexpr size_t kFuzzOutputLimit = size_t{16} << 20;

const char* const kFilters[] = {"FlateDecode", "LZWDecode",      "ASCII85Decode", "ASCIIHexDecode",
                                "RunLengthDecode", "CCITTFaxDecode", "Fl",            "DCTDecode",
                                "Crypt",       "BogusDecode"};
constexpr size_t kFilterCount = sizeof kFilters / sizeof kFilters[0];

PDFDict params_from(const uint8_t* h) {
    PDFDict p;
    // Predictor: none, TIFF 2, PNG 10 to 15, or an odd value.
    static const int64_t kPredictors[] = {0, 2, 10, 11, 12, 13, 14, 15, 1, 9, -1};
    const int64_t predictor = kPredictors[h[2] % (sizeof kPredictors / sizeof kPredictors[0])];
    if (predictor != 0) p.set(Name("Predictor"), PDFObject(predictor));
    static const int64_t kBits[] = {1, 2, 4, 8, 16, 3, 0, 32};
    p.set(Name("Colors"), PDFObject(int64_t{h[3] % 5}));
    p.set(Name("BitsPerComponent"), PDFObject(kBits[h[4] % 8]));
    const int64_t columns = (int64_t{h[5]} << 8 | h[6]) - 16;  // some zero and negative values
    p.set(Name("Columns"), PDFObject(columns));
    p.set(Name("EarlyChange"), PDFObject(int64_t{h[7] & 1}));
    p.set(Name("EncodedByteAlign"), PDFObject((h[7] & 2) != 0));
    p.set(Name("BlackIs1"), PDFObject((h[7] & 4) != 0));
    p.set(Name("K"), PDFObject(int64_t{static_cast<int8_t>(h[7]) >> 3}));
    if (h[2] & 0x80) p.set(Name("Rows"), PDFObject(int64_t{h[6]}));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    std::vector<document::FilterEntry> filters;
    filters.push_back(document::FilterEntry{kFilters[data[0] % kFilterCount], params_from(data)});
    if (data[1] % 3 == 1) {
        filters.push_back(document::FilterEntry{kFilters[data[1] / 3 % kFilterCount], std::nullopt});
    } else if (data[1] % 3 == 2) {
        filters.insert(filters.begin(), document::FilterEntry{kFilters[data[1] / 3 % kFilterCount], std::nullopt});
    }
    const PdfBytes input = PdfBytes::copy_of(ByteView(data + 8, size - 8));
    auto out = document::apply_filter_list(input, filters, kFuzzOutputLimit);
    if (out && out->size() > kFuzzOutputLimit) __builtin_trap();  // the bound is the caller's
    // Flate's recovery of damaged data, on its own.
    auto recovered = document::decompress_corrupted(input.view(), data[0] & 1, kFuzzOutputLimit);
    if (recovered && recovered->size() > kFuzzOutputLimit) __builtin_trap();
    return 0;
}
