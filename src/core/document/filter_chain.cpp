// The filter chain: every named filter in order, each followed by its predictor.
#include <limits>

#include "core/codec/ascii85.h"
#include "core/codec/ccitt.h"
#include "core/codec/lzw.h"
#include "core/codec/runlength.h"
#include "core/document/filters.h"
#include "core/utils/limits.h"

namespace kestune::document {

namespace {

// Missing or non-integer entries take the defaults given here, so an absent Columns means 1728,
// while an explicit 0, a negative value or one above the codec's maximum fails the whole chain.
Result<codec::CcittParams> ccitt_params(const PDFDict* params) {
    codec::CcittParams p;
    int64_t columns = param_int(params, "Columns", 1728);
    if (columns <= 0 || static_cast<uint64_t>(columns) > codec::kMaxCcittColumns) {
        return fail(PdfError::decode_error("invalid CCITTFaxDecode Columns: " + std::to_string(columns)));
    }
    p.columns = static_cast<size_t>(columns);
    int64_t k = param_int(params, "K", 0);
    // Going through unsigned types keeps the low 32 bits instead of clamping: 4294967295 becomes
    // -1, and -1 stays -1.
    p.k = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(k)));  // narrowed to 32 bits
    p.encoded_byte_align = param_bool(params, "EncodedByteAlign", false);
    p.black_is_1 = param_bool(params, "BlackIs1", false);
    return p;
}

}  // namespace

// Each pass replaces `data` with its own output, so the limit bounds every stage separately, not
// their sum. The first failing stage ends the chain and its error is returned.
Result<PdfBytes> apply_filter_list(PdfBytes data, const std::vector<FilterEntry>& filters, size_t limit) {
    for (const FilterEntry& f : filters) {
        const std::string& name = f.name;
        const PDFDict* params = f.params ? &*f.params : nullptr;
        // Filters listed after an image filter are not run either: ASCII85Decode followed by
        // DCTDecode returns the still encoded DCT bytes.
        if (is_dct_decode(name) || is_jpx_decode(name) || is_jbig2_decode(name)) return data;
        codec::Bytes out;
        if (is_flate_decode(name)) {
            out = KESTUNE_TRY(flate_decode(data.view(), limit));
        } else if (is_lzw_decode(name)) {
            int64_t early = param_int(params, "EarlyChange", 1);
            // Clamped, not wrapped: 4294967296 would narrow to 0 and turn a non-zero EarlyChange
            // into a zero one.
            int32_t early32 = early < std::numeric_limits<int32_t>::min()   ? std::numeric_limits<int32_t>::min()
                              : early > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                            : static_cast<int32_t>(early);
            out = KESTUNE_TRY(codec::lzwdecode_with_earlychange(data.view(), early32, limit));
        } else if (is_ascii85_decode(name)) {
            out = KESTUNE_TRY(codec::ascii85decode(data.view(), limit));
        } else if (is_asciihex_decode(name)) {
            out = KESTUNE_TRY(codec::asciihexdecode(data.view(), limit));
        } else if (is_runlength_decode(name)) {
            out = KESTUNE_TRY(codec::rldecode(data.view(), limit));
        } else if (is_ccittfax_decode(name)) {
            codec::CcittParams cp = KESTUNE_TRY(ccitt_params(params));
            out = KESTUNE_TRY(codec::ccittfaxdecode(data.view(), cp, limit));
        } else if (is_crypt_filter(name)) {
            return fail(PdfError::not_implemented("/Crypt filter is unsupported"));
        } else {
            return fail(PdfError::not_implemented("Unsupported filter: /'" + name + "'"));
        }
        // Runs after whichever decoder produced `out`, and may shorten it. It must come before the
        // move into `data`, since the next filter expects the bytes with the prediction undone.
        if (params) apply_predictor(out, *params);
        data = PdfBytes::from_vector(std::move(out));
    }
    return data;
}

}  // namespace kestune::document
