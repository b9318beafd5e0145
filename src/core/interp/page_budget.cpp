#include "core/interp/page_budget.h"

#include <algorithm>
#include <string>

#include "core/document/document.h"
#include "core/document/filters.h"
#include "core/utils/num.h"

namespace kestune::interp {

StreamKey StreamKey::of(const PDFStream& stream) {
    if (stream.objid) return {true, *stream.objid};
    return {false, reinterpret_cast<uintptr_t>(stream.rawdata.data())};
}

void HeavyPageGate::enter(uint64_t order) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(order);
    free_.wait(lock, [&] { return !busy_ && std::ranges::min(waiting_) == order; });
    waiting_.erase(std::ranges::find(waiting_, order));
    busy_ = true;
}

void HeavyPageGate::leave() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    free_.notify_all();  // the earliest waiting page goes next
}

bool HeavyPageGate::keeps(const StreamKey& key) {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(kept_, [&](const auto& k) { return k.first == key; });
}

std::optional<PdfBytes> HeavyPageGate::kept(const StreamKey& key) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, data] : kept_) {
        if (k == key) return data;
    }
    return std::nullopt;
}

void HeavyPageGate::keep(const StreamKey& key, PdfBytes data) {
    std::lock_guard lock(mutex_);
    if (std::ranges::any_of(kept_, [&](const auto& k) { return k.first == key; })) return;
    if (data.size() > kMaxPageContentBytes - kept_bytes_) return;
    kept_bytes_ += data.size();
    kept_.emplace_back(key, std::move(data));
}

void HeavyPageGate::drop_kept_unless(const std::function<bool(const StreamKey&)>& in_use) {
    std::vector<std::pair<StreamKey, PdfBytes>> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto unused = std::ranges::stable_partition(kept_, [&](const auto& k) { return in_use(k.first); });
        for (auto it = unused.begin(); it != unused.end(); ++it) {
            kept_bytes_ -= it->second.size();
            dropped.push_back(std::move(*it));
        }
        kept_.erase(unused.begin(), unused.end());
    }
    // The data go here, outside the lock.
}

size_t HeavyPageGate::kept_bytes() {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

// --- CallPage ---------------------------------------------------------------------------------

void CallPage::reset(CallBudget* call, uint64_t token) {
    *this = CallPage{};
    call_ = call;
    token_ = token;
}

void CallPage::reset_exact(CallBudget* call, uint64_t token, const std::array<size_t, kCallAccounts>& room,
                           const StreamKeySet* counted) {
    reset(call, token);
    exact_ = true;
    room_ = room;
    counted_ = counted;
}

size_t CallPage::used(CallAccount a) const {
    return a == CallAccount::Content ? utils::saturating_add(content_, shared_total_) : shared_total_;
}

size_t CallPage::room(CallAccount a) const {
    const size_t i = static_cast<size_t>(a);
    if (exact_) return room_[i] > exact_used_[i] ? room_[i] - exact_used_[i] : 0;
    return call_->total(a).room();
}

void CallPage::need_more(CallAccount a, size_t n) {
    size_t& need = need_[static_cast<size_t>(a)];
    need = std::max(need, utils::saturating_add(used(a), n));
}

bool CallPage::refuse(CallAccount a) {
    if (!refused_) refused_ = a;
    return false;
}

PdfError CallPage::error(CallAccount a) const { return call_->error(a); }

bool CallPage::open() {
    for (const CallAccount a : {CallAccount::Content, CallAccount::SharedRuns}) {
        need_more(a, 1);
        if (room(a) == 0) return refuse(a);
    }
    return true;
}

size_t CallPage::decode_room() const {
    return std::max(room(CallAccount::Content), std::min(room(CallAccount::SharedRuns), kMaxCallSharedStreamBytes));
}

void CallPage::needs(size_t n) { need_more(CallAccount::Content, n); }

bool CallPage::draw(size_t n) {
    need_more(CallAccount::Content, n);
    content_ = utils::saturating_add(content_, n);
    // The running totals count every run, an exact one too (only a run against them is refused
    // by them).
    const bool within = call_->content().draw(n);
    size_t& drawn = drawn_[static_cast<size_t>(CallAccount::Content)];
    drawn = utils::saturating_add(drawn, n);
    if (!exact_) return within || refuse(CallAccount::Content);
    size_t& used = exact_used_[static_cast<size_t>(CallAccount::Content)];
    used = utils::saturating_add(used, n);
    return used <= room_[static_cast<size_t>(CallAccount::Content)] || refuse(CallAccount::Content);
}

bool CallPage::run_shared(const StreamKey& key, size_t n) {
    const auto [at, added] = shared_index_.try_emplace(key, shared_.size());
    if (added) {
        // The page's first run of a stream decides its total; its later runs go with it.
        CallAccount a = CallAccount::Content;
        if (exact_ ? counted_ && counted_->contains(key) : !call_->shared().first_run(key, token_)) {
            a = CallAccount::SharedRuns;
        }
        shared_.push_back(SharedRuns{key, 0, a});
    }
    SharedRuns& runs = shared_[at->second];
    runs.bytes = utils::saturating_add(runs.bytes, n);
    shared_total_ = utils::saturating_add(shared_total_, n);
    need_more(CallAccount::Content, 0);
    need_more(CallAccount::SharedRuns, 0);
    const CallAccount a = runs.drawn_from;
    const bool within = call_->total(a).draw(n);
    size_t& drawn = drawn_[static_cast<size_t>(a)];
    drawn = utils::saturating_add(drawn, n);
    if (!exact_) return within || refuse(a);
    size_t& used = exact_used_[static_cast<size_t>(a)];
    used = utils::saturating_add(used, n);
    return used <= room_[static_cast<size_t>(a)] || refuse(a);
}

// --- SharedStreams ----------------------------------------------------------------------------

std::optional<PdfBytes> SharedStreams::find(const StreamKey& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.data;
}

void SharedStreams::offer(const StreamKey& key, const PdfBytes& data, uint64_t token) {
    if (data.size() > kMaxCallSharedStreamBytes) return;
    std::lock_guard lock(mutex_);
    auto [it, added] = entries_.try_emplace(key, Entry{token, std::nullopt, std::nullopt});
    if (added || it->second.data || it->second.first_decoded == token) return;
    // A second page decodes it: kept for the pages after, while the kept data fit.
    if (data.size() > kMaxCallKeptSharedBytes - kept_bytes_) return;
    kept_bytes_ += data.size();
    it->second.data = data;
}

bool SharedStreams::first_run(const StreamKey& key, uint64_t token) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_.try_emplace(key, Entry{token, std::nullopt, std::nullopt}).first->second;
    if (!e.first_run) e.first_run = token;
    return *e.first_run == token;
}

