#include "core/image/decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "core/codec/ascii85.h"
#include "core/codec/ccitt.h"
#include "core/codec/lzw.h"
#include "core/codec/runlength.h"
#include "core/document/document.h"
#include "core/utils/limits.h"
#include "core/utils/num.h"

namespace kestune::image {

namespace {

using document::has_zlib_header;
using document::param_bool;
using document::param_int;

PdfError over_limit(uint64_t size, size_t limit) {
    return PdfError::decode_error("decoded data exceeds expected size (" + std::to_string(size) + " > " +
                                  std::to_string(limit) + ")");
}

// With no limit the decoders still stop at the limit every decoder of the core shares.
size_t hard_limit(std::optional<size_t> limit) { return limit.value_or(codec::kMaxDecodedBytes); }

int32_t clamp_i32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

Result<codec::Bytes> ccitt_decode(ByteView data, const PDFDict* params, size_t limit, codec::AtLimit at_limit) {
    const int64_t columns = param_int(params, "Columns", 1728);
    if (columns <= 0 || static_cast<uint64_t>(columns) > codec::kMaxCcittColumns) {
        return fail(PdfError::decode_error("invalid CCITTFaxDecode Columns: " + std::to_string(columns)));
    }
    codec::CcittParams p;
    p.columns = static_cast<size_t>(columns);
    p.k = clamp_i32(param_int(params, "K", 0));
    p.encoded_byte_align = param_bool(params, "EncodedByteAlign", false);
    p.black_is_1 = param_bool(params, "BlackIs1", false);
    return codec::ccittfaxdecode(data, p, limit, at_limit);
}

// A decoder that stops once its output would pass `limit` reports only that it passed it: the
// size named is the least the output is known to reach.
template <class F>
Result<codec::Bytes> bounded(F&& decode, size_t limit) {
    auto r = decode(limit);
    if (!r) return fail(over_limit(uint64_t{limit} + 1, limit));
    return std::move(*r);
}

// Data longer than the limit: an error, or their first `limit` bytes.
Result<PdfBytes> hold_to(PdfBytes data, std::optional<size_t> limit, codec::AtLimit at_limit) {
    if (at_limit == codec::AtLimit::Stop && limit && data.size() > *limit) return data.slice(0, *limit);
    return enforce_max_len(std::move(data), limit);
}

Result<PdfBytes> apply_predictor(PdfBytes data, const PDFDict* params, std::optional<size_t> limit,
                                 codec::AtLimit at_limit) {
    if (!params) return data;
    const PDFObject* p = params->get("Predictor");
    if (!p || !p->is_int()) return data;
    const int64_t predictor = *p->as_int();
    if (predictor == 2) {
        codec::Bytes out = KESTUNE_TRY(apply_tiff_predictor(data.view(), *params));
        return hold_to(PdfBytes::from_vector(std::move(out)), limit, at_limit);
    }
    if (predictor >= 10) {
        codec::Bytes out = KESTUNE_TRY(apply_png_predictor(data.view(), *params));
        return hold_to(PdfBytes::from_vector(std::move(out)), limit, at_limit);
    }
    return data;
}

}  // namespace

FilterList get_filters(const PDFStream& stream, const document::PDFDocument* doc) {
    FilterList out;
    if (!doc) {
        const PDFObject* filter = stream.get("Filter");
        if (filter) out.entries = document::filter_entries(*filter, stream.get("DecodeParms"), &out.has_unnamed);
        return out;
    }
    out.entries = doc->get_filters(stream, &out.has_unnamed);
    // Entries given by reference (a Predictor, Columns or K of their own object).
    for (FilterEntry& f : out.entries) {
        if (!f.params) continue;
        for (size_t i = 0; i < f.params->size(); ++i) {
            PDFObject* value = f.params->get_mut(f.params->entries()[i].first.view());
            if (!value->is_ref()) continue;
            if (auto r = doc->resolve_internal(*value)) *value = std::move(*r);
        }
    }
    return out;
}

Result<PdfBytes> enforce_max_len(PdfBytes data, std::optional<size_t> limit) {
    if (limit && data.size() > *limit) return fail(over_limit(data.size(), *limit));
    return data;
}

Result<codec::Bytes> flate_decode_limited(ByteView data, std::optional<size_t> limit, codec::AtLimit at_limit) {
    const size_t bound = hard_limit(limit);
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, has_zlib_header(data) ? 15 : -15) != Z_OK) {
        return fail(PdfError::decode_error("FlateDecode error: cannot start the decompressor"));
    }
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{s};

    constexpr size_t kRead = 8192;
    constexpr size_t kMaxIn = size_t{1} << 30;  // zlib counts input in 32-bit units
    uint8_t chunk[kRead];
    codec::Bytes out;
    out.reserve(std::min(std::max<size_t>(data.size() * 2, kRead), bound));
    size_t in_pos = 0;
    uint64_t total = 0;
    for (;;) {
        const size_t in_avail = std::min(data.size() - in_pos, kMaxIn);
        s.next_in = const_cast<Bytef*>(data.data() + in_pos);
        s.avail_in = static_cast<uInt>(in_avail);
        s.next_out = chunk;
        s.avail_out = static_cast<uInt>(kRead);
        const int rc = inflate(&s, Z_NO_FLUSH);
        in_pos += in_avail - s.avail_in;
        const size_t produced = kRead - s.avail_out;
        total += produced;
        if (total > bound) {
            if (at_limit == codec::AtLimit::Fail || !limit) return fail(over_limit(total, bound));
            out.insert(out.end(), chunk, chunk + (produced - static_cast<size_t>(total - bound)));
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        if (rc == Z_STREAM_END) break;
        // Whatever follows could only be cut: what is damaged past the limit is never read.
        if (at_limit == codec::AtLimit::Stop && limit && total == bound) break;
        if (rc == Z_OK) {
            // Input used up and nothing more to give: the data end before the stream does.
            if (produced == 0 && in_pos == data.size()) break;
            continue;
        }
        if (rc == Z_BUF_ERROR) break;  // no progress possible: the input has ended
        const char* msg = s.msg ? s.msg : (rc == Z_NEED_DICT ? "need dictionary" : "invalid data");
        return fail(PdfError::decode_error(std::string("FlateDecode error: ") + msg));
    }
    return out;
}

