// PageBudget: the bounds on what one page's content may cost, checked as the interpreter runs it,
// and the decoding of its content streams and forms (each decoded once per page). HeavyPageGate:
// the admission of pages past the light bounds, one at a time per extraction call, so that the
// memory of a call stays near one heavy page plus the light ones its other workers run.
// CallBudget: what the pages of one call share: that gate, and the decoded content all of them
// together may work through.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"
#include "core/utils/limits.h"
#include "core/utils/shared_budget.h"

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

// Bytes of content the pages of one call may work through together: kCallContentPerInputByte
// times the input's size, at least kCallContentFloor.
using utils::limits::kCallContentFloor;
using utils::limits::kCallContentPerInputByte;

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
// an encrypted file), else where its data start (the same object always yields the same slice,
// and copies of a stream share its data). The key of the page's decoded streams, and of the
// forms running on the interpreter's stack.
struct StreamKey {
    bool by_objid = false;
    uint64_t value = 0;
    static StreamKey of(const PDFStream& stream);
    friend bool operator==(const StreamKey&, const StreamKey&) = default;
};

// Lets one heavy page run at a time. The page holding it keeps the large streams it decodes for
// the heavy pages after it, so that pages sharing a large content stream or form decode it once
// per call. What is kept is at most one page's content (kMaxPageContentBytes), and a heavy page
// drops the kept streams it does not use before it decodes another: the call's memory stays that
// of one heavy page. The kept streams go with the gate, at the end of the call.
class HeavyPageGate {
public:
    // Waits until no other page holds the gate, then holds it.
    void enter();
    void leave();

    // Whether a stream `key` is kept.
    bool keeps(const StreamKey& key);
    // For the holder: the kept stream `key`, if kept; keeping one more, when the kept streams
    // still fit in one page's content; dropping those not in `in_use`.
    std::optional<PdfBytes> kept(const StreamKey& key);
    void keep(const StreamKey& key, PdfBytes data);
    void drop_kept_except(std::span<const StreamKey> in_use);
    size_t kept_bytes();

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false;
    std::vector<std::pair<StreamKey, PdfBytes>> kept_;
    size_t kept_bytes_ = 0;
};

// What the pages of one extraction call share (the copies of a page step hold one): the gate of
// its heavy pages, with the streams they keep, and the decoded content all its pages may work
// through together (see PageBudget::run_content). Past that budget the call's remaining pages
// fail with content_error().
class CallBudget {
public:
    explicit CallBudget(size_t content_limit) : content_(content_limit) {}
    // The budget of a call over an input of `input_bytes` bytes.
    static std::shared_ptr<CallBudget> for_input(size_t input_bytes);

    HeavyPageGate& gate() { return gate_; }
    utils::SharedBudget& content() { return content_; }
    // "pages of this call exceed the limit of {limit} bytes of decoded content"
    PdfError content_error() const;

private:
    HeavyPageGate gate_;
    utils::SharedBudget content_;
};

class PageBudget {
public:
    PageBudget() = default;
    ~PageBudget() { release(); }
    PageBudget(const PageBudget&) = delete;
    PageBudget& operator=(const PageBudget&) = delete;

    // The gate heavy pages wait for; none lets every page run at once.
    void set_gate(HeavyPageGate* gate) { gate_ = gate; }
    // The call the page belongs to: its gate, and its content budget; none leaves the page bounded
    // by its own limits alone.
    void set_call(CallBudget* call) {
        call_ = call;
        gate_ = call ? &call->gate() : nullptr;
    }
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

    // False, failing the page, when its call has no content left to give: the remaining pages of
    // a call past its budget fail before they start.
    bool call_open();
    // One run of `bytes` of content (a content stream as listed, or a form); false, failing the
    // page, past the content bound or past the call's budget.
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

    CallBudget* call_ = nullptr;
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
