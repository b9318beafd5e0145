// What the image writers of one extraction call share, whatever worker runs them: the bytes
// written so far against the call's budget, and the call's first failure to write, after which
// none of them writes again.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "core/error.h"
#include "core/utils/shared_budget.h"

namespace kestune::image {

class ExportCall {
public:
    explicit ExportCall(uint64_t budget = std::numeric_limits<uint64_t>::max()) : written_(budget) {}

    // The budget of a call over an input of `input_bytes` bytes: the larger of the floor and the
    // input's size times the factor (utils/limits.h).
    static uint64_t budget_for(uint64_t input_bytes);

    // Counts a file of `bytes` bytes about to be written. Fails with the call's failure when it
    // has one, and when the file would take the call past its budget (that refusal becomes the
    // call's failure).
    Result<void> admit(uint64_t bytes);
    // Keeps `error` as the call's failure, unless it has one already.
    void fail(PdfError error);
    std::optional<PdfError> failure() const;

    uint64_t budget() const { return written_.limit(); }
    uint64_t written() const { return written_.used(); }

private:
    utils::SharedBudget written_;
    std::atomic<bool> failed_{false};
    mutable std::mutex mu_;
    std::optional<PdfError> failure_;
};

}  // namespace kestune::image