Result<codec::Bytes> apply_tiff_predictor(ByteView data, const PDFDict& params) {
    const int64_t colors = param_int(&params, "Colors", 1);
    const int64_t columns = param_int(&params, "Columns", 1);
    if (colors <= 0 || columns <= 0) {
        return fail(PdfError::decode_error("invalid TIFF predictor parameters: Colors " + std::to_string(colors) +
                                           ", Columns " + std::to_string(columns)));
    }
    codec::Bytes out(data.begin(), data.end());
    document::apply_tiff_predictor(out, params);  // the stream decoders' predictor, on a copy
    return out;
}

Result<codec::Bytes> apply_png_predictor(ByteView data, const PDFDict& params) {
    return apply_png_predictor_impl(data, param_int(&params, "Columns", 1), param_int(&params, "Colors", 1),
                                    param_int(&params, "BitsPerComponent", 8));
}

Result<codec::Bytes> apply_png_predictor_impl(ByteView data, int64_t columns, int64_t colors,
                                              int64_t bits_per_component) {
    if (columns <= 0 || colors <= 0 || bits_per_component <= 0) {
        return fail(PdfError::decode_error("invalid PNG predictor parameters: Columns " + std::to_string(columns) +
                                           ", Colors " + std::to_string(colors) + ", BitsPerComponent " +
                                           std::to_string(bits_per_component)));
    }
    using u128 = unsigned __int128;
    const u128 bits_pp = static_cast<u128>(colors) * static_cast<u128>(bits_per_component);
    // A row's bits rounded up to whole bytes: rows of 1-bit samples keep their last partial byte.
    const u128 row128 = (bits_pp * static_cast<u128>(columns) + 7) / 8;
    if (row128 >= data.size()) return codec::Bytes();  // not one whole stored row
    const size_t row = static_cast<size_t>(row128);
    const size_t rows = data.size() / (row + 1);
    // The stream decoders' predictor passes an unknown type byte over; here it fails the image.
    for (size_t r = 0; r < rows; ++r) {
        if (data[r * (row + 1)] > 4) return fail(PdfError::decode_error("invalid PNG predictor"));
    }
    codec::Bytes out(data.begin(), data.end());
    document::apply_png_predictor_impl(out, columns, colors, bits_per_component);
    return out;
}

