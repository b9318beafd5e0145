/*
 * Decodes Flate data, undoes row predictors, and turns a stream's Filter and DecodeParms values
 * into the entries that the filter chain walks. Flate input is classed as zlib or raw by its first
 * two bytes and inflated in one fast pass. If that pass fails or runs out of input, its output is
 * dropped and the same input is inflated again byte by byte, keeping what comes out before the
 * damage. Going over the byte limit is an error in both passes. The predictors then rewrite the
 * decoded buffer in place, taking the row layout from the filter's parameter dictionary.
 */
#include "core/document/filters.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/utils/ascii.h"

namespace kestune::document {

// The two bytes, read as one big-endian number, must be a multiple of 31: 0x78 0x9C is 30876, or
// 31 x 996, and passes. Fewer than two bytes count as having no header.
bool has_zlib_header(ByteView data) {
    if (data.size() < 2) return false;
    uint8_t cmf = data[0];
    uint8_t flg = data[1];
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((static_cast<unsigned>(cmf) << 8) | flg) % 31 == 0;
}

namespace {

// StreamEnd and Limit settle the result of a decode. Error and Truncated send flate_decode to the
// slow recovery pass.
enum class InflateEnd { StreamEnd, Error, Truncated, Limit };

// Owns one zlib inflate state and releases it exactly once, which is why it cannot be copied.
// Check ok() before using s().
class Inflater {
public:
    explicit Inflater(bool raw) {
        // Null allocator fields make zlib use its default allocator, so they must be cleared
        // before inflateInit2 reads them.
        std::memset(&s_, 0, sizeof s_);
        // Negative window bits select raw DEFLATE with no header or checksum; 15 in either sign
        // allows the full 32 KiB window.
        ok_ = inflateInit2(&s_, raw ? -15 : 15) == Z_OK;
    }
    ~Inflater() {
        if (ok_) inflateEnd(&s_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& s() { return s_; }

private:
    z_stream s_;
    bool ok_ = false;
};

// Inflates all of `in` into `out` in one pass, growing the output as needed.
InflateEnd inflate_all(ByteView in, bool raw, size_t limit, codec::Bytes& out) {
    Inflater inf(raw);
    if (!inf.ok()) return InflateEnd::Error;
    z_stream& s = inf.s();
    constexpr size_t kChunk = size_t{1} << 30;  // zlib counts in 32-bit units
    size_t in_pos = 0;
    size_t produced = 0;
    // Starts at about four times the input, but at most one byte above the limit. That extra byte
    // tells an output that just fits from one that is too long: with a limit of 100 the buffer can
    // reach 101, and a 101st byte proves the overrun.
    size_t cap = std::min(std::max<size_t>(in.size() * 4, 4096), limit < SIZE_MAX ? limit + 1 : limit);
    out.resize(cap);
    for (;;) {
        if (produced == out.size()) {
            if (out.size() > limit) {
                out.clear();
                return InflateEnd::Limit;
            }
            // Doubles the buffer, stopping at SIZE_MAX where doubling would overflow and at the
            // same limit-plus-one ceiling.
            size_t grown = out.size() > (SIZE_MAX / 2) ? SIZE_MAX : out.size() * 2;
            out.resize(std::min(grown, limit < SIZE_MAX ? limit + 1 : limit));
        }
        size_t in_avail = std::min(in.size() - in_pos, kChunk);
        size_t out_avail = std::min(out.size() - produced, kChunk);
        // The pointers are set again on every round because resizing may have moved the output
        // buffer. The const_cast only satisfies zlib's non-const field; inflate does not write to
        // its input.
        s.next_in = const_cast<Bytef*>(in.data() + in_pos);
        s.avail_in = static_cast<uInt>(in_avail);
        s.next_out = out.data() + produced;
        s.avail_out = static_cast<uInt>(out_avail);
        int rc = inflate(&s, Z_NO_FLUSH);
        in_pos += in_avail - s.avail_in;
        produced += out_avail - s.avail_out;
        if (produced > limit) {
            out.clear();
            return InflateEnd::Limit;
        }
        if (rc == Z_STREAM_END) {
            out.resize(produced);
            return InflateEnd::StreamEnd;
        }
        // Z_BUF_ERROR is not fatal in zlib. Z_OK with output room to spare and no input left means
        // that nothing more can come, so a stream that has not reached its end is cut off.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && s.avail_out != 0 && in_pos == in.size())) {
            // No progress possible: either the input is used up or the output is full.
            if (s.avail_out == 0) continue;
            out.resize(produced);
            return InflateEnd::Truncated;
        }
        if (rc != Z_OK) {
            out.resize(produced);
            return InflateEnd::Error;
        }
    }
}

}  // namespace

PdfError decode_limit_error(size_t limit) {
    return PdfError::decode_limit("decoded data exceed the limit of " + std::to_string(limit) + " bytes");
}

bool is_flate_decode(std::string_view n) { return ascii_iequals(n, "FlateDecode") || ascii_iequals(n, "Fl"); }
bool is_lzw_decode(std::string_view n) { return ascii_iequals(n, "LZWDecode") || ascii_iequals(n, "LZW"); }
bool is_ascii85_decode(std::string_view n) { return ascii_iequals(n, "ASCII85Decode") || ascii_iequals(n, "A85"); }
bool is_asciihex_decode(std::string_view n) { return ascii_iequals(n, "ASCIIHexDecode") || ascii_iequals(n, "AHx"); }
bool is_runlength_decode(std::string_view n) { return ascii_iequals(n, "RunLengthDecode") || ascii_iequals(n, "RL"); }
bool is_ccittfax_decode(std::string_view n) { return ascii_iequals(n, "CCITTFaxDecode") || ascii_iequals(n, "CCF"); }
bool is_dct_decode(std::string_view n) { return ascii_iequals(n, "DCTDecode") || ascii_iequals(n, "DCT"); }
bool is_jpx_decode(std::string_view n) { return ascii_iequals(n, "JPXDecode") || ascii_iequals(n, "JPX"); }
bool is_jbig2_decode(std::string_view n) { return ascii_iequals(n, "JBIG2Decode"); }
bool is_crypt_filter(std::string_view n) { return ascii_iequals(n, "Crypt"); }

// `unnamed` is only ever set to true here, so the caller must initialise it to false.
std::vector<FilterEntry> filter_entries(const PDFObject& filter, const PDFObject* parms, bool* unnamed) {
    std::vector<FilterEntry> out;
    // Parameter slots: one per DecodeParms entry, empty where the entry is not a dictionary.
    std::vector<const PDFDict*> slots;
    if (parms) {
        if (const PDFDict* d = parms->dict_if()) {
            // The slots point into `parms` and live only for this call; params_for copies the
            // dictionary into the entry.
            slots.push_back(d);
        } else if (const PDFArray* a = parms->array_if()) {
            slots.reserve(a->size());
            for (const PDFObject& e : *a) slots.push_back(e.dict_if());
        }
    }
    const auto params_for = [&](size_t i, size_t nfilters) -> std::optional<PDFDict> {
        // A lone slot serves every filter, even when it came from a one-element array. With two
        // filters and the parameters [null, dictionary] there are two slots, so only the second
        // filter gets parameters.
        const PDFDict* d = slots.size() == 1 && nfilters > 1 ? slots[0] : i < slots.size() ? slots[i] : nullptr;
        if (!d) return std::nullopt;
        return *d;
    };
    const auto mark_unnamed = [&] {
        if (unnamed) *unnamed = true;
    };
    if (const Name* n = filter.name_if()) {
        out.push_back(FilterEntry{n->str(), params_for(0, 1)});
    } else if (const PDFArray* a = filter.array_if()) {
        out.reserve(a->size());
        for (size_t i = 0; i < a->size(); ++i) {
            if (const Name* n = (*a)[i].name_if()) {
                out.push_back(FilterEntry{n->str(), params_for(i, a->size())});
            } else {
                mark_unnamed();
            }
        }
    } else {
        mark_unnamed();
    }
    return out;
}

int64_t param_int(const PDFDict* params, std::string_view key, int64_t def) {
    if (!params) return def;
    const PDFObject* v = params->get(key);
    if (v && v->is_int()) return *v->as_int();
    return def;
}

bool param_bool(const PDFDict* params, std::string_view key, bool def) {
    if (!params) return def;
    const PDFObject* v = params->get(key);
    if (v && v->is_bool()) return *v->as_bool();
    return def;
}

Result<codec::Bytes> decompress_corrupted(ByteView data, bool raw_deflate, size_t limit) {
    codec::Bytes out;
    out.reserve(std::min(data.size() > SIZE_MAX / 2 ? SIZE_MAX : data.size() * 2, limit));
    Inflater inf(raw_deflate);
    // An inflater that cannot be set up yields empty output, not an error.
    if (!inf.ok()) return out;
    z_stream& s = inf.s();
    uint8_t window[4096];
    size_t pos = 0;
    for (;;) {
        const bool have_input = pos < data.size();
        s.next_in = const_cast<Bytef*>(data.data() + pos);
        // Offering a single byte means that everything the earlier bytes produced has already been
        // copied to `out` when a bad byte makes zlib fail.
        s.avail_in = have_input ? 1u : 0u;
        s.next_out = window;
        s.avail_out = sizeof window;
        int rc = inflate(&s, Z_NO_FLUSH);
        size_t consumed = (have_input ? 1u : 0u) - s.avail_in;
        size_t produced = sizeof window - s.avail_out;
        // `out` never holds more than `limit` bytes, so the subtraction cannot wrap, while adding
        // the two sizes could. With a limit of 100 and 90 bytes held, 10 more pass and 11 fail.
        if (produced > limit - out.size()) return fail(decode_limit_error(limit));
        // Copied before `rc` is examined, so bytes produced by the call that ends the loop are
        // kept too.
        out.insert(out.end(), window, window + produced);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (consumed == 0 && produced > 0) continue;  // only drained pending output: keep draining
        // Reached once the input is used up and a call without input has produced nothing more to
        // drain.
        if (!have_input) break;
        // Moves on by at least one byte, so a call that neither consumes nor produces anything
        // cannot loop forever.
        pos += consumed > 0 ? consumed : 1;
    }
    return out;
}

Result<codec::Bytes> flate_decode(ByteView data, size_t limit) {
    // Both passes use this one decision, so data with a damaged zlib header are tried as raw
    // DEFLATE in the recovery pass as well.
    const bool raw = !has_zlib_header(data);
    codec::Bytes out;
    switch (inflate_all(data, raw, limit, out)) {
        case InflateEnd::StreamEnd: return out;
        case InflateEnd::Limit: return fail(decode_limit_error(limit));
        case InflateEnd::Error:
        case InflateEnd::Truncated: break;
    }
    out = codec::Bytes();  // the partial output of the failed pass is not used
    return decompress_corrupted(data, raw, limit);
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. Ties must go
// to a, then b, for the result to match the PNG encoder's. For a=10, b=20, c=15 the estimate is
// 15, so c wins; for c=10 it is 20, so b wins.
uint8_t paeth_predictor(uint8_t a, uint8_t b, uint8_t c) {
    int p = int{a} + int{b} - int{c};
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

void apply_predictor(codec::Bytes& data, const PDFDict& params) {
    const PDFObject* p = params.get("Predictor");
    if (!p || !p->is_int()) return;
    uint64_t predictor = static_cast<uint64_t>(*p->as_int());
    if (predictor == 2) {
        apply_tiff_predictor(data, params);
    } else if (predictor >= 10) {
        // The exact number from 10 up does not matter, because each stored row names its own
        // filter in its tag byte.
        apply_png_predictor(data, params);
    }
}

namespace {

// Sample `i` of `bits` bits (below 16) of a row, and its replacement: a sample spans at most three
// bytes, read and written only within the row's `len` bytes.
uint32_t sample_at(const uint8_t* row, size_t len, size_t i, unsigned bits) {
    const size_t bit = i * bits;
    const size_t at = bit / 8;
    uint32_t window = 0;
    // Bytes past the end of the row read as zero, so a sample near the end never touches memory
    // outside it.
    for (size_t k = 0; k < 3; ++k) window = (window << 8) | (at + k < len ? row[at + k] : 0u);
    // For 12-bit sample 1, the bit offset is 12, so the window starts at byte 1 and the shift is
    // 24 - 4 - 12 = 8. That leaves the low half of byte 1 followed by all of byte 2.
    const unsigned shift = 24 - static_cast<unsigned>(bit % 8) - bits;
    return (window >> shift) & ((1u << bits) - 1);
}

void set_sample(uint8_t* row, size_t len, size_t i, unsigned bits, uint32_t value) {
    const size_t bit = i * bits;
    const size_t at = bit / 8;
    const unsigned shift = 24 - static_cast<unsigned>(bit % 8) - bits;
    const uint32_t mask = ((1u << bits) - 1) << shift;
    const uint32_t placed = (value << shift) & mask;
    for (size_t k = 0; k < 3 && at + k < len; ++k) {
        const unsigned byte_shift = 16 - 8 * static_cast<unsigned>(k);
        // Keeps the neighbouring samples' bits in a shared byte: writing 0xA as 4-bit sample 1
        // over 0x35 gives 0x3A. The casts to uint8_t drop bits that belong to earlier bytes of the
        // window.
        const auto keep = static_cast<uint8_t>(~(mask >> byte_shift));
        row[at + k] = static_cast<uint8_t>((row[at + k] & keep) | (placed >> byte_shift));
    }
}

// Undoes the predictor over one row of `len` bytes holding at most `samples` samples: each sample
// from the `colors`-th on adds the sample `colors` before it, modulo 2^bits (16-bit samples
// big-endian; a partial last row holds its whole samples only; the bits padding a row to whole
// bytes stay as they are).
void undo_tiff_row(uint8_t* row, size_t len, size_t samples, size_t colors, unsigned bits) {
    if (bits == 8) {
        // Must run left to right, since each step adds a byte that is already restored: with one
        // colour, 10 5 5 becomes 10 15 20.
        for (size_t i = colors; i < len; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - colors]);
        return;
    }
    if (bits == 16) {
        // Halving `len` rounds down, so an odd last byte in a cut-off row is left alone.
        for (size_t i = colors; i < len / 2; ++i) {
            const size_t j = i - colors;
            const auto v = static_cast<uint16_t>(((row[2 * i] << 8) | row[2 * i + 1]) + ((row[2 * j] << 8) | row[2 * j + 1]));
            row[2 * i] = static_cast<uint8_t>(v >> 8);
            row[2 * i + 1] = static_cast<uint8_t>(v);
        }
        return;
    }
    // Stops at the real samples, not at the padding: a row of ten 1-bit samples takes 2 bytes, and
    // its last 6 bits are not touched.
    const size_t count = std::min(len * 8 / bits, samples);
    const uint32_t mask = (1u << bits) - 1;
    for (size_t i = colors; i < count; ++i) {
        set_sample(row, len, i, bits, (sample_at(row, len, i, bits) + sample_at(row, len, i - colors, bits)) & mask);
    }
}

}  // namespace

void apply_tiff_predictor(codec::Bytes& data, const PDFDict& params) {
    const int64_t colors = param_int(&params, "Colors", 1);
    const int64_t columns = param_int(&params, "Columns", 1);
    const int64_t bpc = param_int(&params, "BitsPerComponent", 8);
    // Degenerate rows, and samples of more than 16 bits, leave the data as they are.
    if (colors <= 0 || columns <= 0 || bpc <= 0 || bpc > 16) return;
    using u128 = unsigned __int128;
    // A row's samples, their bits rounded up to whole bytes.
    const u128 row128 = (static_cast<u128>(colors) * static_cast<u128>(columns) * static_cast<u128>(bpc) + 7) / 8;
    // Data shorter than one row are treated as a single partial row. Otherwise 3 colours x 5
    // columns x 4 bits is 60 bits, giving 8-byte rows.
    const size_t row = row128 > data.size() ? data.size() : static_cast<size_t>(row128);
    // A zero step would keep the loop below from advancing.
    if (row == 0) return;
    const auto ncolors = static_cast<size_t>(colors);
    // A row of `row` bytes holds at most 8 x row samples: the count fits however large Columns is.
    const auto samples = static_cast<size_t>(
        std::min<u128>(static_cast<u128>(colors) * static_cast<u128>(columns), static_cast<u128>(row) * 8));
    for (size_t start = 0; start < data.size(); start += row) {
        undo_tiff_row(data.data() + start, std::min(row, data.size() - start), samples, ncolors,
                      static_cast<unsigned>(bpc));
    }
}

void apply_png_predictor(codec::Bytes& data, const PDFDict& params) {
    apply_png_predictor_impl(data, param_int(&params, "Columns", 1), param_int(&params, "Colors", 1),
                             param_int(&params, "BitsPerComponent", 8));
}

void apply_png_predictor_impl(codec::Bytes& data, int64_t columns, int64_t colors, int64_t bits_per_component) {
    // Non-positive parameters describe no image: the data pass through unchanged.
    if (columns <= 0 || colors <= 0 || bits_per_component <= 0) return;
    unsigned __int128 bits_pp = static_cast<unsigned __int128>(colors) * static_cast<unsigned __int128>(bits_per_component);
    unsigned __int128 row_bits = bits_pp * static_cast<unsigned __int128>(columns);
    unsigned __int128 row128 = (row_bits + 7) / 8;
    // Distance in bytes to the matching byte of the pixel on the left, at least 1: 3 colours of 8
    // bits give 3, one colour of 4 bits gives 1. A distance beyond the data is capped at size + 1,
    // which no index reaches, so the left neighbour then counts as zero.
    size_t bpp = bits_pp / 8 >= 1 ? (bits_pp / 8 > data.size() ? data.size() + 1 : static_cast<size_t>(bits_pp / 8)) : 1;
    // A stored row takes row + 1 bytes with its tag, so data of exactly `row` bytes are still one
    // short.
    if (row128 >= data.size()) {  // not one whole stored row
        data.clear();
        return;
    }
    const size_t row = static_cast<size_t>(row128);
    // Ten bytes with 3-byte rows hold two stored rows of 4; the 2 bytes left over are dropped and
    // 6 are returned.
    const size_t rows = data.size() / (row + 1);
    uint8_t* buf = data.data();
    // Row r is read from r * (row + 1) and written to r * row: the write never overtakes the read.
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* in = buf + r * (row + 1);
        const uint8_t tag = in[0];
        ++in;
        uint8_t* out = buf + r * row;
        // Points at the previous row in its restored form, as the filters require. The first row
        // has none, and the cases below treat its missing neighbours as zeros.
        const uint8_t* up = r > 0 ? out - row : nullptr;
        switch (tag) {
            case 1:
                // Source and destination overlap, with `out` behind `in`, so bytes must be handled
                // in ascending order. That order also ensures that out[i - bpp] is already
                // restored.
                for (size_t i = 0; i < row; ++i) out[i] = static_cast<uint8_t>(in[i] + (i >= bpp ? out[i - bpp] : 0));
                break;
            case 2: {
                if (!up) {
                    std::memmove(out, in, row);
                    break;
                }
                // Sixteen bytes at a time, each block read whole before it is written (the row
                // written overlaps the stored row read just after it), then the rest one by one.
                size_t i = 0;
                for (; i + 16 <= row; i += 16) {
                    uint8_t a[16], b[16];
                    std::memcpy(a, in + i, 16);
                    std::memcpy(b, up + i, 16);
                    for (int k = 0; k < 16; ++k) a[k] = static_cast<uint8_t>(a[k] + b[k]);
                    std::memcpy(out + i, a, 16);
                }
                for (; i < row; ++i) out[i] = static_cast<uint8_t>(in[i] + up[i]);
                break;
            }
            case 3:
                for (size_t i = 0; i < row; ++i) {
                    unsigned a = i >= bpp ? out[i - bpp] : 0;
                    unsigned b = up ? up[i] : 0;
                    // Added as unsigned so that the carry survives halving: 200 and 100 average to
                    // 150, where an 8-bit sum would give 22.
                    out[i] = static_cast<uint8_t>(in[i] + ((a + b) >> 1));
                }
                break;
            case 4:
                for (size_t i = 0; i < row; ++i) {
                    uint8_t a = i >= bpp ? out[i - bpp] : 0;
                    uint8_t b = up ? up[i] : 0;
                    uint8_t c = (up && i >= bpp) ? up[i - bpp] : 0;
                    out[i] = static_cast<uint8_t>(in[i] + paeth_predictor(a, b, c));
                }
                break;
            // Tag 0 means unfiltered, and unknown tags are handled the same way. memmove is needed
            // because the two rows can overlap.
            default:
                std::memmove(out, in, row);
                break;
        }
    }
    data.resize(rows * row);
}

}  // namespace kestune::document
