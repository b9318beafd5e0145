// PageBudget: the bounds on what one page's content may cost, checked as the interpreter runs it,
// and the decoding of its content streams and forms (each decoded once per page). HeavyPageGate:
// the admission of pages past the light bounds, one at a time per extraction call, so that the
// memory of a call stays near one heavy page plus the light ones its other workers run.
// CallBudget: what the pages of one call share: that gate, the streams small enough to share, kept
// once decoded, and the decoded content all of them together may work through, counted so that a
// page is refused only for what the pages before it in page order drew (CallPage).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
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
// Form XObject runs one page may make, forms inside forms included.
using utils::limits::kMaxFormRunsPerPage;

// A page becomes heavy, and waits for its call's gate, past any of these.
using utils::limits::kHeavyPageDecodedBytes;
using utils::limits::kHeavyPageGraphics;
using utils::limits::kHeavyPageTextBytes;

// Bytes of content the pages of one call may work through together: kCallContentPerInputByte
// times the input's size, at least kCallContentFloor; the runs of shared streams on pages after
// the first that runs them, kCallSharedRunsPerInputByte times, at least kCallSharedRunsFloor.
using utils::limits::kCallContentFloor;
using utils::limits::kCallContentPerInputByte;
using utils::limits::kCallSharedRunsFloor;
using utils::limits::kCallSharedRunsPerInputByte;
// A stream decoding to at most this many bytes is shared by the pages of a call: counted once
// against its content budget and kept for the call; at most kMaxCallKeptSharedBytes are kept.
using utils::limits::kMaxCallKeptSharedBytes;
using utils::limits::kMaxCallSharedStreamBytes;

// The bounds of one page (the constants above unless a caller, such as a fuzzer wanting fast
// runs, asks for smaller ones). Content bytes above the decoders' limit change nothing.
struct PageLimits {
    size_t content_bytes = kMaxPageContentBytes;
    size_t operators = kMaxPageOperators;
    size_t text_bytes = kMaxPageTextBytes;
    size_t graphics = kMaxPageGraphics;
    size_t form_runs = kMaxFormRunsPerPage;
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

struct StreamKeyHash {
    size_t operator()(const StreamKey& k) const noexcept {
        return std::hash<uint64_t>{}(k.value) ^ (k.by_objid ? size_t{0x9e3779b97f4a7c15u} : 0);
    }
};
using StreamKeySet = std::unordered_set<StreamKey, StreamKeyHash>;

// Lets one heavy page run at a time. The page holding it keeps the large streams it decodes for
// the heavy pages after it, so that pages sharing a large content stream or form decode it once
// per call. What is kept is at most one page's content (kMaxPageContentBytes), and a heavy page
// drops the kept streams it does not use before it decodes another: the call's memory stays that
// of one heavy page. The kept streams go with the gate, at the end of the call.
class HeavyPageGate {
public:
    // Waits until no other page holds the gate and no page waiting before it comes earlier (a
    // smaller `order`: its page index in the call), then holds it. Heavy pages so take their turns
    // in page order, the order in which the call's budget counts them.
    void enter(uint64_t order = UINT64_MAX);
    void leave();

    // Whether a stream `key` is kept.
    bool keeps(const StreamKey& key);
    // For the holder: the kept stream `key`, if kept; keeping one more, when the kept streams
    // still fit in one page's content; dropping those not in use (those for which `in_use`
    // answers false).
    std::optional<PdfBytes> kept(const StreamKey& key);
    void keep(const StreamKey& key, PdfBytes data);
    void drop_kept_unless(const std::function<bool(const StreamKey&)>& in_use);
    size_t kept_bytes();

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false;
    std::vector<uint64_t> waiting_;  // the orders of the pages waiting
    std::vector<std::pair<StreamKey, PdfBytes>> kept_;
    size_t kept_bytes_ = 0;
};

// The two totals a call's pages draw their decoded content from. Content: every run of content
// (a content stream as listed, a form at every run), and decoder output thrown away at a limit
// other than the light bound; a stream that decodes to at most kMaxCallSharedStreamBytes counts
// here only on the first page, in page order, that runs it. SharedRuns: the runs of such a stream
// on the pages after that one. A page past either fails with that total's error.
enum class CallAccount : uint8_t { Content = 0, SharedRuns = 1 };
inline constexpr size_t kCallAccounts = 2;

class CallBudget;

// What one page of a call drew, and the room its run needed: the page's part of the call's
// ledger. A page runs first with the room its call seems to have (what every page drew so far,
// those after it included: the call's running totals); the ledger then takes its outcome only if
// the room the pages before it in page order left was enough for the run to go as it went (the
// needs below, counted as if no page before it had run its shared streams). Otherwise the page
// runs again, exact, under that room, once those pages are settled. So a page's outcome depends on
// the pages before it only, the same in every run.
class CallPage {
public:
    // A page run against the call's running totals (`token`: its page index, or another number
    // unique to the page).
    void reset(CallBudget* call, uint64_t token);
    // A page run exact: `room` left by the pages before it, `counted` the shared streams they ran.
    void reset_exact(CallBudget* call, uint64_t token, const std::array<size_t, kCallAccounts>& room,
                     const StreamKeySet* counted);

