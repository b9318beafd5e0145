/*
 * Charges image files written by concurrent workers to one byte budget, and keeps a tally per page
 * so that a page run again can take back its earlier charge. For each run, start_page comes first,
 * then admit before a file is written and record for each export. Page runs and the first failure
 * have separate mutexes.
 */
#include "core/image/export_call.h"

#include <string>

#include "core/utils/limits.h"
#include "core/utils/num.h"
#include "core/utils/shared_budget.h"

namespace kestune::image {

using utils::limits::kImageExportBytesPerInputByte;
using utils::limits::kImageExportFloorBytes;

uint64_t ExportCall::budget_for(uint64_t input_bytes) {
    return utils::proportional_limit(input_bytes, kImageExportBytesPerInputByte, kImageExportFloorBytes);
}

Result<void> ExportCall::admit(uint64_t bytes) {
    if (failed_.load(std::memory_order_acquire)) return Unexpected(*failure());
    if (!written_.reserve(bytes)) {
        // Another thread may have failed first and fail keeps the earlier error, so the return
        // below reads back the stored one.
        fail(PdfError::io_message("image export stopped: the images of one call may take at most " +
                                  std::to_string(written_.limit()) + " bytes"));
        return Unexpected(*failure());
    }
    return {};
}

Result<void> ExportCall::admit(uint64_t page, uint64_t bytes) {
    // Reserved before the page is charged: a refused file adds nothing to run.bytes, so start_page
    // gives back only what was reserved.
    if (auto admitted = admit(bytes); !admitted) return admitted;
    std::lock_guard<std::mutex> lock(runs_mu_);
    PageRun& run = runs_[page];
    run.bytes = utils::saturating_add(run.bytes, bytes);
    return {};
}

std::vector<ExportedImage> ExportCall::start_page(uint64_t page) {
    std::lock_guard<std::mutex> lock(runs_mu_);
    const auto it = runs_.find(page);
    if (it == runs_.end()) return {};
    written_.give_back(it->second.bytes);
    std::vector<ExportedImage> earlier = std::move(it->second.images);
    remembered_ -= earlier.size();
    runs_.erase(it);
    return earlier;
}

void ExportCall::record(uint64_t page, const ExportedImage& image) {
    std::lock_guard<std::mutex> lock(runs_mu_);
    PageRun& run = runs_[page];
    if (run.full) return;
    // A page that cannot record one export records none after it: the exports of a run again
    // are matched to these by their order.
    if (remembered_ >= kMaxRememberedPageExports) {
        // Stays set even if another page's rerun frees room; otherwise exports 0, 1 and 3 could be
        // stored, and 3 matched as 2.
        run.full = true;
        return;
    }
    run.images.push_back(image);
    ++remembered_;
}

void ExportCall::fail(PdfError error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (failure_) return;
    failure_ = std::move(error);
    // Set only once failure_ is filled, so admit can dereference failure() after seeing the flag.
    failed_.store(true, std::memory_order_release);
}

std::optional<PdfError> ExportCall::failure() const {
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    return failure_;
}

}  // namespace kestune::image
