/*
 * Turns device calls into a tagged text dump. Each operation builds its text in `line_`, and
 * write_line sends it to the sink and empties the buffer, so the next operation can simply append.
 * The tag stack ties begin_tag to end_tag, which takes the element's name from it.
 */
#include "core/interp/tag_extractor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/utils/text.h"

namespace kestune::interp {

namespace {

// The tolerance absorbs rounding: a cosine of 90 degrees computed as about 6e-17 counts as zero.
bool near_zero(double v) { return std::fabs(v) < 1e-9; }

void append_uint(std::string& out, uint64_t v) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

// Reads quarter turns from the signs of the matrix, whatever its scale. [0 -1 1 0] gives 90 and
// [-1 0 0 -1] gives 180; skewed or mirrored matrices such as [0 1 1 0] give 0.
int page_rotation(const utils::Matrix& m) {
    const auto [a, b, c, d, e, f] = m;
    if (near_zero(a) && near_zero(d)) {
        if (b < 0 && c > 0) return 90;
        if (b > 0 && c < 0) return 270;
    }
    if (near_zero(b) && near_zero(c) && a < 0 && d < 0) return 180;
    return 0;
}

Result<void> TagExtractor::write_bytes(ByteView bytes) {
    // Tested before the empty case, so that even an empty write reports an earlier failure.
    if (error_) return fail(*error_);
    if (bytes.empty()) return {};
    auto r = outfp_.write(bytes);
    if (!r) error_ = r.error();
    return r;
}

Result<void> TagExtractor::flush() {
    if (error_) return fail(*error_);
    auto r = outfp_.flush();
    if (!r) error_ = r.error();
    return r;
}

Result<void> TagExtractor::status() const {
    if (error_) return fail(*error_);
    return {};
}

void TagExtractor::write_line() {
    (void)write(line_);
    // Cleared after a failed write too, or the lost text would run into the next element.
    line_.clear();
}

void TagExtractor::begin_page(uint32_t /*pageid*/, const utils::Rect& mediabox, const utils::Matrix& ctm) {
    line_ += "<page id=\"";
    // The id written is the extractor's own count, not the page id passed in.
    append_uint(line_, pageno_);
    line_ += "\" bbox=\"";
    line_ += utils::bbox2str(mediabox);
    line_ += "\" rotate=\"";
    append_uint(line_, static_cast<uint64_t>(page_rotation(ctm)));
    line_ += "\">";
    write_line();
}

void TagExtractor::end_page(uint32_t /*pageid*/) {
    line_ += "</page>\n";
    write_line();
    ++pageno_;
}

void TagExtractor::render_string(PDFTextState& /*textstate*/, std::span<const PDFTextSeqItem> seq,
                                 const PDFColorSpace& /*ncs*/, const PDFGraphicState& /*gstate*/) {
    for (const PDFTextSeqItem& item : seq) {
        const std::string* bytes = item.bytes_if();
        if (!bytes) continue;
        printable_.clear();
        for (char ch : *bytes) {
            // Bytes from 0x80 up fail one of the two tests whether char is signed or not.
            if (ch >= 0x20 && ch <= 0x7E) printable_.push_back(ch);
        }
        utils::append_enc(line_, printable_);
    }
    // The strings of one sequence go out together: (Hel) -20 (lo) is written as Hello.
    if (!line_.empty()) write_line();
}

void TagExtractor::begin_tag(const parser::PSLiteral& tag, std::optional<PDFStackDict> props) {
    line_.push_back('<');
    utils::append_enc(line_, tag.name.view());
    if (props && !props->empty()) {
        std::vector<const std::pair<kestune::Name, PDFStackValue>*> entries;
        entries.reserve(props->size());
        for (const auto& entry : *props) entries.push_back(&entry);
        // Sorted by name, so the attribute order does not depend on how the dictionary stores its
        // entries. The pointers stay valid because `props` is not changed meanwhile.
        std::sort(entries.begin(), entries.end(),
                  [](const auto* x, const auto* y) { return x->first.view() < y->first.view(); });
        for (const auto* entry : entries) {
            line_.push_back(' ');
            utils::append_enc(line_, entry->first.view());
            line_ += "=\"";
            printable_.clear();
            entry->second.append_repr(printable_);
            utils::append_enc(line_, printable_);
            line_.push_back('"');
        }
    }
    line_.push_back('>');
    write_line();
    stack_.push_back(tag);
}

void TagExtractor::end_tag() {
    // An end without an open tag writes nothing.
    if (stack_.empty()) return;
    const parser::PSLiteral tag = std::move(stack_.back());
    stack_.pop_back();
    line_ += "</";
    utils::append_enc(line_, tag.name.view());
    line_.push_back('>');
    write_line();
}

void TagExtractor::do_tag(const parser::PSLiteral& tag, std::optional<PDFStackDict> props) {
    begin_tag(tag, std::move(props));
    // Removes the entry begin_tag has just pushed, so the two must stay in step.
    stack_.pop_back();
}

}  // namespace kestune::interp
