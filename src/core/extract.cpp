#include "core/extract.h"

#include <optional>
#include <string>
#include <utility>

#include "core/device/text_converter.h"
#include "core/engine/batch.h"
#include "core/engine/page_steps.h"
#include "core/utils/byte_sink.h"
#include "core/utils/utf8.h"

namespace kestune::extract {

std::string page_text(layout::LTPage page) {
    utils::StringSink sink;
    device::TextConverter converter(sink, "utf-8", 1, std::nullopt, false);
    converter.receive_layout(std::move(page));
    return std::move(sink.text);
}

Result<std::string> join_page_texts(std::vector<std::pair<uint64_t, std::string>> pages) {
    size_t total = 0;
    for (const auto& p : pages) total += p.second.size();
    std::string out;
    out.reserve(total);
    for (auto& p : pages) {
        out += p.second;
        std::string().swap(p.second);  // hand the page's memory back as we go
    }
    if (auto fault = utils::first_invalid_utf8(as_bytes(out))) {
        // A sequence cut short by the end of the text, as opposed to a wrong byte inside it.
        const auto lead = static_cast<uint8_t>(out[fault->pos]);
        if (fault->pos + fault->len == out.size() && lead >= 0xC2 && lead <= 0xF4)
            return fail(PdfError::decode_error("incomplete utf-8 byte sequence from index " +
                                               std::to_string(fault->pos)));
        return fail(PdfError::decode_error("invalid utf-8 sequence of " + std::to_string(fault->len) +
                                           " bytes from index " + std::to_string(fault->pos)));
    }
    return out;
}

namespace {

engine::LayoutPageStep layout_step(document::PDFDocument::Ptr document, const engine::ExtractOptions& options) {
    return engine::LayoutPageStep{std::move(document), options.laparams.value_or(layout::LAParams{}), options.caching,
                                  options.rotation};
}

engine::ExecutionPlan plan_for(const document::PDFDocument& document, const engine::ExtractOptions& options) {
    return engine::ExecutionPlan::create(document.page_index().len(), options.page_numbers, options.maxpages);
}

}  // namespace

Result<std::string> extract_text_with_document(document::PDFDocument::Ptr document, engine::ExtractOptions options) {
    const engine::ExecutionPlan plan = plan_for(*document, options);
    // Each worker renders its own pages, so only their text (not their layouts) waits for the
    // pages before it; the converter keeps nothing between pages, so the text is the same.
    engine::LayoutPageStep step = layout_step(std::move(document), options);
    step.keep_groups = false;  // the text converter reads boxes only
    step.text_only = true;     // and of their characters only the text
    auto text_step = [step = std::move(step)](uint64_t page_index) -> Result<std::string> {
        layout::LTPage page = KESTUNE_TRY(step(page_index));
        return page_text(std::move(page));
    };
    auto pages = KESTUNE_TRY(engine::run_batch(plan, std::move(text_step)));
    return join_page_texts(std::move(pages));
}

Result<engine::Stream<layout::LTPage>> extract_pages_stream_from_doc(document::PDFDocument::Ptr document,
                                                                    engine::ExtractOptions options) {
    const engine::ExecutionPlan plan = plan_for(*document, options);
    return engine::run_stream(plan, layout_step(std::move(document), options));
}

}  // namespace kestune::extract
