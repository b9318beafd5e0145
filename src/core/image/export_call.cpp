#include "core/image/export_call.h"

#include <string>

#include "core/utils/limits.h"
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
        fail(PdfError::io_message("image export stopped: the images of one call may take at most " +
                                  std::to_string(written_.limit()) + " bytes"));
        return Unexpected(*failure());
    }
    return {};
}

void ExportCall::fail(PdfError error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (failure_) return;
    failure_ = std::move(error);
    failed_.store(true, std::memory_order_release);
}

std::optional<PdfError> ExportCall::failure() const {
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    return failure_;
}

}  // namespace kestune::image