    bool exact() const { return exact_; }
    // Set when the call refused the page: which total.
    const std::optional<CallAccount>& refused() const { return refused_; }
    // The least room in each total under which the page's run goes as it went.
    size_t need(CallAccount a) const { return need_[static_cast<size_t>(a)]; }
    // Drawn by the page outside shared streams (Content), and each shared stream's runs.
    struct SharedRuns {
        StreamKey key;
        size_t bytes = 0;
        CallAccount drawn_from = CallAccount::Content;  // by this run of the page
    };
    size_t content() const { return content_; }
    const std::vector<SharedRuns>& shared_runs() const { return shared_; }
    // What the page drew from the call's running totals: given back before it runs again.
    size_t drawn(CallAccount a) const { return drawn_[static_cast<size_t>(a)]; }

    // False, refusing the page, when a total has no room left.
    bool open();
    // The room a decoder may have: the content room, or a shared stream's room in SharedRuns.
    size_t decode_room() const;
    // The page's run needs `n` more bytes of Content room than it has drawn (a decode's output).
    void needs(size_t n);
    // Draws `n` bytes from Content (a run of content not shared, or output thrown away); false,
    // refusing the page, past the room.
    bool draw(size_t n);
    // Draws a run of `n` bytes of the shared stream `key`: from Content on the first page that
    // runs it, else from SharedRuns; false, refusing the page, past the room.
    bool run_shared(const StreamKey& key, size_t n);
    // Records that the call refused the page (its first refusal stays); false.
    bool refuse(CallAccount a);
    PdfError error(CallAccount a) const;
    uint64_t token() const { return token_; }

private:
    size_t used(CallAccount a) const;  // as if the page ran its shared streams first
    size_t room(CallAccount a) const;
    void need_more(CallAccount a, size_t n);

    CallBudget* call_ = nullptr;
    uint64_t token_ = 0;
    bool exact_ = false;
    std::array<size_t, kCallAccounts> room_{};  // exact: the room the pages before it left
    const StreamKeySet* counted_ = nullptr;     // exact: the shared streams they ran
    std::array<size_t, kCallAccounts> exact_used_{};
    size_t content_ = 0;
    size_t shared_total_ = 0;
    std::vector<SharedRuns> shared_;
    // Where each stream's runs are in shared_: a page may run many thousands of streams.
    std::unordered_map<StreamKey, size_t, StreamKeyHash> shared_index_;
    std::array<size_t, kCallAccounts> need_{};
    std::array<size_t, kCallAccounts> drawn_{};
    std::optional<CallAccount> refused_;
};

// The decoded data of streams small enough to share (kMaxCallSharedStreamBytes) that a second
// page of the call decoded, kept for the rest of the call while they fit in
// kMaxCallKeptSharedBytes; and, for the running totals, which page first ran each such stream.
class SharedStreams {
public:
    std::optional<PdfBytes> find(const StreamKey& key);
    // Page `token` decoded `key` into `data`: kept when another page had decoded it, and it fits.
    void offer(const StreamKey& key, const PdfBytes& data, uint64_t token);
    // Whether page `token` is the first to run `key` (for the running totals only).
    bool first_run(const StreamKey& key, uint64_t token);
    size_t kept_bytes();

private:
    struct Entry {
        uint64_t first_decoded = 0;
        std::optional<uint64_t> first_run;
        std::optional<PdfBytes> data;
    };
    std::mutex mutex_;
    std::unordered_map<StreamKey, Entry, StreamKeyHash> entries_;
    size_t kept_bytes_ = 0;
};

// What the pages of one extraction call share (the copies of a page step hold one): the gate of
// its heavy pages, with the streams they keep, the shared streams, and the two totals of decoded
// content its pages may work through together (see CallAccount). Past a total the call's
// remaining pages fail with its error. A runner that delivers the pages in page order keeps the
// call's ledger (begin, start_page, verify, start_redo): each page is settled against the pages
// before it, and run again when its first run does not hold.
class CallBudget {
public:
    CallBudget(size_t content_limit, size_t shared_runs_limit)
        : content_(content_limit), shared_runs_(shared_runs_limit) {}
    // Both totals of `limit` bytes.
    explicit CallBudget(size_t limit) : CallBudget(limit, limit) {}
    // The budget of a call over an input of `input_bytes` bytes.
    static std::shared_ptr<CallBudget> for_input(size_t input_bytes);

