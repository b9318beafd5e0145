// Fuzz target: a whole document, as users read it: opened (cross references, or a scan of a
// damaged file), then every page's layout and text, and its tables, one page after another on
// this thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/document/document.h"
#include "core/engine/page_steps.h"
#include "core/extract.h"
#include "core/layout/table/collect.h"
#include "core/layout/table/finder.h"

using namespace kestune;

namespace {

// Pages read per input: enough for every page of the saved inputs, few enough for fast runs.
constexpr size_t kMaxPages = 64;

// Smaller page bounds than the engine's, so that bombs stop early and runs stay fast (the
// engine's own bounds are replayed in full by fuzz_bounded).
interp::PageLimits fuzz_limits() {
    interp::PageLimits l;
    l.content_bytes = size_t{32} << 20;
    l.operators = size_t{1} << 20;
    l.graphics = size_t{1} << 20;
    return l;
}

// The pages of one input share a smaller content budget than a call of the engine, for the same
// reason: a few pages' worth at the bounds above.
constexpr size_t kFuzzCallContentBytes = size_t{128} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = document::PDFDocument::new_with_cache_and_fallback(ByteView(data, size), "", 1024, true);
    if (!doc) return 0;
    (void)(*doc)->get_page_labels();
    const size_t pages = (*doc)->page_index().len();
    engine::LayoutPageStep step{*doc, layout::LAParams{}, true, 0, true};
    step.page_limits = fuzz_limits();
    step.call_budget = std::make_shared<interp::CallBudget>(kFuzzCallContentBytes);
    engine::CollectorPageStep collect{*doc, layout::LAParams{}, true};
    collect.page_limits = fuzz_limits();
    collect.call_budget = step.call_budget;
    layout::table::TableObjects objects;
    for (size_t i = 0; i < pages && i < kMaxPages; ++i) {
        if (auto page = step(i)) {
            const std::string text = extract::page_text(std::move(*page));
            (void)text;
        }
        // The page's tables in its own frame, as the table stream finds them.
        const auto recorded = collect(i);
        if (!recorded) continue;
        layout::table::PageGeometry frame;
        frame.mediabox = recorded->bbox;
        frame.page_bbox = {recorded->bbox[0], recorded->bbox[1], recorded->bbox[2], recorded->bbox[3]};
        layout::table::collect_table_objects_from_arena(*recorded, frame, objects);
        (void)layout::table::extract_tables_from_objects(objects.chars, objects.edges, {}, frame,
                                                         *engine::worker_arena());
    }
    return 0;
}