size_t SharedStreams::kept_bytes() {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

// --- CallBudget -------------------------------------------------------------------------------

std::shared_ptr<CallBudget> CallBudget::for_input(size_t input_bytes) {
    return std::make_shared<CallBudget>(
        utils::proportional_limit(input_bytes, kCallContentPerInputByte, kCallContentFloor),
        utils::proportional_limit(input_bytes, kCallSharedRunsPerInputByte, kCallSharedRunsFloor));
}

PdfError CallBudget::content_error() const { return error(CallAccount::Content); }

PdfError CallBudget::error(CallAccount a) const {
    const size_t limit = a == CallAccount::Content ? content_.limit() : shared_runs_.limit();
    return PdfError::decode_limit("pages of this call exceed the limit of " + std::to_string(limit) +
                                  " bytes of decoded content");
}

void CallBudget::begin(std::span<const uint64_t> order) {
    order_.assign(order.begin(), order.end());
    records_.assign(order_.size(), CallPage{});
    settled_ = {};
    counted_.clear();
    spent_.reset();
}

CallPage* CallBudget::page(uint64_t page_index) {
    const auto it = std::ranges::lower_bound(order_, page_index);
    if (it == order_.end() || *it != page_index) return nullptr;
    return &records_[static_cast<size_t>(it - order_.begin())];
}

void CallBudget::start_page(size_t position) { records_[position].reset(this, order_[position]); }

void CallBudget::start_redo(size_t position) {
    for (size_t i = 0; i < kCallAccounts; ++i) {
        total(static_cast<CallAccount>(i)).give_back(records_[position].drawn(static_cast<CallAccount>(i)));
    }
    std::array<size_t, kCallAccounts> room{};
    for (size_t i = 0; i < kCallAccounts; ++i) room[i] = total(static_cast<CallAccount>(i)).limit() - settled_[i];
    records_[position].reset_exact(this, order_[position], room, &counted_);
}

CallBudget::Verdict CallBudget::verify(size_t position) {
    using Kind = Verdict::Kind;
    // Past a total, every later page is refused before it starts, as its own run would be.
    for (size_t i = 0; i < kCallAccounts && !spent_; ++i) {
        if (settled_[i] >= total(static_cast<CallAccount>(i)).limit()) spent_ = static_cast<CallAccount>(i);
    }
    if (spent_) return {Kind::Refuse, error(*spent_)};
    const CallPage& rec = records_[position];
    if (!rec.exact()) {
        // The page's run holds only if nothing refused it and the room the pages before it left
        // covers what it needed.
        bool holds = !rec.refused();
        for (size_t i = 0; i < kCallAccounts && holds; ++i) {
            const CallAccount a = static_cast<CallAccount>(i);
            holds = rec.need(a) <= total(a).limit() - settled_[i];
        }
        if (!holds) return {Kind::Redo, std::nullopt};
    }
    if (rec.refused()) {
        spent_ = *rec.refused();  // the page's result is already the refusal
        return {Kind::Keep, std::nullopt};
    }
    size_t& content = settled_[static_cast<size_t>(CallAccount::Content)];
    size_t& runs = settled_[static_cast<size_t>(CallAccount::SharedRuns)];
    content = utils::saturating_add(content, rec.content());
    for (const CallPage::SharedRuns& s : rec.shared_runs()) {
        if (counted_.insert(s.key).second) {
            content = utils::saturating_add(content, s.bytes);
        } else {
            runs = utils::saturating_add(runs, s.bytes);
        }
    }
    return {Kind::Keep, std::nullopt};
}

// --- PageBudget -------------------------------------------------------------------------------

void PageBudget::set_call(CallBudget* call, std::optional<uint64_t> page_index) {
    call_ = call;
    gate_ = call ? &call->gate() : nullptr;
    page_ = call && page_index ? call->page(*page_index) : nullptr;
    if (call && !page_) {
        own_token_ = page_index ? *page_index : call->loose_token();
        own_page_.reset(call, own_token_);
    }
}

void PageBudget::reset() {
    release();
    content_bytes_ = 0;
    decoded_bytes_ = 0;
    operators_ = 0;
    text_bytes_ = 0;
    graphics_ = 0;
    form_runs_ = 0;
    error_.reset();
    // A page in its call's ledger keeps one record for all its runs (the table probe's too): the
    // runner starts it.
    if (call_ && !page_) own_page_.reset(call_, own_token_);
}

void PageBudget::release() {
    decoded_ = {};
    if (heavy_ && gate_) gate_->leave();
    heavy_ = false;
}

void PageBudget::become_heavy() {
    if (heavy_ || !gate_) return;
    gate_->enter(call_ ? call_page().token() : UINT64_MAX);
    heavy_ = true;
}

bool PageBudget::fail_page(PdfError e) {
    if (!error_) error_ = std::move(e);
    return false;
}

PdfError PageBudget::operators_error() const {
    return PdfError::decode_error("page content exceeds the limit of " + std::to_string(limits_.operators) +
                                  " operators");
}

bool PageBudget::call_open() {
    if (!call_) return true;
    CallPage& page = call_page();
    if (page.open()) return true;
    return fail_page(page.error(*page.refused()));
}

bool PageBudget::run_content(size_t bytes, const StreamKey* key) {
    if (content_bytes_ > limits_.content_bytes || bytes > limits_.content_bytes - content_bytes_) {
        return fail_page(document::decode_limit_error(limits_.content_bytes));
    }
    if (call_) {
        CallPage& page = call_page();
        // A stream small enough to share counts once per call in its content (see CallAccount).
        bool shared = false;
        if (key && bytes <= kMaxCallSharedStreamBytes) {
            const auto d = decoded_.find(*key);
            shared = d != decoded_.end() && d->second && d->second->size() <= kMaxCallSharedStreamBytes;
        }
        if (!(shared ? page.run_shared(*key, bytes) : page.draw(bytes))) return fail_page(page.error(*page.refused()));
    }
    content_bytes_ += bytes;
    return true;
}

bool PageBudget::count(size_t& total, size_t n, size_t limit, size_t heavy_above, const char* what) {
    total = utils::saturating_add(total, n);
    if (total > limit) {
        return fail_page(PdfError::decode_error("page content exceeds the limit of " + std::to_string(limit) + " " +
                                                what));
    }
    if (total > heavy_above) become_heavy();
    return true;
}

bool PageBudget::count_text(size_t bytes) {
    return count(text_bytes_, bytes, limits_.text_bytes, limits_.heavy_text_bytes, "bytes of shown text");
}

bool PageBudget::count_graphics(size_t n) {
    return count(graphics_, n, limits_.graphics, limits_.heavy_graphics, "path segments and images");
}

// A run past the bound is not made, so it is not counted: form_runs() stays the runs the page made.
// Form runs make no page heavy of themselves: each run is a figure, counted among the graphics too.
bool PageBudget::count_form_run() {
    if (form_runs_ >= limits_.form_runs) {
        return fail_page(PdfError::decode_error("page content exceeds the limit of " +
                                                std::to_string(limits_.form_runs) + " form runs"));
    }
    ++form_runs_;
    return true;
}

Result<PdfBytes> PageBudget::decode(const document::PDFDocument& doc, const PDFStream& stream) {
    if (error_) return fail(*error_);
    const StreamKey key = StreamKey::of(stream);
    if (const auto d = decoded_.find(key); d != decoded_.end()) return d->second;
    Result<PdfBytes> data = decode_new(doc, stream);
    if (error_) return fail(*error_);
    decoded_.emplace(key, data);
    return data;
}

Result<PdfBytes> PageBudget::decode_new(const document::PDFDocument& doc, const PDFStream& stream) {
    const StreamKey key = StreamKey::of(stream);
    // A large stream kept by an earlier heavy page is needed by this one: join the heavy pages.
    // (Its light attempt would have failed, and such a failure costs the call nothing.)
    if (gate_ && !heavy_ && gate_->keeps(key)) become_heavy();
    // The next run of this stream must still fit in the page and in the call; a light page
    // decodes no more than the light bound. `bound` is the one that sets the decoder's limit.
    enum class Bound { Decoders, Page, Call, Light };
    const size_t room = limits_.content_bytes > content_bytes_ ? limits_.content_bytes - content_bytes_ : 0;
    size_t limit = std::min(codec::kMaxDecodedBytes, room);
    Bound bound = limit < codec::kMaxDecodedBytes ? Bound::Page : Bound::Decoders;
    CallPage* page = call_ ? &call_page() : nullptr;
    if (page) {
        if (const size_t call_room = page->decode_room(); call_room < limit) {
            limit = call_room;
            bound = Bound::Call;
        }
    }
    if (gate_ && !heavy_) {
        const size_t light_room =
            limits_.heavy_decoded_bytes > decoded_bytes_ ? limits_.heavy_decoded_bytes - decoded_bytes_ : 0;
        if (light_room < limit) {
            limit = light_room;
            bound = Bound::Light;
        }
    }
    bool decoded = false;  // whether a decoder ran
    Result<PdfBytes> data = [&]() -> Result<PdfBytes> {
        // Data the call keeps (a shared stream, a heavy page's large stream) are what decoding
        // gives, under the same limit.
        std::optional<PdfBytes> kept = call_ ? call_->shared().find(key) : std::nullopt;
        if (!kept && heavy_) {
            kept = gate_->kept(key);
            if (!kept) {
                // Kept streams this page does not use go before another large decode.
                gate_->drop_kept_unless([&](const StreamKey& k) { return decoded_.contains(k); });
            }
        }
        if (kept) {
            if (kept->size() > limit) return fail(document::decode_limit_error(limit));
            return std::move(*kept);
        }
        // A stream known to pass a limit at least this large fails here too: it is refused as
        // that decoding would be.
        if (std::optional<PdfError> refused = doc.known_decode_refusal(stream, limit)) return fail(std::move(*refused));
        decoded = true;
        return doc.decode_stream_with_objid(stream, stream.objid.value_or(0),
                                            static_cast<uint16_t>(stream.genno.value_or(0)), limit);
    }();
    // Decoding is the same in every call: data seen to pass a limit pass it again, whatever set
    // the limit, and the document remembers that. A later decoding under no larger a limit is
    // refused at once; one under a larger limit (a call with more room left, the same page once
    // heavy, larger page bounds) decodes.
    if (decoded && !data) doc.remember_decode_refusal(stream, limit, data.error());
    // Data no filter bounds (a stream without filters) count the same.
    if (data && data->size() > limit && limit < codec::kMaxDecodedBytes) data = fail(document::decode_limit_error(limit));
    if (!data) {
        const bool over_limit = data.error().is_over_limit();
        // The page's run stays as it went under any room of the call that covers this limit.
        if (page && (bound != Bound::Call || !over_limit)) page->needs(limit);
        if (!over_limit) return data;
        if (bound == Bound::Light) {
            // Past the light bound: the page waits for its turn as a heavy page, then tries again.
            // The attempt is how the call schedules its pages, not what the page asks: it costs
            // the call nothing, so that what a page draws does not depend on whether an earlier
            // page kept the stream.
            become_heavy();
            return decode_new(doc, stream);
        }
        // What the decoder made up to its limit is thrown away: the work counts towards the call.
        if (page && !page->draw(limit)) bound = Bound::Call;
        switch (bound) {
            case Bound::Call:
                // The call's room set the limit: the call refuses the page.
                page->refuse(CallAccount::Content);
                fail_page(page->error(*page->refused()));
                return fail(*error_);
            case Bound::Page:
                // Past what the page may still run: the page ends.
                fail_page(document::decode_limit_error(limits_.content_bytes));
                return fail(*error_);
            case Bound::Decoders:
            case Bound::Light: return data;  // the stream alone decodes past the decoders' limit
        }
    }
    if (page) page->needs(data->size());
    decoded_bytes_ += data->size();
    if (call_ && data->size() <= kMaxCallSharedStreamBytes) call_->shared().offer(key, *data, page->token());
    if (heavy_ && data->size() >= limits_.heavy_decoded_bytes) gate_->keep(key, *data);
    return data;
}

}  // namespace kestune::interp
