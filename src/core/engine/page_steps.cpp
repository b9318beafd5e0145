#include "core/engine/page_steps.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/engine/processor.h"
#include "core/image/image_writer.h"
#include "core/interp/resources.h"
#include "core/utils/thread_slot.h"

namespace kestune::engine {

namespace {

// Not a thread_local: see utils/thread_slot.h.
utils::ThreadSlot<arena::PageArena> g_worker_arenas;

}  // namespace

arena::PageArena* worker_arena() { return g_worker_arenas.get_or_create(); }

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

std::shared_ptr<interp::CallBudget> new_call_budget(const document::PDFDocument::Ptr& document) {
    return interp::CallBudget::for_input(document ? document->data().size() : 0);
}

int32_t pageno_of(uint64_t page_index) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(std::min(page_index, kMax - 1) + 1);
}

namespace {

// `page` (the one at `page_index`, looked up once by the caller) through a new `Device` over the
// worker's arena, reset first, and a new resource manager; `keep_groups` says whether layout
// analysis keeps the text groups, `text_only` whether the page is recorded for its text alone. An
// aggregator given an image writer exports the images it records.
template <class Device, class Params, class Finish>
auto run_page(const document::PDFDocument& doc, const document::PDFPage& page, uint64_t page_index,
              const Params& laparams, bool caching, int64_t rotation, bool keep_groups, bool text_only,
              interp::CallBudget* call, const interp::PageLimits& limits, Finish& finish,
              device::SharedImageWriter image_writer = nullptr)
    -> typename detail::AsResult<std::invoke_result_t<Finish&, Device&>>::type {
    arena::PageArena* worker = worker_arena();
    if (worker == nullptr) return fail(PdfError::out_of_memory("no page arena for page " + std::to_string(page_index)));
    arena::PageArena& arena = *worker;
    arena.reset();
    interp::PDFResourceManager rsrcmgr(caching);
    auto make_device = [&]() -> Device {
        if constexpr (std::is_same_v<Device, device::PDFPageAggregator>) {
            if (image_writer) {
                return Device::new_with_imagewriter(laparams, pageno_of(page_index), std::move(image_writer), arena);
            }
        }
        return Device(laparams, pageno_of(page_index), arena);
    };
    Device device = make_device();
    device.analyzer.set_keep_groups(keep_groups);
    device.analyzer.set_text_only(text_only);
    return process_page(page, device, rsrcmgr, rotation, doc, finish, call, &limits, page_index);
}

}  // namespace

Result<layout::LTPage> LayoutPageStep::operator()(uint64_t page_index) const {
    if (!image_dir) {
        const document::PDFPage::Ptr page = KESTUNE_TRY(document->get_page_cached(page_index));
        return run_page<device::PDFPageAggregator>(*document, *page, page_index, laparams, caching, rotation,
                                                   keep_groups, text_only, call_budget.get(), page_limits,
                                                   aggregator_result);
    }
    // A new writer per page: numbering starts at 1 on every page, behind the page's index. Its
    // images' colour spaces are looked up through the document and the resources in force where
    // each image is drawn (which the device hands on), the page's by default.
    auto call = image_export ? image_export : std::make_shared<image::ExportCall>();
    // A call whose export has failed stops: its later pages are not run.
    if (auto failed = call->failure()) return fail(std::move(*failed));
    image::ImageWriter w = KESTUNE_TRY(image::ImageWriter::for_page(*image_dir, page_index, call));
    const document::PDFPage::Ptr page = KESTUNE_TRY(document->get_page_cached(page_index));
    w.set_colorspace_scope({document.get(), &page->resources});
    auto writer = std::make_shared<image::ImageWriter>(std::move(w));
    auto result = run_page<device::PDFPageAggregator>(*document, *page, page_index, laparams, caching, rotation,
                                                      keep_groups, text_only, call_budget.get(), page_limits,
                                                      aggregator_result, writer);
    // The device passes over an image it cannot export; a file it cannot write ends the call.
    if (auto failed = call->failure()) return fail(std::move(*failed));
    return result;
}

Result<arena::ArenaPage> CollectorPageStep::operator()(uint64_t page_index) const {
    // Words and tables use the pages' own rotation only.
    const document::PDFPage::Ptr page = KESTUNE_TRY(document->get_page_cached(page_index));
    return run_page<device::PDFTableCollector>(*document, *page, page_index, laparams, caching, 0, true, false,
                                               call_budget.get(), page_limits, collector_result);
}

}  // namespace kestune::engine
