// What the image writers of one extraction call share, whatever worker runs them: the bytes
// written so far against the call's budget, the call's first failure to write, after which
// none of them writes again, and the image streams whose export failed, which are not decoded
// again when drawn again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/error.h"
#include "core/utils/shared_budget.h"

namespace kestune::image {

// One image stream of the call's document: its object number and generation, or (for a stream
// without them) where its bytes lie in the document's buffer.
struct ImageStreamKey {
    bool by_number = false;
    uint64_t where = 0;  // (object number << 32 | generation), or the offset of the bytes
    uint64_t size = 0;   // the bytes' length (0 with a number)
    bool operator==(const ImageStreamKey&) const = default;
};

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
    std::optional<PdfError> failed_export(const ImageStreamKey& key) const;
    // Remembers that exporting the stream failed with `error` (up to kMaxRememberedImageFailures
    // streams; the first error of a stream is kept).
    void remember_failed_export(const ImageStreamKey& key, PdfError error);

    uint64_t budget() const { return written_.limit(); }
    uint64_t written() const { return written_.used(); }

private:
    struct KeyHash {
        size_t operator()(const ImageStreamKey& k) const {
            return std::hash<uint64_t>()(k.where * 0x9E3779B97F4A7C15ull ^ k.size ^ (k.by_number ? 1u : 0u));
        }
    };

    utils::SharedBudget written_;
    std::atomic<bool> failed_{false};
    mutable std::mutex mu_;
    std::optional<PdfError> failure_;
    std::atomic<bool> any_failed_export_{false};
    std::unordered_map<ImageStreamKey, PdfError, KeyHash> failed_exports_;
};

}  // namespace kestune::image
