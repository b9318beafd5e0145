#include "core/extract.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/device/text_converter.h"
#include "core/engine/batch.h"
#include "core/engine/page_steps.h"
#include "core/image/export_call.h"
#include "core/layout/table/collect.h"
#include "core/layout/table/finder.h"
#include "core/layout/table/words.h"
#include "core/utils/byte_sink.h"
#include "core/utils/thread_slot.h"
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

Result<engine::ExecutionPlan> plan_for(const document::PDFDocument& document, const engine::ExtractOptions& options) {
    if (auto readable = document.check_pages_readable(); !readable) return fail(std::move(readable.error()));
    return engine::ExecutionPlan::create(document.page_index().len(), options.page_numbers, options.maxpages);
}

using layout::table::PageGeometry;
using layout::table::TableSettings;
using layout::table::TextSettings;
using Geometries = std::shared_ptr<const std::vector<PageGeometry>>;

// The page frames of one word or table call, found by page index: the i-th frame belongs to the
// i-th page of the plan. Shared read-only by every worker.
class PageFrames {
public:
    PageFrames(const std::vector<uint64_t>& order, Geometries geometries) : geometries_(std::move(geometries)) {
        position_.reserve(order.size());
        for (size_t i = 0; i < order.size(); ++i) position_.emplace(order[i], i);
    }

    // None for a page outside the plan (or beyond the frames given).
    const PageGeometry* find(uint64_t page_index) const {
        const auto it = position_.find(page_index);
        if (!geometries_ || it == position_.end() || it->second >= geometries_->size()) return nullptr;
        return &(*geometries_)[it->second];
    }

private:
    Geometries geometries_;
    std::unordered_map<uint64_t, size_t> position_;
};

// The table objects of the worker's current page; kept per worker thread so that their buffers
// keep their capacity from page to page (not a thread_local: see utils/thread_slot.h).
utils::ThreadSlot<layout::table::TableObjects> g_worker_table_objects;

Result<layout::table::TableObjects*> worker_table_objects() {
    layout::table::TableObjects* objects = g_worker_table_objects.get_or_create();
    if (objects == nullptr) return fail(PdfError::out_of_memory("the worker's table objects"));
    return objects;
}

// Records the page with the collector and collects its characters and edges within its frame
// into the worker's table objects.
Result<const PageGeometry*> collect_page(const engine::CollectorPageStep& collect, const PageFrames& frames,
                                         uint64_t page_index) {
    const arena::ArenaPage page = KESTUNE_TRY(collect(page_index));
    const PageGeometry* geometry = frames.find(page_index);
    if (!geometry) return fail(PdfError::decode_error("page not in plan"));
    layout::table::TableObjects* objects = KESTUNE_TRY(worker_table_objects());
    layout::table::collect_table_objects_from_arena(page, *geometry, *objects);
    return geometry;
}

struct WordsPageStep {
    engine::CollectorPageStep collect;
    std::shared_ptr<const PageFrames> frames;
    TextSettings settings;

    Result<PageWords> operator()(uint64_t page_index) const {
        KESTUNE_TRY(collect_page(collect, *frames, page_index));
        const layout::table::TableObjects* objects = KESTUNE_TRY(worker_table_objects());
        return layout::table::extract_words(objects->chars, settings, *engine::worker_arena());
    }
    friend interp::CallBudget* call_budget_of(const WordsPageStep& s) { return s.collect.call_budget.get(); }
};

struct TablesPageStep {
    engine::CollectorPageStep collect;
    std::shared_ptr<const PageFrames> frames;
    TableSettings settings;

    Result<PageTables> operator()(uint64_t page_index) const {
        const PageGeometry* geometry = KESTUNE_TRY(collect_page(collect, *frames, page_index));
        const layout::table::TableObjects* objects = KESTUNE_TRY(worker_table_objects());
        return layout::table::extract_tables_from_objects(objects->chars, objects->edges, settings, *geometry,
                                                          *engine::worker_arena());
    }
    friend interp::CallBudget* call_budget_of(const TablesPageStep& s) { return s.collect.call_budget.get(); }
};

// Runs before the table step: a page without painted line or curve segments that the settings'
// probe policy skips ends here with no tables. The probe's error is the page's result. The probe
// runs as a page of the table step's call (`collect` gives the document, caching and budget).
struct TablesProbe {
    engine::CollectorPageStep collect;
    TableSettings settings;

    Result<std::optional<PageTables>> operator()(uint64_t page_index) const {
        const document::PDFDocument& document = *collect.document;
        const document::PDFPage::Ptr page = KESTUNE_TRY(document.get_page_cached(page_index));
        const bool has_edges = KESTUNE_TRY(
            layout::table::page_has_edges(*page, document, collect.caching, collect.call_budget.get(), page_index));
        if (layout::table::should_skip_tables(has_edges, settings)) return std::optional<PageTables>(PageTables{});
        return std::optional<PageTables>();
    }
};

// (page index) -> the page's text.
struct TextPageStep {
    engine::LayoutPageStep step;

