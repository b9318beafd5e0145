// The page steps the entry points hand to the runners: the layout step (a page's LTPage) and the
// collector step (a page recorded for word and table extraction). Each fetches its page from the
// document's page cache and records it into the arena of the worker thread it runs on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/arena/page_arena.h"
#include "core/device/aggregator.h"
#include "core/device/table_collector.h"
#include "core/document/document.h"
#include "core/error.h"
#include "core/image/export_call.h"
#include "core/interp/page_budget.h"
#include "core/layout/items.h"
#include "core/layout/params.h"

namespace kestune::engine {

// The arena of the calling worker thread: made on the thread's first page, kept (with its
// high-water memory) for the thread's life, reset by each step before its page. None when the
// thread cannot get one (out of memory); the step then fails its page with OutOfMemory.
arena::PageArena* worker_arena();

// The aggregator's finished page, moved out; a device without one is a broken invariant.
layout::LTPage aggregator_result(device::PDFPageAggregator& aggregator);

// The collector's recorded page, moved out; "table collector produced no result" when it has none.
Result<arena::ArenaPage> collector_result(device::PDFTableCollector& collector);

// The device's page number of a 0-based page index.
int32_t pageno_of(uint64_t page_index);

// A new budget for one call over `document` (its content budget in proportion to its size).
std::shared_ptr<interp::CallBudget> new_call_budget(const document::PDFDocument::Ptr& document);

// (page index) -> the page's LTPage, with the page's rotation plus `rotation`.
struct LayoutPageStep {
    document::PDFDocument::Ptr document;
    // Absent: the page as drawn (characters, paths, images, figures), no layout analysis.
    std::optional<layout::LAParams> laparams;
    bool caching = true;
    int64_t rotation = 0;
    // Off when the caller reads only the boxes (text output): the page then has no text groups.
    bool keep_groups = true;
    // Set: every image the page records inside a figure is exported into this folder (created
    // with its parents; a folder that cannot be made is the page's Io error).
    std::optional<std::string> image_dir = std::nullopt;
    // What the page's image writer shares with the rest of the call (the budget of bytes
    // written, the first write failure); none: each page on its own, without a budget. A page
    // of a call that failed to write ends with that failure.
    std::shared_ptr<image::ExportCall> image_export = nullptr;
    // On when the caller reads only the text: characters carry only their box and text, and the
    // page has no paths or images (the analyzer's text-only recording).
    bool text_only = false;
    // What the pages of the call may cost together (the step's copies share it): heavy pages run
    // one at a time and keep their large decoded streams for each other, and all pages draw their
    // content from one budget.
    std::shared_ptr<interp::CallBudget> call_budget = new_call_budget(document);
    // What one page may cost.
    interp::PageLimits page_limits{};

    Result<layout::LTPage> operator()(uint64_t page_index) const;
};

// (page index) -> the page recorded in the worker's arena, with the page's own rotation. The
// result lives in worker_arena() and must be used up before the thread's next step.
struct CollectorPageStep {
    document::PDFDocument::Ptr document;
    layout::LAParams laparams;
    bool caching = true;
    std::shared_ptr<interp::CallBudget> call_budget = new_call_budget(document);
    interp::PageLimits page_limits{};

    Result<arena::ArenaPage> operator()(uint64_t page_index) const;
};

// The call budget a step draws from (see call_ledger.h).
inline interp::CallBudget* call_budget_of(const LayoutPageStep& step) { return step.call_budget.get(); }
inline interp::CallBudget* call_budget_of(const CollectorPageStep& step) { return step.call_budget.get(); }

}  // namespace kestune::engine
