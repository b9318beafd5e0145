/*
 * Checks the text that TextConverter writes for layout pages built by hand, with no PDF opened.
 * The small builders nest from characters to lines, boxes, figures and pages, and render() passes
 * the finished pages one by one to a converter that writes into a string. Most tests compare that
 * string exactly, so every line end and form feed counts. The remaining tests look at the
 * converter's state and at what it does when its sink refuses a write or a flush.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/text_converter.h"
#include "core/layout/items.h"

using namespace kestune;
using namespace kestune::layout;
using kestune::device::TextConverter;

namespace {

// Every character is 5 wide and 10 high with its bottom at 0, so a caller that steps x by 5 gets
// boxes that touch without a gap.
LTChar make_char(std::string_view text, double x = 0.0) {
    return LTChar::builder({x, 0.0, x + 5.0, 10.0}, text, SharedStr("F1"), 10.0).build();
}

// A horizontal line of one character per code unit group given, ending with a line-end anno.
LTTextLineHorizontal make_line(const std::vector<std::string>& chars, bool line_end = true) {
    LTTextLineHorizontal line;
    line.component = {0, 0, 50, 10};
    double x = 0;
    for (const auto& c : chars) {
        line.add_element(make_char(c, x));
        x += 5;
    }
    // The line end is an item of the line itself; without it the line's text stops at its last
    // character, which the "line outside a box" case relies on.
    if (line_end) line.add_element(LTAnno("\n"));
    return line;
}

LTTextBoxHorizontal make_box(std::vector<LTTextLineHorizontal> lines) {
    LTTextBoxHorizontal box;
    for (auto& l : lines) box.add(std::move(l));
    return box;
}

LTPage empty_page(int32_t pageid = 1) { return LTPage(pageid, {0, 0, 612, 792}, 0.0); }

// Takes the pages by value because each is moved into the converter. The sink is declared before
// the converter that writes to it, and its text is read without a flush, so the result holds what
// receive_layout alone has written.
std::string render(std::vector<LTPage> pages, bool showpageno = false, std::string codec = "utf-8") {
    utils::StringSink sink;
    TextConverter conv(sink, std::move(codec), 1, std::nullopt, showpageno);
    for (auto& p : pages) conv.receive_layout(std::move(p));
    return sink.text;
}

LTPage page_with(std::vector<LTItem> items, int32_t pageid = 1) {
    LTPage p = empty_page(pageid);
    for (auto& i : items) p.add(std::move(i));
    return p;
}

Box<LTFigure> figure_with(std::vector<LTItem> items) {
    LTFigure fig("Fm1", {0, 0, 10, 10}, utils::kIdentityMatrix);
    for (auto& i : items) fig.add(std::move(i));
    return Box<LTFigure>(std::move(fig));
}

}  // namespace

namespace {

// The fold moves temporaries straight into the vector, in argument order; a braced initializer
// list would copy each item instead.
template <class... I>
std::vector<LTItem> items_of(I&&... items) {
    std::vector<LTItem> v;
    (v.emplace_back(std::forward<I>(items)), ...);
    return v;
}

std::vector<LTPage> one_page(std::vector<LTItem> items, int32_t pageid = 1) {
    std::vector<LTPage> v;
    v.push_back(page_with(std::move(items), pageid));
    return v;
}

TextBoxType box_of(std::vector<std::vector<std::string>> lines) {
    std::vector<LTTextLineHorizontal> ls;
    for (auto& l : lines) ls.push_back(make_line(l));
    return make_box(std::move(ls));
}

}  // namespace

TEST(TextConverter, PageCases) {
    struct Case {
        const char* name;
        // A plain function pointer, which lambdas without captures convert to. The pages are built
        // afresh when the case runs, so render() can consume them although the table is const.
        std::vector<LTPage> (*pages)();
        bool showpageno;
        std::string expected;
    };
    // A box's text is its lines, each with its own line end, then one more line end, and a page
    // closes with a form feed: lines "ab" and "cd" give "ab\n", "cd\n", "\n", "\f". The header
    // takes its number from the page's id, as -7 shows, since render() always starts the converter
    // at page 1.
    const Case cases[] = {
        {"no page", [] { return std::vector<LTPage>{}; }, false, ""},
        {"page without items", [] { return one_page({}); }, false, "\f"},
        {"header line", [] { return one_page({}, 1); }, true, "Page 1\n\f"},
        {"header uses the page id", [] { return one_page({}, -7); }, true, "Page -7\n\f"},
        {"graphics only",
         [] {
             return one_page(items_of(
                 LTCurve(1.0, {{0, 0}, {5, 5}, {9, 1}}, true, false, false, std::nullopt, std::nullopt),
                 LTLine(1.0, {0, 0}, {5, 5}, true, false, false, std::nullopt, std::nullopt),
                 LTRect(1.0, {0, 0, 5, 5}, true, false, false, std::nullopt, std::nullopt),
                 LTImage("Im1", {0, 0, 5, 5}, {1, 1}, false, 8, {})));
         },
         false, "\f"},
        {"box of two lines", [] { return one_page(items_of(box_of({{"a", "b"}, {"c", "d"}}))); }, false,
         "ab\ncd\n\n\f"},
        {"boxes in item order", [] { return one_page(items_of(box_of({{"2"}}), box_of({{"1"}}))); }, false,
         "2\n\n1\n\n\f"},
        {"line outside a box has no extra line end",
         [] { return one_page(items_of(TextLineType(make_line({"x", "y"}, false)))); }, false, "xy\f"},
        {"loose characters and annos run together",
         [] { return one_page(items_of(make_char("a"), LTAnno(" "), make_char("b"), make_char("c"))); }, false,
         "a bc\f"},
        {"figures render their characters in order",
         [] {
             // The outer figure holds 1, a figure with 2, then 3, and sits between 0 and 4 on the
             // page. The digits come out in sequence only if a figure's content is written at its
             // place and the walk then returns to the parent's next item.
             auto outer = items_of(make_char("1"), figure_with(items_of(make_char("2"))), make_char("3"));
             return one_page(items_of(make_char("0"), figure_with(std::move(outer)), make_char("4")));
         },
         false, "01234\f"},
        {"nested page item",
         [] { return one_page(items_of(Box<LTPage>(page_with(items_of(make_char("n")))), make_char("m"))); },
         false, "nm\f"},
        {"three pages",
         [] {
             std::vector<LTPage> v;
             for (int i = 1; i <= 3; ++i) v.push_back(page_with(items_of(box_of({{std::to_string(i)}})), i));
             return v;
         },
         true, "Page 1\n1\n\n\fPage 2\n2\n\n\fPage 3\n3\n\n\f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render(c.pages(), c.showpageno), c.expected) << c.name;
    }
}

TEST(TextConverter, RightToLeftLineInVisualOrder) {
    // Hebrew alef, bet, gimel in logical order.
    LTTextLineHorizontal line = make_line({"\u05D0", "\u05D1", "\u05D2"});
    // Taken before the line is moved into the box below. The letters come out reversed while the
    // line end stays last.
    const std::string line_text = line.get_text();
    EXPECT_EQ(line_text, "\u05D2\u05D1\u05D0\n");
    std::vector<LTItem> items;
    items.emplace_back(TextBoxType(make_box({std::move(line)})));
    std::vector<LTPage> pages;
    pages.push_back(page_with(std::move(items)));
    EXPECT_EQ(render(std::move(pages)), line_text + "\n\f");
}

TEST(TextConverter, GroupsAreNotRendered) {
    LTPage page = empty_page();
    LTTextBoxHorizontal box = make_box({make_line({"g"})});
    page.container.groups.emplace();
    // The group gets a copy of the box, made before the box itself is moved into the page. Were
    // groups written too, "g" would appear twice.
    page.container.groups->emplace_back(std::vector<TextGroupElement>{TextGroupElement(TextBoxType(box))}, false);
    page.add(TextBoxType(std::move(box)));
    std::vector<LTPage> pages;
    pages.push_back(std::move(page));
    EXPECT_EQ(render(std::move(pages)), "g\n\n\f");
}

TEST(TextConverter, OutputIsUtf8WhateverTheCodec) {
    std::vector<LTItem> items;
    items.emplace_back(TextBoxType(make_box({make_line({"\u00E9", "\u4E2D"})})));
    std::vector<LTPage> pages;
    pages.push_back(page_with(std::move(items)));
    // The expected bytes are the two-byte and three-byte UTF-8 forms of U+00E9 and U+4E2D,
    // although the codec passed is latin-1, which would hold the first in one byte and has no code
    // for the second.
    EXPECT_EQ(render(std::move(pages), false, "latin-1"), "\xC3\xA9\xE4\xB8\xAD\n\n\f");
}

namespace {

// Refuses the writes whose numbers (from 0) are in `refuse` (-1: every write), keeping the others.
struct FlakySink final : utils::ByteSink {
    explicit FlakySink(std::vector<int> r) : refuse(std::move(r)) {}

    Result<void> write(ByteView b) override {
        // Refused writes are numbered as well, so calls counts every attempt and not only the data
        // kept.
        const int n = calls++;
        for (int r : refuse)
            if (r == n || r < 0) return fail(PdfError::io_message("refused"));
        kept.append(as_chars(b));
        return {};
    }
    // Fails every time, so the counter is what tells whether a flush got as far as the sink.
    Result<void> flush() override {
        ++flushes;
        return fail(PdfError::io_message("refused"));
    }

    std::vector<int> refuse;
    std::string kept;
    int calls = 0;
    int flushes = 0;
};

std::vector<LTPage> two_box_page() {
    std::vector<LTItem> items;
    items.emplace_back(TextBoxType(make_box({make_line({"a"})})));
    items.emplace_back(TextBoxType(make_box({make_line({"b"})})));
    std::vector<LTPage> pages;
    pages.push_back(page_with(std::move(items)));
    return pages;
}

}  // namespace

TEST(TextConverter, FirstRefusedWriteIsReported) {
    // Each page is handed over in one write. The first refusal is reported by that call and by
    // every later one, and nothing more reaches the sink: a page is never written after a hole.
    struct Case {
        const char* name;
        std::vector<int> refuse;
        std::string kept;
        int calls;
        std::vector<bool> results;  // of the two receive_layout calls
    };
    // With write 1 refused, page one is kept as write 0 and page two fails, giving two calls. With
    // every write refused there is one call only, because the second page is turned away before it
    // reaches the sink. Both headers read "Page 1" since two_box_page() uses the default id.
    const Case cases[] = {
        {"nothing refused", {}, "Page 1\na\n\nb\n\n\fPage 1\na\n\nb\n\n\f", 2, {true, true}},
        {"every write refused", {-1}, "", 1, {false, false}},
        {"second page refused", {1}, "Page 1\na\n\nb\n\n\f", 2, {true, false}},
    };
    for (const auto& c : cases) {
        FlakySink sink(c.refuse);
        TextConverter conv(sink, "utf-8", 1, std::nullopt, true);
        std::vector<bool> results;
        for (int i = 0; i < 2; ++i) {
            for (auto& p : two_box_page()) results.push_back(static_cast<bool>(conv.receive_layout(p)));
        }
        EXPECT_EQ(results, c.results) << c.name;
        EXPECT_EQ(conv.status().has_value(), c.results.back()) << c.name;
        // Flushed before the sink is compared, so the kept text and the call count also show that
        // flushing writes no page data.
        const auto flushed = conv.flush();
        EXPECT_EQ(sink.kept, c.kept) << c.name;
        EXPECT_EQ(sink.calls, c.calls) << c.name;
        EXPECT_FALSE(flushed) << c.name;  // refused by the sink, or the earlier refusal
        // The flush is passed on only while no write has failed; after a refusal the converter
        // answers by itself.
        EXPECT_EQ(sink.flushes, c.results.back() ? 1 : 0) << c.name;
    }
}

TEST(TextConverter, KeepsWhatItWasGiven) {
    utils::StringSink sink;
    LAParams params;
    params.char_margin = 3.0;
    TextConverter conv(sink, "ascii", 42, params, false);
    EXPECT_EQ(conv.codec, "ascii");
    EXPECT_EQ(conv.pageno, 42);
    ASSERT_TRUE(conv.laparams);
    EXPECT_EQ(*conv.laparams, params);
    EXPECT_EQ(sink.text, "");  // nothing written at construction
    conv.receive_layout(empty_page(5));
    // Receiving a page with id 5 leaves the converter's own page number as it was.
    EXPECT_EQ(conv.pageno, 42);
}

TEST(TextConverter, DeeplyNestedFigures) {
    // Figures nested far deeper than any real page: the walk keeps its own stack.
    LTFigure innermost("F", {0, 0, 1, 1}, utils::kIdentityMatrix);
    innermost.add(make_char("z"));
    Box<LTFigure> fig(std::move(innermost));
    constexpr int kDepth = 2000;
    // Each round wraps the previous figure in a new one, putting an "a" before it. The text is
    // therefore 2000 times "a" from the outside in, then the innermost "z".
    for (int i = 0; i < kDepth; ++i) {
        LTFigure outer("F", {0, 0, 1, 1}, utils::kIdentityMatrix);
        outer.add(make_char("a"));
        outer.add(std::move(fig));
        fig = Box<LTFigure>(std::move(outer));
    }
    std::vector<LTPage> pages;
    pages.push_back(page_with([&] {
        std::vector<LTItem> items;
        items.emplace_back(std::move(fig));
        return items;
    }()));
    EXPECT_EQ(render(std::move(pages)), std::string(kDepth, 'a') + "z\f");
}