    Result<std::string> operator()(uint64_t page_index) const {
        layout::LTPage page = KESTUNE_TRY(step(page_index));
        return page_text(std::move(page));
    }
    friend interp::CallBudget* call_budget_of(const TextPageStep& s) { return s.step.call_budget.get(); }
};

engine::CollectorPageStep collector_step(document::PDFDocument::Ptr document, const engine::ExtractOptions& options) {
    return engine::CollectorPageStep{std::move(document), options.laparams.value_or(layout::LAParams{}),
                                     options.caching};
}

Result<engine::Stream<PageTables>> tables_stream(const engine::ExecutionPlan& plan, document::PDFDocument::Ptr document,
                                                 const engine::ExtractOptions& options, TableSettings settings,
                                                 Geometries geometries) {
    auto frames = std::make_shared<const PageFrames>(plan.order, std::move(geometries));
    engine::CollectorPageStep collect = collector_step(std::move(document), options);
    TablesProbe probe{collect, settings};
    return engine::run_stream(plan, std::move(probe),
                              TablesPageStep{std::move(collect), std::move(frames), std::move(settings)});
}

}  // namespace

Result<std::string> extract_text_with_document(document::PDFDocument::Ptr document, engine::ExtractOptions options,
                                               engine::Interrupt interrupt) {
    const engine::ExecutionPlan plan = KESTUNE_TRY(plan_for(*document, options));
    // Each worker renders its own pages, so only their text (not their layouts) waits for the
    // pages before it; the converter keeps nothing between pages, so the text is the same.
    engine::LayoutPageStep step = layout_step(std::move(document), options);
    step.keep_groups = false;  // the text converter reads boxes only
    // and of their characters only the text; the text of figures, when it is analysed too, goes
    // through the full recording
    step.text_only = !(options.laparams && options.laparams->all_texts);
    auto pages = KESTUNE_TRY(engine::run_batch(plan, TextPageStep{std::move(step)}, std::move(interrupt)));
    return join_page_texts(std::move(pages));
}

Result<engine::Stream<layout::LTPage>> extract_pages_stream_from_doc(document::PDFDocument::Ptr document,
                                                                    engine::ExtractOptions options) {
    const engine::ExecutionPlan plan = KESTUNE_TRY(plan_for(*document, options));
    return engine::run_stream(plan, layout_step(std::move(document), options));
}

Result<std::vector<layout::LTPage>> extract_pages_with_images_with_document(document::PDFDocument::Ptr document,
                                                                            engine::ExtractOptions options,
                                                                            std::string output_dir,
                                                                            engine::Interrupt interrupt) {
    const engine::ExecutionPlan plan = KESTUNE_TRY(plan_for(*document, options));
    const uint64_t document_size = document->data().size();
    engine::LayoutPageStep step = layout_step(std::move(document), options);
    step.image_dir = std::move(output_dir);
    step.image_export = std::make_shared<image::ExportCall>(image::ExportCall::budget_for(document_size));
    auto stream = KESTUNE_TRY(engine::run_stream(plan, std::move(step)));
    std::vector<layout::LTPage> pages;
    pages.reserve(plan.order.size());
    while (auto item = stream.next(interrupt)) {
        if (!*item) return fail(std::move(*item).error());  // dropping the stream cancels and joins it
        pages.push_back(std::move((*item)->second));
    }
    return pages;
}

Result<engine::Stream<PageWords>> extract_words_stream_from_doc_with_geometries(
    document::PDFDocument::Ptr document, engine::ExtractOptions options, TextSettings settings,
    std::vector<PageGeometry> geometries) {
    const engine::ExecutionPlan plan = KESTUNE_TRY(plan_for(*document, options));
    if (auto counted = plan.validate_geometry_count(geometries.size()); !counted) return fail(std::move(counted).error());
    auto frames = std::make_shared<const PageFrames>(
        plan.order, std::make_shared<const std::vector<PageGeometry>>(std::move(geometries)));
    return engine::run_stream(
        plan, WordsPageStep{collector_step(std::move(document), options), std::move(frames), std::move(settings)});
}

Result<engine::Stream<PageTables>> extract_tables_stream_from_doc_with_geometries(
    document::PDFDocument::Ptr document, engine::ExtractOptions options, TableSettings settings,
    std::vector<PageGeometry> geometries) {
    const engine::ExecutionPlan plan = KESTUNE_TRY(plan_for(*document, options));
    if (auto counted = plan.validate_geometry_count(geometries.size()); !counted) return fail(std::move(counted).error());
    return tables_stream(plan, std::move(document), options, std::move(settings),
                         std::make_shared<const std::vector<PageGeometry>>(std::move(geometries)));
}

Result<engine::Stream<PageTables>> extract_tables_stream_from_doc_with_geometries_internal(
    document::PDFDocument::Ptr document, engine::ExtractOptions options, TableSettings settings,
    std::shared_ptr<const std::vector<PageGeometry>> geometries) {
    const engine::ExecutionPlan plan = KESTUNE_TRY(plan_for(*document, options));
    return tables_stream(plan, std::move(document), options, std::move(settings), std::move(geometries));
}

}  // namespace kestune::extract
