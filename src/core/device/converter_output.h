// What the page converters (text, XML, HTML, hOCR) share: an output buffer in front of the byte
// sink that formats numbers and escaped text without heap allocation, keeps the first failed write,
// and a depth-first walk over nested figures that needs no recursion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/layout/items.h"
#include "core/utils/byte_sink.h"

namespace kestune::device {

// Collects a converter's output and hands it to the sink in large pieces: when it has grown past
// kCommitSize (between items) and at the end of every public call of the converter, so each call
// leaves all its output in the sink when it returns. The first write the sink refuses is kept:
// nothing more reaches the sink afterwards, and every later commit or flush returns that error.
class OutputBuffer {
public:
    static constexpr size_t kCommitSize = 64 * 1024;

    explicit OutputBuffer(utils::ByteSink& sink) : sink_(sink) {}

    utils::ByteSink& sink() const { return sink_; }

    void put(std::string_view s) { buf_.append(s); }
    void put(char c) { buf_.push_back(c); }
    void put_int(int64_t v);
    // A double truncated toward zero into 32 bits (saturating, NaN as 0), in decimal.
    void put_i32(double v);
    // Exactly three decimals; NaN, inf and -inf spelled out.
    void put_fixed3(double v);
    // "x0,y0,x1,y1", each with three decimals.
    void put_bbox(double x0, double y0, double x1, double y1);
    void put_bbox(const layout::LTComponent& c) { put_bbox(c.x0, c.y0, c.x1, c.y1); }
    // The shortest decimal that reads back as `v`, never in exponent form, no fraction when whole.
    void put_plain(double v);
    // What text for markup does with the characters no XML document may hold: the control
    // characters U+0000-U+0008, U+000B, U+000C and U+000E-U+001F (tab, line feed and carriage
    // return are not among them), and the noncharacters U+FFFE and U+FFFF.
    enum Controls {
        kKeepControls,     // written as they stand (HTML text)
        kStripControls,    // removed
        kStripNul,         // U+0000 removed, the others written as they stand
        kReplaceControls,  // one U+FFFD each, and one for each UTF-8-encoded surrogate
    };
    // Text for markup: & < > " ' as entities, ill-formed UTF-8 as U+FFFD (one per maximal invalid
    // prefix), and the characters above as `controls` says. With kStripControls and
    // kReplaceControls the text is always fit for an XML document.
    void put_text(std::string_view s, Controls controls);

    // Commits when the buffer has passed kCommitSize.
    void maybe_commit() {
        if (buf_.size() >= kCommitSize) (void)commit();
    }
    // Hands what is buffered to the sink. Success, or the first failed write.
    Result<void> commit();
    // Commits, then flushes the sink.
    Result<void> flush();
    // Success, or the first failed write.
    Result<void> status() const;

private:
    utils::ByteSink& sink_;
    std::string buf_;  // kept across commits: its capacity is reused for every page
    std::optional<PdfError> error_;
};

// How the XML and hOCR converters write text: `stripcontrol` removes what XML cannot hold, and
// without it each such character becomes U+FFFD, so the document always parses.
constexpr OutputBuffer::Controls xml_text_controls(bool stripcontrol) {
    return stripcontrol ? OutputBuffer::kStripControls : OutputBuffer::kReplaceControls;
}

// The encoding a document head declares: the output is always UTF-8, so a codec that names
// another encoding is declared as "utf-8" (a head must not contradict its bytes).
std::string_view declared_charset(std::string_view codec);

// The items inside a figure or a nested page; none for every other item.
inline const std::vector<layout::LTItem>* child_items(const layout::LTItem& item) {
    if (const auto* fig = std::get_if<Box<layout::LTFigure>>(&item)) return &(*fig)->container.items;
    if (const auto* page = std::get_if<Box<layout::LTPage>>(&item)) return &(*page)->container.items;
    return nullptr;
}

// Walks `items` depth first with a stack of its own (the nesting of figures comes from the file).
// `enter(item)` is called for every item and returns the list to walk inside it, or nullptr;
// after such a list `leave(item)` is called.
template <class Enter, class Leave>
void walk_items(const std::vector<layout::LTItem>& items, Enter&& enter, Leave&& leave) {
    struct Frame {
        const layout::LTItem* owner;
        const std::vector<layout::LTItem>* items;
        size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({nullptr, &items, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.items->size()) {
            const layout::LTItem* owner = top.owner;
            stack.pop_back();
            if (owner) leave(*owner);
            continue;
        }
        const layout::LTItem& item = (*top.items)[top.next++];
        if (const std::vector<layout::LTItem>* inner = enter(item)) stack.push_back({&item, inner, 0});
    }
}

}  // namespace kestune::device
