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
    return kept_ && kept_->first == key;
}

std::optional<PdfBytes> HeavyPageGate::kept(const StreamKey& key) {
    std::lock_guard lock(mutex_);
    if (kept_ && kept_->first == key) return kept_->second;
    return std::nullopt;
}

void HeavyPageGate::keep(const StreamKey& key, PdfBytes data) {
    std::lock_guard lock(mutex_);
    kept_.emplace(key, std::move(data));
}

void HeavyPageGate::drop_kept() {
    std::optional<std::pair<StreamKey, PdfBytes>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(kept_);
    }
    // The data go here, outside the lock.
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

bool PageBudget::run_content(size_t bytes) {
    if (content_bytes_ > limits_.content_bytes || bytes > limits_.content_bytes - content_bytes_) {
        return fail_page(document::decode_limit_error(limits_.content_bytes));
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
    // The next run of this stream must still fit in the page.
    const size_t room = limits_.content_bytes > content_bytes_ ? limits_.content_bytes - content_bytes_ : 0;
    size_t limit = std::min(codec::kMaxDecodedBytes, room);
    bool light_bound = false;
    if (gate_ && !heavy_) {
        const size_t light_room =
            limits_.heavy_decoded_bytes > decoded_bytes_ ? limits_.heavy_decoded_bytes - decoded_bytes_ : 0;
        if (light_room < limit) {
            limit = light_room;
            light_bound = true;
        }
    }
    Result<PdfBytes> data = [&]() -> Result<PdfBytes> {
        if (heavy_) {
            if (std::optional<PdfBytes> kept = gate_->kept(key)) {
                if (kept->size() > limit) return fail(document::decode_limit_error(limit));
                return std::move(*kept);
            }
            gate_->drop_kept();  // its memory goes before another large decode
        }
        return doc.decode_stream_with_objid(stream, stream.objid.value_or(0),
                                            static_cast<uint16_t>(stream.genno.value_or(0)), limit);
    }();
    // Data no filter bounds (a stream without filters) count the same.
    if (data && data->size() > limit && limit < codec::kMaxDecodedBytes) data = fail(document::decode_limit_error(limit));
    if (!data) {
        if (!data.error().is_over_limit()) return data;
        // Past the light bound: the page waits for its turn as a heavy page, then tries again.
        if (light_bound) {
            become_heavy();
            return decode_new(doc, stream);
        }
        // Past what the page may still run: the page ends.
        if (limit < codec::kMaxDecodedBytes) {
            fail_page(document::decode_limit_error(limits_.content_bytes));
            return fail(*error_);
        }
        return data;  // the stream alone decodes past the decoders' limit
    }
    decoded_bytes_ += data->size();
    if (heavy_ && data->size() >= limits_.heavy_decoded_bytes) gate_->keep(key, *data);
    return data;
}

}  // namespace kestune::interp
