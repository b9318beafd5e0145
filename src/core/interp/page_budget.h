// PageBudget: the bounds on what one page's content may cost, checked as the interpreter runs it,
// and the decoding of its content streams and forms (each decoded once per page). HeavyPageGate:
// the admission of pages past the light bounds, one at a time per extraction call, so that the
// memory of a call stays near one heavy page plus the light ones its other workers run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"
#include "core/utils/limits.h"

namespace kestune::document {
class PDFDocument;
}

namespace kestune::interp {

// Bytes of content one page may run: its content streams as listed, and every form at every run.
// A page past it fails with the decoders' limit error.
using utils::limits::kMaxPageContentBytes;
// Operators (and inline images) one page may run, forms included.
using utils::limits::kMaxPageOperators;
// Bytes of strings one page may show (each a glyph code or part of one).
using utils::limits::kMaxPageTextBytes;
// Path segments, painted paths and images one page may draw.
using utils::limits::kMaxPageGraphics;

// A page becomes heavy, and waits for its call's gate, past any of these.
using utils::limits::kHeavyPageDecodedBytes;
using utils::limits::kHeavyPageGraphics;
using utils::limits::kHeavyPageTextBytes;

// The bounds of one page (the constants above unless a caller, such as a fuzzer wanting fast
// runs, asks for smaller ones). Content bytes above the decoders' limit change nothing.
struct PageLimits {
    size_t content_bytes = kMaxPageContentBytes;
    size_t operators = kMaxPageOperators;
    size_t text_bytes = kMaxPageTextBytes;
    size_t graphics = kMaxPageGraphics;
    size_t heavy_decoded_bytes = kHeavyPageDecodedBytes;
    size_t heavy_text_bytes = kHeavyPageTextBytes;
    size_t heavy_graphics = kHeavyPageGraphics;
};

// Which stream of the document a stream is: its object number when it carries one (streams of
// an encrypted file), else where its data start (the same object always yields the same slice).
struct StreamKey {
    bool by_objid = false;
    uint64_t value = 0;
    static StreamKey of(const PDFStream& stream);
    friend bool operator==(const StreamKey&, const StreamKey&) = default;
};

// Lets one heavy page run at a time. The page holding it may keep one large decoded stream for
// the heavy pages after it (pages that share a large content stream then decode it once).
class HeavyPageGate {
public:
    // Waits until no other page holds the gate, then holds it.
    void enter();
    void leave();

    // Whether the kept stream is `key`.
    bool keeps(const StreamKey& key);
    // For the holder: the kept stream when it is `key`, keeping another one, and dropping it.
    std::optional<PdfBytes> kept(const StreamKey& key);
    void keep(const StreamKey& key, PdfBytes data);
    void drop_kept();

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false;
    std::optional<std::pair<StreamKey, PdfBytes>> kept_;
};

class PageBudget {
public:
    PageBudget() = default;
    ~PageBudget() { release(); }
    PageBudget(const PageBudget&) = delete;
    PageBudget& operator=(const PageBudget&) = delete;

    // The gate heavy pages wait for; none lets every page run at once.
    void set_gate(HeavyPageGate* gate) { gate_ = gate; }
    void set_limits(const PageLimits& limits) { limits_ = limits; }
    const PageLimits& limits() const { return limits_; }
    // Starts a new page: counts, decoded streams and the error are cleared, the gate released.
    void reset();
    // Leaves the gate (if held) and drops the page's decoded streams.
    void release();

    // The decoded data of a content stream or a form, decoded on the first request of the page
    // and shared afterwards; its bytes count once towards the page's decoded content. Failures
    // are remembered as well. A stream that would take the page past its content bound fails
    // the page (see error()) and gives that error; a stream that cannot be decoded on its own
    // gives its own error and leaves the page running.
    Result<PdfBytes> decode(const document::PDFDocument& doc, const PDFStream& stream);

    // One run of `bytes` of content (a content stream as listed, or a form); false, failing the
    // page, past the content bound.
    bool run_content(size_t bytes);
    // One operator or inline image; false, failing the page, past the operator bound.
    bool count_operator() {
        if (++operators_ <= limits_.operators) return true;
        return fail_page(operators_error());
    }
    // Shown string bytes, and drawn path segments or images; false, failing the page, past the bounds.
    bool count_text(size_t bytes);
    bool count_graphics(size_t n);

    // The error that ended the page, if any: once set, the page's content stops running.
    const std::optional<PdfError>& error() const { return error_; }
    bool failed() const { return error_.has_value(); }
    bool heavy() const { return heavy_; }

    size_t content_bytes() const { return content_bytes_; }
    size_t decoded_bytes() const { return decoded_bytes_; }
    size_t operators() const { return operators_; }
    size_t text_bytes() const { return text_bytes_; }
    size_t graphics() const { return graphics_; }

private:
    PdfError operators_error() const;
    bool fail_page(PdfError e);
    // Adds `n` to `total` (saturating); past `limit` fails the page with "... of {limit} {what}",
    // past `heavy_above` makes the page heavy.
    bool count(size_t& total, size_t n, size_t limit, size_t heavy_above, const char* what);
    void become_heavy();
    struct Decoded {
        StreamKey key;
        Result<PdfBytes> data;
    };
    Result<PdfBytes> decode_new(const document::PDFDocument& doc, const PDFStream& stream);

    HeavyPageGate* gate_ = nullptr;
    PageLimits limits_;
    bool heavy_ = false;
    size_t content_bytes_ = 0;
    size_t decoded_bytes_ = 0;
    size_t operators_ = 0;
    size_t text_bytes_ = 0;
    size_t graphics_ = 0;
    std::vector<Decoded> decoded_;
    std::optional<PdfError> error_;
};

}  // namespace kestune::interp
