// The per-page processor: runs one page through the content-stream interpreter with one device
// and turns the device's final state into the page's result. The page steps the entry points
// hand to the runners are built on it; each runs on a worker thread with that worker's arena.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/document/document.h"
#include "core/document/page.h"
#include "core/error.h"
#include "core/interp/interpreter.h"
#include "core/interp/resources.h"
#include "core/utils/num.h"

namespace kestune::engine {

namespace detail {

template <class R>
struct AsResult {
    using type = Result<R>;
};
template <class T>
struct AsResult<Result<T>> {
    using type = Result<T>;
};

}  // namespace detail

// Runs `page` through a fresh interpreter over `device` and `rsrcmgr`, then gives
// `finish(device)` (a value or a Result). A `rotation` that is not a multiple of 360 degrees is
// added to the page's own rotation on a copy of the page; the interpreter's error is the result.
// With a call budget, the page waits its turn at the call's gate if it turns out heavy, shares
// the large streams kept there and draws its content from the call's budget; `limits` bound the
// page (the defaults when none); `page_index` finds the page in the call's ledger.
template <class Device, class Finish>
auto process_page(const document::PDFPage& page, Device& device, interp::PDFResourceManager& rsrcmgr, int64_t rotation,
                  const document::PDFDocument& doc, Finish&& finish, interp::CallBudget* call = nullptr,
                  const interp::PageLimits* limits = nullptr, std::optional<uint64_t> page_index = std::nullopt) ->
    typename detail::AsResult<std::invoke_result_t<Finish&, Device&>>::type {
    std::optional<document::PDFPage> rotated;
    if (utils::rotation_mod_360(rotation) != 0) rotated.emplace(document::PDFPage::with_extra_rotation(page, rotation));
    const document::PDFPage& target = rotated ? *rotated : page;

    interp::PDFPageInterpreter<Device> interpreter(rsrcmgr, device);
    interpreter.budget.set_call(call, page_index);
    if (limits) interpreter.budget.set_limits(*limits);
    if (auto run = interpreter.process_page(target, &doc); !run) return fail(std::move(run).error());
    return finish(device);
}

}  // namespace kestune::engine
