#include "core/engine/page_steps.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/engine/processor.h"
#include "core/interp/resources.h"

namespace kestune::engine {

arena::PageArena& worker_arena() {
    thread_local arena::PageArena arena;
    return arena;
}

layout::LTPage aggregator_result(device::PDFPageAggregator& aggregator) {
    // The aggregator is dropped right after: its page is moved, not copied.
    std::optional<layout::LTPage> page = aggregator.take_result();
    if (!page) fatal_internal("No result available");
    return std::move(*page);
}

Result<arena::ArenaPage> collector_result(device::PDFTableCollector& collector) {
    std::optional<arena::ArenaPage> page = collector.take_result();
    if (!page) return fail(PdfError::decode_error("table collector produced no result"));
    return std::move(*page);
}

int32_t pageno_of(uint64_t page_index) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(std::min(page_index, kMax - 1) + 1);
}

namespace {

// One page through a new `Device` over the worker's arena, reset first, and a new resource manager;
// `keep_groups` says whether layout analysis keeps the text groups.
template <class Device, class Params, class Finish>
auto run_page(const document::PDFDocument& doc, uint64_t page_index, const Params& laparams, bool caching,
              int64_t rotation, bool keep_groups, interp::HeavyPageGate* gate, const interp::PageLimits& limits,
              Finish& finish)
    -> typename detail::AsResult<std::invoke_result_t<Finish&, Device&>>::type {
    document::PDFPage::Ptr page = KESTUNE_TRY(doc.get_page_cached(page_index));
    arena::PageArena& arena = worker_arena();
    arena.reset();
    interp::PDFResourceManager rsrcmgr(caching);
    Device device(laparams, pageno_of(page_index), arena);
    device.analyzer.set_keep_groups(keep_groups);
    return process_page(*page, device, rsrcmgr, rotation, doc, finish, gate, &limits);
}

}  // namespace

Result<layout::LTPage> LayoutPageStep::operator()(uint64_t page_index) const {
    return run_page<device::PDFPageAggregator>(*document, page_index, laparams, caching, rotation, keep_groups,
                                               heavy_gate.get(), page_limits, aggregator_result);
}

Result<arena::ArenaPage> CollectorPageStep::operator()(uint64_t page_index) const {
    // Words and tables use the pages' own rotation only.
    return run_page<device::PDFTableCollector>(*document, page_index, laparams, caching, 0, true, heavy_gate.get(),
                                               page_limits, collector_result);
}

}  // namespace kestune::engine
