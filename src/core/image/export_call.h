// What the image writers of one extraction call share, whatever worker runs them: the bytes
// written so far against the call's budget, the call's first failure to write, after which
// none of them writes again, and the image streams whose export failed, which are not decoded
// again when drawn again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "core/document/stream_id.h"
#include "core/error.h"
#include "core/utils/failure_memo.h"
#include "core/utils/limits.h"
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

    // The error an earlier export of the stream failed with in this call, if it failed.
    std::optional<PdfError> failed_export(const document::StreamId& key) const { return failed_exports_.find(key); }
    // Remembers that exporting the stream failed with `error` (up to kMaxRememberedImageFailures
    // streams; the first error of a stream is kept).
    void remember_failed_export(const document::StreamId& key, PdfError error) {
        failed_exports_.remember(key, std::move(error));
    }

    uint64_t budget() const { return written_.limit(); }
    uint64_t written() const { return written_.used(); }

private:
    utils::SharedBudget written_;
    std::atomic<bool> failed_{false};
    mutable std::mutex mu_;
    std::optional<PdfError> failure_;
    utils::FailureMemo<document::StreamId, document::StreamIdHash> failed_exports_{
        utils::limits::kMaxRememberedImageFailures};
};

}  // namespace kestune::image
