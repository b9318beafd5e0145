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

void HeavyPageGate::enter() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return !busy_; });
    busy_ = true;
}

void HeavyPageGate::leave() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    free_.notify_one();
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

void HeavyPageGate::drop_kept_except(std::span<const StreamKey> in_use) {
    std::vector<std::pair<StreamKey, PdfBytes>> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto unused = std::ranges::stable_partition(
            kept_, [&](const auto& k) { return std::ranges::find(in_use, k.first) != in_use.end(); });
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

std::shared_ptr<CallBudget> CallBudget::for_input(size_t input_bytes) {
    return std::make_shared<CallBudget>(
        utils::proportional_limit(input_bytes, kCallContentPerInputByte, kCallContentFloor));
}

PdfError CallBudget::content_error() const {
    return PdfError::decode_limit("pages of this call exceed the limit of " + std::to_string(content_.limit()) +
                                  " bytes of decoded content");
}

void PageBudget::reset() {
    release();
    content_bytes_ = 0;
    decoded_bytes_ = 0;
    operators_ = 0;
    text_bytes_ = 0;
    graphics_ = 0;
    error_.reset();
}

void PageBudget::release() {
    decoded_.clear();
    if (heavy_ && gate_) gate_->leave();
    heavy_ = false;
}

void PageBudget::become_heavy() {
    if (heavy_ || !gate_) return;
    gate_->enter();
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
    if (call_ && call_->content().room() == 0) return fail_page(call_->content_error());
    return true;
}

bool PageBudget::run_content(size_t bytes) {
    if (content_bytes_ > limits_.content_bytes || bytes > limits_.content_bytes - content_bytes_) {
        return fail_page(document::decode_limit_error(limits_.content_bytes));
    }
    if (call_ && !call_->content().draw(bytes)) return fail_page(call_->content_error());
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

Result<PdfBytes> PageBudget::decode(const document::PDFDocument& doc, const PDFStream& stream) {
    if (error_) return fail(*error_);
    const StreamKey key = StreamKey::of(stream);
    for (const Decoded& d : decoded_) {
        if (d.key == key) return d.data;
    }
    Result<PdfBytes> data = decode_new(doc, stream);
    if (error_) return fail(*error_);
    decoded_.push_back(Decoded{key, data});
    return data;
}

Result<PdfBytes> PageBudget::decode_new(const document::PDFDocument& doc, const PDFStream& stream) {
    const StreamKey key = StreamKey::of(stream);
    // A large stream kept by an earlier heavy page is needed by this one: join the heavy pages.
    if (gate_ && !heavy_ && gate_->keeps(key)) become_heavy();
    // The next run of this stream must still fit in the page and in the call; a light page
    // decodes no more than the light bound. `bound` is the one that sets the decoder's limit.
    enum class Bound { Decoders, Page, Call, Light };
    const size_t room = limits_.content_bytes > content_bytes_ ? limits_.content_bytes - content_bytes_ : 0;
    size_t limit = std::min(codec::kMaxDecodedBytes, room);
    Bound bound = limit < codec::kMaxDecodedBytes ? Bound::Page : Bound::Decoders;
    if (call_ && call_->content().room() < limit) {
        limit = call_->content().room();
        bound = Bound::Call;
    }
    if (gate_ && !heavy_) {
        const size_t light_room =
            limits_.heavy_decoded_bytes > decoded_bytes_ ? limits_.heavy_decoded_bytes - decoded_bytes_ : 0;
        if (light_room < limit) {
            limit = light_room;
            bound = Bound::Light;
        }
    }
    bool decoded = false;  // whether a decoder ran, or would have (not a kept stream)
    bool known = false;    // the document knew the decoding to fail: refused without decoding
    Result<PdfBytes> data = [&]() -> Result<PdfBytes> {
        if (heavy_) {
            if (std::optional<PdfBytes> kept = gate_->kept(key)) {
                if (kept->size() > limit) return fail(document::decode_limit_error(limit));
                return std::move(*kept);
            }
            // Kept streams this page does not use go before another large decode.
            std::vector<StreamKey> in_use;
            in_use.reserve(decoded_.size());
            for (const Decoded& d : decoded_) in_use.push_back(d.key);
            gate_->drop_kept_except(in_use);
        }
        decoded = true;
        // A stream known to pass a limit at least this large fails here too: it is refused as
        // that decoding would be, and the work it would throw away counts the same.
        if (std::optional<PdfError> refused = doc.known_decode_refusal(stream, limit)) {
            known = true;
            return fail(std::move(*refused));
        }
        return doc.decode_stream_with_objid(stream, stream.objid.value_or(0),
                                            static_cast<uint16_t>(stream.genno.value_or(0)), limit);
    }();
    // Decoding is the same in every call: data seen to pass a limit pass it again, whatever set
    // the limit, and the document remembers that. A later decoding under no larger a limit is
    // refused at once; one under a larger limit (a call with more room left, the same page once
    // heavy, larger page bounds) decodes.
    if (decoded && !known && !data) doc.remember_decode_refusal(stream, limit, data.error());
    // Data no filter bounds (a stream without filters) count the same.
    if (data && data->size() > limit && limit < codec::kMaxDecodedBytes) data = fail(document::decode_limit_error(limit));
    if (!data) {
        if (!data.error().is_over_limit()) return data;
        // What the decoder made up to its limit is thrown away: the work counts towards the call.
        if (decoded && call_ && !call_->content().draw(limit)) bound = Bound::Call;
        switch (bound) {
            case Bound::Light:
                // Past the light bound: the page waits for its turn as a heavy page, then tries again.
                become_heavy();
                return decode_new(doc, stream);
            case Bound::Call:
                fail_page(call_->content_error());
                return fail(*error_);
            case Bound::Page:
                // Past what the page may still run: the page ends.
                fail_page(document::decode_limit_error(limits_.content_bytes));
                return fail(*error_);
            case Bound::Decoders:
                return data;  // the stream alone decodes past the decoders' limit
        }
    }
    decoded_bytes_ += data->size();
    if (heavy_ && data->size() >= limits_.heavy_decoded_bytes) gate_->keep(key, *data);
    return data;
}

}  // namespace kestune::interp