    HeavyPageGate& gate() { return gate_; }
    SharedStreams& shared() { return shared_; }
    // The running totals.
    utils::SharedBudget& content() { return content_; }
    utils::SharedBudget& shared_runs() { return shared_runs_; }
    utils::SharedBudget& total(CallAccount a) { return a == CallAccount::Content ? content_ : shared_runs_; }
    // "pages of this call exceed the limit of {limit} bytes of decoded content"
    PdfError content_error() const;
    PdfError error(CallAccount a) const;

    // The ledger. `order`: the call's pages, ascending.
    void begin(std::span<const uint64_t> order);
    // The record of page `page_index` of the call; none outside the ledger.
    CallPage* page(uint64_t page_index);
    // A worker starts the page at `position` against the running totals.
    void start_page(size_t position);
    struct Verdict {
        enum class Kind { Keep, Refuse, Redo } kind = Kind::Keep;
        std::optional<PdfError> error;  // Refuse: the page's result
    };
    // Settles the page at `position`, every page before it settled: Keep its result, Refuse it
    // (the call has no room left for it), or Redo it after start_redo.
    Verdict verify(size_t position);
    // The page at `position` runs again, exact, under the room the pages before it left; what its
    // first run drew from the running totals is given back first (its new run draws anew).
    void start_redo(size_t position);
    // A number for a page outside the ledger.
    uint64_t loose_token() { return next_loose_.fetch_add(1, std::memory_order_relaxed); }

private:
    HeavyPageGate gate_;
    SharedStreams shared_;
    utils::SharedBudget content_;
    utils::SharedBudget shared_runs_;
    std::atomic<uint64_t> next_loose_{uint64_t{1} << 63};
    // The ledger: the pages in order, their records, and what the settled pages drew.
    std::vector<uint64_t> order_;
    std::vector<CallPage> records_;
    std::array<size_t, kCallAccounts> settled_{};
    StreamKeySet counted_;
    std::optional<CallAccount> spent_;
};

class PageBudget {
public:
    PageBudget() = default;
    ~PageBudget() { release(); }
    PageBudget(const PageBudget&) = delete;
    PageBudget& operator=(const PageBudget&) = delete;

    // The gate heavy pages wait for; none lets every page run at once.
    void set_gate(HeavyPageGate* gate) { gate_ = gate; }
    // The call the page belongs to: its gate, its shared streams and its budget; none leaves the
    // page bounded by its own limits alone. `page_index` finds the page's record in the call's
    // ledger; a page outside it has a record of its own.
    void set_call(CallBudget* call, std::optional<uint64_t> page_index = std::nullopt);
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
    // One run of `bytes` of content (a content stream as listed, or a form, `key` when decoded
    // by decode()); false, failing the page, past the content bound or past the call's budget.
    bool run_content(size_t bytes, const StreamKey* key = nullptr);
    // One operator or inline image; false, failing the page, past the operator bound.
    bool count_operator() {
        if (++operators_ <= limits_.operators) return true;
        return fail_page(operators_error());
    }
    // Shown string bytes, and drawn path segments or images; false, failing the page, past the bounds.
    bool count_text(size_t bytes);
    bool count_graphics(size_t n);
    // One run of a Form XObject; false, failing the page, past the form-run bound.
    bool count_form_run();

    // The error that ended the page, if any: once set, the page's content stops running.
    const std::optional<PdfError>& error() const { return error_; }
    bool failed() const { return error_.has_value(); }
    bool heavy() const { return heavy_; }

    size_t content_bytes() const { return content_bytes_; }
    size_t decoded_bytes() const { return decoded_bytes_; }
    size_t operators() const { return operators_; }
    size_t text_bytes() const { return text_bytes_; }
    size_t graphics() const { return graphics_; }
    size_t form_runs() const { return form_runs_; }

private:
    PdfError operators_error() const;
    bool fail_page(PdfError e);
    // Adds `n` to `total` (saturating); past `limit` fails the page with "... of {limit} {what}",
    // past `heavy_above` makes the page heavy.
    bool count(size_t& total, size_t n, size_t limit, size_t heavy_above, const char* what);
    void become_heavy();
    CallPage& call_page() { return page_ ? *page_ : own_page_; }
    Result<PdfBytes> decode_new(const document::PDFDocument& doc, const PDFStream& stream);

    CallBudget* call_ = nullptr;
    CallPage* page_ = nullptr;  // in the call's ledger
    CallPage own_page_;         // outside it
    uint64_t own_token_ = 0;
    HeavyPageGate* gate_ = nullptr;
    PageLimits limits_;
    bool heavy_ = false;
    size_t content_bytes_ = 0;
    size_t decoded_bytes_ = 0;
    size_t operators_ = 0;
    size_t text_bytes_ = 0;
    size_t graphics_ = 0;
    size_t form_runs_ = 0;
    // The page's decoded streams (or their errors), by stream: found at once however many the
    // page runs.
    std::unordered_map<StreamKey, Result<PdfBytes>, StreamKeyHash> decoded_;
    std::optional<PdfError> error_;
};

}  // namespace kestune::interp