namespace {

Result<DecodedImage> decode_chain(PdfBytes data, const FilterList& filters, std::optional<size_t> limit,
                                  codec::AtLimit at_limit) {
    // Without a limit there is nothing to stop at: the decoders' own limit is an error.
    if (!limit) at_limit = codec::AtLimit::Fail;
    DecodedImage result;
    result.undecoded = filters.has_unnamed;
    const size_t nfilters = filters.entries.size();
    for (size_t i = 0; i < nfilters; ++i) {
        const FilterEntry& f = filters.entries[i];
        // Only the last filter gives the samples: those before it are held to the decode's cap.
        const std::optional<size_t> step =
            i + 1 == nfilters || !limit ? limit : std::optional<size_t>(std::max(*limit, utils::limits::kImageDecodeCap));
        const size_t bound = hard_limit(step);
        const std::string& name = f.name;
        const PDFDict* params = f.params ? &*f.params : nullptr;
        if (document::is_dct_decode(name)) {
            result.stop = StopKind::Dct;
            break;
        }
        if (document::is_jpx_decode(name)) {
            result.stop = StopKind::Jpx;
            break;
        }
        if (document::is_jbig2_decode(name)) {
            result.stop = StopKind::Jbig2;
            break;
        }
        if (document::is_flate_decode(name)) {
            data = PdfBytes::from_vector(KESTUNE_TRY(flate_decode_limited(data.view(), bound, at_limit)));
        } else if (document::is_runlength_decode(name)) {
            data = PdfBytes::from_vector(
                KESTUNE_TRY(bounded([&](size_t l) { return codec::rldecode(data.view(), l, at_limit); }, bound)));
        } else if (document::is_lzw_decode(name)) {
            const int32_t early = clamp_i32(param_int(params, "EarlyChange", 1));
            data = PdfBytes::from_vector(KESTUNE_TRY(bounded(
                [&](size_t l) { return codec::lzwdecode_with_earlychange(data.view(), early, l, at_limit); }, bound)));
        } else if (document::is_asciihex_decode(name) || document::is_ascii85_decode(name)) {
            // Their output is at most four times their input: decoded whole, then measured.
            auto decoded = document::is_asciihex_decode(name) ? codec::asciihexdecode(data.view())
                                                               : codec::ascii85decode(data.view());
            if (!decoded) return fail(std::move(decoded).error());
            data = KESTUNE_TRY(hold_to(PdfBytes::from_vector(std::move(*decoded)), step, at_limit));
        } else if (document::is_ccittfax_decode(name) && param_int(params, "K", 0) >= 0) {
            // Group 3 (K of 0 or more) is not decoded here: the data go on as they are.
            result.undecoded = true;
        } else if (document::is_ccittfax_decode(name)) {
            data = PdfBytes::from_vector(KESTUNE_TRY(ccitt_decode(data.view(), params, bound, at_limit)));
        } else if (!document::is_crypt_filter(name)) {
            // A filter this chain cannot undo: the bytes go on as they are.
            result.undecoded = true;
        }
        data = KESTUNE_TRY(apply_predictor(std::move(data), params, step, at_limit));
        if (i + 1 < nfilters) result.before_last = utils::saturating_add(result.before_last, uint64_t{data.size()});
    }
    result.data = std::move(data);
    return result;
}

}  // namespace

Result<DecodedImage> decode_image_data(PdfBytes data, const FilterList& filters, std::optional<size_t> limit) {
    return decode_chain(std::move(data), filters, limit, codec::AtLimit::Stop);
}

Result<PdfBytes> decode_stream_data_limited(PdfBytes data, const FilterList& filters, std::optional<size_t> limit) {
    DecodedImage d = KESTUNE_TRY(decode_chain(std::move(data), filters, limit, codec::AtLimit::Fail));
    return std::move(d.data);
}

}  // namespace kestune::image
