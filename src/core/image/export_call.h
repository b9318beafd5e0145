// What the image writers of one extraction call share, whatever worker runs them: the bytes
// written so far against the call's budget, the call's first failure to write, after which
// none of them writes again, the image streams whose export failed, which are not decoded
// again when drawn again, and what each page's run exported, so that a page run again (its
// call's ledger runs a page again when its first run does not hold) counts its files once and
// writes again only those its first run did not write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/document/stream_id.h"
#include "core/error.h"
#include "core/utils/failure_memo.h"
#include "core/utils/limits.h"
#include "core/utils/shared_budget.h"

namespace kestune::image {

// What one export of a page's run did: which image it was (`check`: its stream, its name and how
// it was drawn, hashed) and the file written for it, if one was.
struct ExportedImage {
    uint64_t check = 0;
    bool written = false;
    uint64_t bytes = 0;  // the file's size
    size_t seq = 0;      // its sequence number on the page
    uint8_t ext = 0;     // its extension (the writer's table)
};

// Exports one call remembers of its pages' runs, for a page run again (each a few dozen bytes);
// past them a page remembers no more, and a run of it again writes those images again (still
// counting their files once).
using utils::limits::kMaxRememberedPageExports;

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
    // The same for a file of the run of page `page`, whose files are counted for it.
    Result<void> admit(uint64_t page, uint64_t bytes);

    // A run of page `page` begins. An earlier run of it in this call (the page run again) gives
    // back the bytes its files took, before the new run counts its own, and hands over its
    // exports, in order: the new run writes again only the images it does not draw as that run
    // did (see ImageWriter).
    std::vector<ExportedImage> start_page(uint64_t page);
    // The next export of page `page`'s run, in order (up to kMaxRememberedPageExports in the
    // call: a page that cannot record one records none after it).
    void record(uint64_t page, const ExportedImage& image);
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
    struct PageRun {
        uint64_t bytes = 0;  // of its files, counted in the budget
        std::vector<ExportedImage> images;
        bool full = false;  // past kMaxRememberedPageExports: records no more
    };

    utils::SharedBudget written_;
    std::mutex runs_mu_;
    std::unordered_map<uint64_t, PageRun> runs_;
    size_t remembered_ = 0;
    std::atomic<bool> failed_{false};
    mutable std::mutex mu_;
    std::optional<PdfError> failure_;
    utils::FailureMemo<document::StreamId, document::StreamIdHash> failed_exports_{
        utils::limits::kMaxRememberedImageFailures};
};

}  // namespace kestune::image
