// TagExtractor: a device that writes a page's marked-content structure as a text dump: one page
// element per page, an element per marked-content sequence named after its tag with its
// properties as attributes, and inside them the printable ASCII of the strings the page shows.
// No layout and no font decoding.
//
// Device operations cannot report errors, so the first failed write is kept: nothing more is
// written after it, and status() (and every later write or flush) returns it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/interp/device.h"
#include "core/utils/byte_sink.h"

namespace kestune::interp {

class TagExtractor : public PDFDevice {
public:
    // `codec` is kept for the caller; the dump is always UTF-8.
    explicit TagExtractor(utils::ByteSink& outfp, std::string codec = "utf-8")
        : outfp_(outfp), codec_(std::move(codec)) {}

    // The number written as the next page's id: the count of pages ended here (0 at first).
    uint32_t pageno() const { return pageno_; }
    void increment_pageno() { ++pageno_; }
    const std::string& codec() const { return codec_; }
    // The open tags, innermost last; they stay open across pages.
    const std::vector<parser::PSLiteral>& stack() const { return stack_; }
    // The last matrix received through set_ctm.
    const std::optional<utils::Matrix>& ctm() const { return ctm_; }

    Result<void> write(std::string_view text) { return write_bytes(as_bytes(text)); }
    Result<void> write_bytes(ByteView bytes);
    Result<void> flush();
    // Success, or the first write that failed.
    Result<void> status() const;

    // --- device operations ---
    void set_ctm(const utils::Matrix& m) { ctm_ = m; }
    void begin_page(uint32_t pageid, const utils::Rect& mediabox, const utils::Matrix& ctm);
    void end_page(uint32_t pageid);
    void render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                       const PDFGraphicState& gstate);
    void begin_tag(const parser::PSLiteral& tag, std::optional<PDFStackDict> props);
    void end_tag();
    // A start element only: the tag is not left open.
    void do_tag(const parser::PSLiteral& tag, std::optional<PDFStackDict> props);

private:
    void write_line();  // writes and empties line_

    utils::ByteSink& outfp_;
    std::string codec_;
    uint32_t pageno_ = 0;
    std::vector<parser::PSLiteral> stack_;
    std::optional<utils::Matrix> ctm_;
    std::optional<PdfError> error_;
    std::string line_;       // the element being written, reused
    std::string printable_;  // scratch for the printable bytes of a shown string
};

// The rotation the tag dump reports for a page matrix: 90, 180, 270 or 0.
int page_rotation(const utils::Matrix& m);

}  // namespace kestune::interp
