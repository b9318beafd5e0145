// The XML, HTML and hOCR renderings of hand-built pages, byte for byte: document heads and ends,
// every item kind, NaN and negative coordinates, right-to-left lines and ligatures, vertical boxes,
// control characters, deep group trees, and sinks that refuse writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/device/converter_output.h"
#include "core/device/hocr_converter.h"
#include "core/device/html_converter.h"
#include "core/device/xml_converter.h"
#include "core/layout/items.h"
#include "core/utils/byte_sink.h"
#include "core/utils/utf8.h"

using namespace kestune;
using namespace kestune::layout;
using kestune::device::HOCRConverter;
using kestune::device::HTMLConverter;
using kestune::device::XMLConverter;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default font and size are the ones written out in most expected strings below, so changing
// them here breaks those.
LTChar chr(std::string_view text, Rect box, std::string_view font = "F1", double size = 10.0) {
    return LTChar::builder(box, text, SharedStr(font), size).build();
}

// Characters side by side from x = 0, 5 wide and 10 high, then the line end unless told not to.
LTTextLineHorizontal hline(const std::vector<std::string>& chars, bool line_end = true) {
    LTTextLineHorizontal line;
    line.component = {0, 0, 5.0 * static_cast<double>(chars.size()), 10};
    double x = 0;
    for (const auto& c : chars) {
        line.add_element(chr(c, {x, 0, x + 5, 10}));
        x += 5;
    }
    if (line_end) line.add_element(LTAnno("\n"));
    return line;
}

// No extent is given to the box itself; it grows from the lines added to it. The lines must
// therefore have their component set before they come here.
TextBoxType hbox(std::vector<LTTextLineHorizontal> lines, int32_t index = 0) {
    LTTextBoxHorizontal box;
    for (auto& l : lines) box.add(std::move(l));
    box.index = index;
    return box;
}

// Each item is forwarded into the vector, so temporaries are moved in and items of different types
// can share one call.
template <class... I>
std::vector<LTItem> items_of(I&&... items) {
    std::vector<LTItem> v;
    (v.emplace_back(std::forward<I>(items)), ...);
    return v;
}

// The default id, box and rotation are the ones kPage1 and kHocrPage spell out.
LTPage page_of(std::vector<LTItem> items, int32_t pageid = 1, Rect box = {0, 0, 612, 792}, double rotate = 0.0) {
    LTPage p(pageid, box, rotate);
    for (auto& i : items) p.add(std::move(i));
    return p;
}

// The box is assigned after construction and replaces whatever the points led to. That lets a case
// pair a NaN point, or no points at all, with an ordinary box.
LTCurve curve(double linewidth, std::vector<Point> pts, LTComponent box) {
    LTCurve c(linewidth, std::move(pts), true, false, false, std::nullopt, std::nullopt);
    c.component = box;
    return c;
}

// The bbox is x, y, width and height, not two corners: {-5, -5, 1, 1} is written out as -5, -5,
// -4, -4.
Box<LTFigure> figure(std::string_view name, Rect bbox, std::vector<LTItem> items) {
    LTFigure fig(name, bbox, utils::kIdentityMatrix);
    for (auto& i : items) fig.add(std::move(i));
    return Box<LTFigure>(std::move(fig));
}

// Groups nested `depth` deep, each holding one box and the next group.
LTTextGroup deep_group(int depth) {
    // Starts with the innermost group and wraps outwards in a loop, so even 20000 levels are built
    // without recursion. Box indices count from the outside: for depth 1 the outer group holds box
    // 0 and the inner one box 1. There are depth + 1 groups in all.
    LTTextGroup g(std::vector<TextGroupElement>{TextGroupElement(hbox({hline({"z"})}, depth))}, false);
    for (int i = depth - 1; i >= 0; --i) {
        std::vector<TextGroupElement> elems;
        elems.emplace_back(hbox({hline({"y"})}, i));
        // g is moved into the new element list before it is assigned again below; the other order
        // would lose the inner tree.
        elems.emplace_back(std::move(g));
        g = LTTextGroup(std::move(elems), false);
    }
    return g;
}

// Fails every write from the `fail_at`-th on (counting from 0) and counts the attempts.
struct FailingSink final : utils::ByteSink {
    explicit FailingSink(size_t n) : fail_at(n) {}
    Result<void> write(ByteView bytes) override {
        // A refused write is counted as well. With fail_at 1, the second write is refused and
        // attempts stands at 2, so any later write would show up as 3 or more.
        if (attempts++ >= fail_at) return fail(PdfError::io_message("disk full"));
        text.append(as_chars(bytes));
        // text joins everything written, while pieces keeps the bounds of the single writes.
        pieces.emplace_back(as_chars(bytes));
        return {};
    }
    Result<void> flush() override {
        ++flushes;
        return {};
    }
    size_t fail_at;
    size_t attempts = 0;
    size_t flushes = 0;
    std::string text;
    std::vector<std::string> pieces;
};

const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<pages>\n";
const std::string kPage1 = "<page id=\"1\" bbox=\"0.000,0.000,612.000,792.000\" rotate=\"0\">\n";

std::string xml_of(std::vector<LTPage> pages, bool stripcontrol = false, std::string codec = "utf-8") {
    utils::StringSink sink;
    XMLConverter conv(sink, std::move(codec), 1, std::nullopt);
    conv.set_stripcontrol(stripcontrol);
    for (const auto& p : pages) EXPECT_TRUE(conv.receive_layout(p));
    // Closing writes the end of the document, so it has to follow the last page and come before
    // the flush.
    EXPECT_TRUE(conv.close());
    EXPECT_TRUE(conv.flush());
    return sink.text;
}

// The XML of one page, without the document head and end.
std::string xml_page(LTPage page, bool stripcontrol = false) {
    std::vector<LTPage> pages;
    pages.push_back(std::move(page));
    std::string all = xml_of(std::move(pages), stripcontrol);
    EXPECT_TRUE(all.starts_with(kXmlHead));
    EXPECT_TRUE(all.ends_with("</pages>\n"));
    // 9 is the length of "</pages>\n".
    return all.substr(kXmlHead.size(), all.size() - kXmlHead.size() - 9);
}

// The XML of a page's items: the page element's own lines taken off.
std::string xml_items(std::vector<LTItem> items, bool stripcontrol = false) {
    std::string s = xml_page(page_of(std::move(items)), stripcontrol);
    EXPECT_TRUE(s.starts_with(kPage1)) << s;
    EXPECT_TRUE(s.ends_with("</page>\n")) << s;
    // 8 is the length of "</page>\n".
    return s.substr(kPage1.size(), s.size() - kPage1.size() - 8);
}

}  // namespace

// ---------------------------------------------------------------- XML

TEST(XMLConverter, DocumentHeadAndEnd) {
    struct Case {
        std::string codec;
        std::string head;
    };
    // A name that means UTF-8 is repeated as the caller spelled it, and an empty one leaves the
    // encoding attribute out.
    for (const Case& c : std::vector<Case>{
             {"utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<pages>\n"},
             {"", "<?xml version=\"1.0\" ?>\n<pages>\n"},
             {"UTF8", "<?xml version=\"1.0\" encoding=\"UTF8\" ?>\n<pages>\n"},
             // The bytes are UTF-8 whatever the codec says, and so is the declaration.
             {"latin-1", "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<pages>\n"},
         }) {
        utils::StringSink sink;
        XMLConverter conv(sink, c.codec, 1, std::nullopt);
        EXPECT_EQ(sink.text, c.head) << c.codec;  // written at construction
        EXPECT_TRUE(conv.close());
        EXPECT_TRUE(conv.close());  // every close writes the end again
        EXPECT_EQ(sink.text, c.head + "</pages>\n</pages>\n");
    }
}

TEST(XMLConverter, PageElement) {
    struct Case {
        int32_t pageid;
        Rect box;
        double rotate;
        std::string head;
    };
    // Box values get three decimals, so -0.0004 becomes -0.000 and keeps its sign, and large
    // values are written without an exponent. The rotation is an integer cut towards zero: -0.5
    // gives 0, NaN gives 0, and 1e300 stops at the largest 32-bit value.
    for (const Case& c : std::vector<Case>{
             {1, {0, 0, 612, 792}, 0, kPage1},
             {3, {0, 0, 612, 792}, 90.0, "<page id=\"3\" bbox=\"0.000,0.000,612.000,792.000\" rotate=\"90\">\n"},
             {-2, {-10.5, -0.0004, 1e20, kNaN}, -0.5,
              "<page id=\"-2\" bbox=\"-10.500,-0.000,100000000000000000000.000,NaN\" rotate=\"0\">\n"},
             {1, {0, 0, 1, 1}, kNaN, "<page id=\"1\" bbox=\"0.000,0.000,1.000,1.000\" rotate=\"0\">\n"},
             {1, {0, 0, 1, 1}, 1e300, "<page id=\"1\" bbox=\"0.000,0.000,1.000,1.000\" rotate=\"2147483647\">\n"},
         }) {
        EXPECT_EQ(xml_page(page_of({}, c.pageid, c.box, c.rotate)), c.head + "</page>\n");
    }
}

TEST(XMLConverter, Items) {
    struct Case {
        const char* name;
        // A captureless lambda converts to this plain function pointer, so each case builds its
        // own items and cannot refer to the test's locals.
        std::vector<LTItem> (*items)();
        std::string expected;
    };
    // Line widths lose their fraction towards zero: 2.9 gives 2, -0.8 gives 0, and NaN also gives
    // 0. Image sizes are differences of the box, cut the same way: 90.7 + 10 = 100.7 gives 100,
    // and 50 - 5 = 45. A figure's name is escaped like a font name, quotes included, because both
    // stand in attributes.
    const Case cases[] = {
        {"curve: line width truncated, NaN and negative points",
         [] { return items_of(curve(2.9, {{kNaN, -1.5}, {10, 20}}, {-1.5, -1.5, 10, 20})); },
         "<curve linewidth=\"2\" bbox=\"-1.500,-1.500,10.000,20.000\" pts=\"NaN,-1.500,10.000,20.000\"/>\n"},
        {"curve without points", [] { return items_of(curve(-0.8, {}, {0, 0, 0, 0})); },
         "<curve linewidth=\"0\" bbox=\"0.000,0.000,0.000,0.000\" pts=\"\"/>\n"},
        {"line and rect",
         [] {
             // The rectangle's x values come in the wrong order, 1 before -3, and are written
             // sorted.
             return items_of(LTLine(0.8, {0, 0}, {5, 5}, true, false, false, std::nullopt, std::nullopt),
                             LTRect(kNaN, {1, 2, -3, 4}, true, false, false, std::nullopt, std::nullopt));
         },
         "<line linewidth=\"0\" bbox=\"0.000,0.000,5.000,5.000\" />\n"
         "<rect linewidth=\"0\" bbox=\"-3.000,2.000,1.000,4.000\" />\n"},
        {"image sizes are integers",
         [] { return items_of(LTImage("Im1", {-10, 5, 90.7, 50}, {1, 1}, false, 8, {})); },
         "<image width=\"100\" height=\"45\" />\n"},
        {"loose character and annotation", [] { return items_of(chr("a<", {-1, 2, 3, kNaN}), LTAnno(" ")); },
         "<text font=\"F1\" bbox=\"-1.000,2.000,3.000,NaN\" size=\"10.000\">a&lt;</text>\n<text> </text>\n"},
        {"font name escaped",
         [] { return items_of(chr("b", {0, 0, 1, 1}, "A&B\"C", 9.5)); },
         "<text font=\"A&amp;B&quot;C\" bbox=\"0.000,0.000,1.000,1.000\" size=\"9.500\">b</text>\n"},
        {"horizontal text box",
         [] { return items_of(hbox({hline({"H", "i"})}, 4)); },
         "<textbox id=\"4\" bbox=\"0.000,0.000,10.000,10.000\">\n<textline bbox=\"0.000,0.000,10.000,10.000\">\n"
         "<text font=\"F1\" bbox=\"0.000,0.000,5.000,10.000\" size=\"10.000\">H</text>\n"
         "<text font=\"F1\" bbox=\"5.000,0.000,10.000,10.000\" size=\"10.000\">i</text>\n<text>\n</text>\n"
         "</textline>\n</textbox>\n"},
        {"vertical text box carries wmode",
         [] {
             // No line end is added here, so the expected text line closes straight after its one
             // character.
             LTTextLineVertical line;
             line.component = {0, 0, 10, 20};
             line.add_element(chr("v", {0, 10, 10, 20}));
             LTTextBoxVertical box;
             box.add(std::move(line));
             box.index = 1;
             return items_of(TextBoxType(std::move(box)));
         },
         "<textbox id=\"1\" bbox=\"0.000,0.000,10.000,20.000\" wmode=\"vertical\">\n"
         "<textline bbox=\"0.000,0.000,10.000,20.000\">\n"
         "<text font=\"F1\" bbox=\"0.000,10.000,10.000,20.000\" size=\"10.000\">v</text>\n</textline>\n</textbox>\n"},
        {"text line outside a box", [] { return items_of(TextLineType(hline({"x"}, false))); },
         "<textline bbox=\"0.000,0.000,5.000,10.000\">\n"
         "<text font=\"F1\" bbox=\"0.000,0.000,5.000,10.000\" size=\"10.000\">x</text>\n</textline>\n"},
        {"figures nest, names escaped",
         [] {
             return items_of(figure("F&\"1", {0, 0, 10, 10},
                                    items_of(chr("1", {0, 0, 1, 1}), figure("<F2>", {-5, -5, 1, 1}, {}))));
         },
         "<figure name=\"F&amp;&quot;1\" bbox=\"0.000,0.000,10.000,10.000\">\n"
         "<text font=\"F1\" bbox=\"0.000,0.000,1.000,1.000\" size=\"10.000\">1</text>\n"
         "<figure name=\"&lt;F2&gt;\" bbox=\"-5.000,-5.000,-4.000,-4.000\">\n</figure>\n</figure>\n"},
        {"a nested page writes nothing", [] { return items_of(Box<LTPage>(page_of(items_of(chr("n", {0, 0, 1, 1}))))); },
         ""},
        {"Arabic presentation forms normalised per character",
         [] { return items_of(chr("\uFEFB", {0, 0, 1, 1})); },  // lam with alef ligature
         "<text font=\"F1\" bbox=\"0.000,0.000,1.000,1.000\" size=\"10.000\">\u0644\u0627</text>\n"},
        {"ill-formed UTF-8 in a name is replaced", [] { return items_of(chr("c", {0, 0, 1, 1}, "F\xFF")); },
         "<text font=\"F\uFFFD\" bbox=\"0.000,0.000,1.000,1.000\" size=\"10.000\">c</text>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_items(c.items()), c.expected) << c.name;
}

namespace {

// The visual order of a line's characters, as the XML writes it: the texts of its text elements.
std::vector<std::string> xml_line_order(const std::vector<std::string>& chars, bool line_end = true) {
    // The characters are passed on in order of arrival; the converter alone decides the order in
    // which they come out.
    const std::string xml = xml_items(items_of(TextLineType(hline(chars, line_end))));
    std::vector<std::string> out;
    for (size_t p = xml.find("size=\"10.000\">"); p != std::string::npos; p = xml.find("size=\"10.000\">", p)) {
        // 14 is the length of the searched text, so p now stands at the first byte of the
        // character.
        p += 14;
        out.push_back(xml.substr(p, xml.find("</text>", p) - p));
    }
    // A line end has no size attribute and the loop above passes over it. It is reported only when
    // it is the last element of the line, as the two characters \n.
    if (xml.find("<text>\n</text>\n</textline>") != std::string::npos) out.push_back("\\n");
    return out;
}

}  // namespace

TEST(XMLConverter, LineElementsInVisualOrder) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        V chars;
        bool line_end;
        V order;
    };
    const std::string alef = "\u05D0", bet = "\u05D1", gimel = "\u05D2", dalet = "\u05D3";
    // In the mixed line only the Hebrew run turns round while "a" and the space keep their places,
    // so a plain reversal of the elements would fail there. The character with empty text takes
    // part in a reversed line as well: it stays in the middle of three.
    const Case cases[] = {
        {"left to right stays", {"a", "b"}, true, {"a", "b", "\\n"}},
        {"Hebrew letters last to first, line end last", {alef, bet, gimel}, true, {gimel, bet, alef, "\\n"}},
        {"Hebrew without line end", {alef, bet}, false, {bet, alef}},
        {"mixed line matched character by character", {"a", " ", alef, bet}, true, {"a", " ", bet, alef, "\\n"}},
        {"repeated letters keep their order of arrival", {alef, alef, bet}, true, {bet, alef, alef, "\\n"}},
        // A ligature (two letters in one character) cannot be matched: the whole line reversed
        // is its visual order, so the elements are written last to first.
        {"ligature in a reversed line", {alef, bet + gimel, dalet}, true, {dalet, bet + gimel, alef, "\\n"}},
        // ... and when the visual order is not the reversal, in their own order.
        {"ligature in a mixed line", {"a", " ", alef + bet, gimel}, true, {"a", " ", alef + bet, gimel, "\\n"}},
        {"empty character text", {alef, "", bet}, true, {bet, "", alef, "\\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_line_order(c.chars, c.line_end), c.order) << c.name;
    // Only trailing line-end annotations form the tail; a character "\n" does not.
    LTTextLineHorizontal line = hline({alef, bet}, false);
    line.add_element(LTAnno("\n"));
    line.add_element(LTAnno("\n"));
    const std::string xml = xml_items(items_of(TextLineType(std::move(line))));
    // The box with x from 0 to 5 belongs to the first character that arrived, alef. It now follows
    // bet, which shows that the elements moved together with their boxes, and both line ends still
    // stand at the end.
    EXPECT_NE(xml.find(bet + "</text>\n<text font=\"F1\" bbox=\"0.000,0.000,5.000,10.000\" size=\"10.000\">" + alef +
                       "</text>\n<text>\n</text>\n<text>\n</text>\n</textline>"),
              std::string::npos)
        << xml;
}

TEST(XMLConverter, StripControl) {
    // A function instead of a vector, because each of the two runs below consumes its items.
    auto items = [] {
        return items_of(chr("\x01", {0, 0, 1, 1}), chr("a\x0b\tb\r\n\x1f", {0, 0, 1, 1}, "F\x02&"),
                        LTAnno("\x0c"), figure("G\x03", {0, 0, 1, 1}, {}));
    };
    // Without stripping, each character XML cannot hold is one U+FFFD, in texts and names alike.
    EXPECT_EQ(xml_items(items(), false),
              "<text font=\"F1\" bbox=\"0.000,0.000,1.000,1.000\" size=\"10.000\">\uFFFD</text>\n"
              "<text font=\"F\uFFFD&amp;\" bbox=\"0.000,0.000,1.000,1.000\" size=\"10.000\">a\uFFFD\tb\r\n\uFFFD</text>\n"
              "<text>\uFFFD</text>\n<figure name=\"G\uFFFD\" bbox=\"0.000,0.000,1.000,1.000\">\n</figure>\n");
    // Tab, carriage return and line feed stay in both modes. A character that loses all its text
    // still gets its element, now empty, so the number of elements does not change.
    EXPECT_EQ(xml_items(items(), true),
              "<text font=\"F1\" bbox=\"0.000,0.000,1.000,1.000\" size=\"10.000\"></text>\n"
              "<text font=\"F&amp;\" bbox=\"0.000,0.000,1.000,1.000\" size=\"10.000\">a\tb\r\n</text>\n"
              "<text></text>\n<figure name=\"G\" bbox=\"0.000,0.000,1.000,1.000\">\n</figure>\n");
}

TEST(XMLConverter, LayoutSection) {
    LTPage without = page_of({});
    EXPECT_EQ(xml_page(std::move(without)), kPage1 + "</page>\n");

    LTPage empty = page_of({});
    // An empty list of groups is not the same as none: it still writes the layout element.
    empty.container.groups.emplace();
    EXPECT_EQ(xml_page(std::move(empty)), kPage1 + "<layout>\n</layout>\n</page>\n");

    LTPage grouped = page_of(items_of(curve(1, {}, {0, 0, 0, 0})));
    grouped.container.groups.emplace();
    // The layout part comes after the page's items and names each box by id and bbox only, without
    // its text. Groups nest as the tree does, each closing after its last child, and the second
    // top-level group follows the first.
    grouped.container.groups->push_back(deep_group(1));
    grouped.container.groups->push_back(LTTextGroup({TextGroupElement(hbox({hline({"q"})}, 7))}, false));
    EXPECT_EQ(xml_page(std::move(grouped)),
              kPage1 + "<curve linewidth=\"1\" bbox=\"0.000,0.000,0.000,0.000\" pts=\"\"/>\n<layout>\n"
                       "<textgroup bbox=\"0.000,0.000,5.000,10.000\">\n"
                       "<textbox id=\"0\" bbox=\"0.000,0.000,5.000,10.000\" />\n"
                       "<textgroup bbox=\"0.000,0.000,5.000,10.000\">\n"
                       "<textbox id=\"1\" bbox=\"0.000,0.000,5.000,10.000\" />\n</textgroup>\n</textgroup>\n"
                       "<textgroup bbox=\"0.000,0.000,5.000,10.000\">\n"
                       "<textbox id=\"7\" bbox=\"0.000,0.000,5.000,10.000\" />\n</textgroup>\n"
                       "</layout>\n</page>\n");
}

TEST(XMLConverter, DeepTreesDoNotRecurse) {
    // Far deeper than the other trees here, so one stack frame or more for each level would risk
    // running out of stack, for groups and figures alike.
    constexpr int kDepth = 20000;
    LTPage page = page_of({});
    page.container.groups.emplace();
    page.container.groups->push_back(deep_group(kDepth));
    Box<LTFigure> fig = figure("f", {0, 0, 1, 1}, {});
    // Wraps the figure made so far into a new one each time, so kDepth rounds around the first
    // figure give kDepth + 1.
    for (int i = 0; i < kDepth; ++i) fig = figure("f", {0, 0, 1, 1}, items_of(std::move(fig)));
    page.add(std::move(fig));
    const std::string xml = xml_page(std::move(page));
    size_t groups = 0, figures = 0;
    // Counting the closing tags shows that every level was also left again, not only entered.
    for (size_t p = xml.find("</textgroup>"); p != std::string::npos; p = xml.find("</textgroup>", p + 1)) ++groups;
    for (size_t p = xml.find("</figure>"); p != std::string::npos; p = xml.find("</figure>", p + 1)) ++figures;
    EXPECT_EQ(groups, kDepth + 1u);
    EXPECT_EQ(figures, kDepth + 1u);
}

// ---------------------------------------------------------------- HTML

namespace {

const std::string kHtmlHead =
    "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n</head><body>\n";
// The top of 50 is the margin above the first page at scale 1. The anchor below has the same
// offset.
const std::string kPageBorder =
    "<span style=\"position:absolute; border: gray 1px solid; left:0px; top:50px; width:612px; height:792px;\">"
    "</span>\n";
const std::string kPageAnchor = "<div style=\"position:absolute; top:50px;\"><a name=\"1\">Page 1</a></div>\n";

struct HtmlOptions {
    std::string layoutmode = "normal";
    double scale = 1.0;
    double fontscale = 1.0;
    bool showpageno = true;
    int32_t debug = 0;
};

// The head is written by the constructor, and the options are set after it but before the first
// page, whose output depends on them.
std::string html_of(std::vector<LTPage> pages, const HtmlOptions& o = {}, int32_t pageno = 1) {
    utils::StringSink sink;
    HTMLConverter conv(sink, "utf-8", pageno, std::nullopt, o.debug);
    conv.set_layoutmode(o.layoutmode);
    conv.set_scale(o.scale);
    conv.set_fontscale(o.fontscale);
    conv.set_showpageno(o.showpageno);
    for (const auto& p : pages) EXPECT_TRUE(conv.receive_layout(p));
    EXPECT_TRUE(conv.close());
    return sink.text;
}

// The HTML written for a 612 x 792 page's items, between the page anchor and the footer.
std::string html_items(std::vector<LTItem> items, const HtmlOptions& o = {}) {
    std::vector<LTPage> pages;
    pages.push_back(page_of(std::move(items)));
    const std::string all = html_of(std::move(pages), o);
    const std::string footer = "<div style=\"position:absolute; top:0px;\">Page: <a href=\"#1\">1</a></div>\n"
                               "</body></html>\n";
    // This prefix fits only scale 1 and shown page numbers. At scale 2 the page would start at
    // 100px, so such tests call html_of and compare the whole document.
    const std::string head = kHtmlHead + kPageBorder + kPageAnchor;
    EXPECT_TRUE(all.starts_with(head)) << all;
    EXPECT_TRUE(all.ends_with(footer)) << all;
    return all.substr(head.size(), all.size() - head.size() - footer.size());
}

}  // namespace

TEST(HTMLConverter, DocumentHeadAndFooter) {
    {
        utils::StringSink sink;
        HTMLConverter conv(sink, "", 1, std::nullopt);
        EXPECT_EQ(sink.text, "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html\">\n</head><body>\n");
        EXPECT_TRUE(conv.close());
        // No page was received, so the footer has no links.
        EXPECT_TRUE(sink.text.ends_with("<div style=\"position:absolute; top:0px;\">Page: </div>\n</body></html>\n"));
    }
    {
        utils::StringSink sink;
        HTMLConverter conv(sink, "utf-8", 1, std::nullopt);
        EXPECT_EQ(sink.text, kHtmlHead);
    }
    // Three pages from pageno 1 link pages 1 to 3; the anchors carry the page ids.
    std::vector<LTPage> pages;
    // The page ids 10, 20 and 30 differ from the running numbers 1 to 3, so the checks can tell
    // which of the two each place uses.
    for (int i = 1; i <= 3; ++i) pages.push_back(page_of({}, i * 10, {0, 0, 100, 200}));
    const std::string all = html_of(std::move(pages));
    EXPECT_TRUE(all.ends_with("Page: <a href=\"#1\">1</a>, <a href=\"#2\">2</a>, <a href=\"#3\">3</a></div>\n"
                              "</body></html>\n"))
        << all;
    // Page tops: 50, then 50 + 200 + 50 = 300, then 550.
    EXPECT_NE(all.find("<div style=\"position:absolute; top:50px;\"><a name=\"10\">Page 10</a></div>\n"), std::string::npos);
    EXPECT_NE(all.find("<div style=\"position:absolute; top:300px;\"><a name=\"20\">Page 20</a></div>\n"), std::string::npos);
    EXPECT_NE(all.find("<div style=\"position:absolute; top:550px;\"><a name=\"30\">Page 30</a></div>\n"), std::string::npos);
}

TEST(HTMLConverter, PageMarginAndOffsets) {
    utils::StringSink sink;
    HTMLConverter conv(sink, "utf-8", 1, std::nullopt);
    conv.set_showpageno(false);
    conv.set_pagemargin(10);  // before the first page: where the first page starts, too
    // The box starts at x = -10, and that offset is kept as the left edge while the width is 90 +
    // 10 = 100.
    EXPECT_TRUE(conv.receive_layout(page_of({}, 1, {-10, 0, 90, 100})));
    EXPECT_TRUE(conv.receive_layout(page_of({}, 2, {0, 0, 50, 20})));
    conv.set_pagemargin(0);  // later: only the gap after each page
    EXPECT_TRUE(conv.receive_layout(page_of({}, 3, {0, 0, 50, 20})));
    // Each top is the previous top plus the page's height and the margin: 10, then 10 + 100 + 10 =
    // 120, then 120 + 20 + 10 = 150.
    EXPECT_EQ(sink.text,
              kHtmlHead +
                  "<span style=\"position:absolute; border: gray 1px solid; left:-10px; top:10px; width:100px; "
                  "height:100px;\"></span>\n"
                  "<span style=\"position:absolute; border: gray 1px solid; left:0px; top:120px; width:50px; "
                  "height:20px;\"></span>\n"
                  "<span style=\"position:absolute; border: gray 1px solid; left:0px; top:150px; width:50px; "
                  "height:20px;\"></span>\n");
    EXPECT_EQ(conv.pageno, 4);
    // The margin was 0 by the time of the third page, so the next page would start right at its
    // lower edge: 150 + 20 = 170.
    EXPECT_DOUBLE_EQ(conv.yoffset, 10 + 100 + 10 + 20 + 10 + 20 + 0);
}

TEST(HTMLConverter, ItemsInNormalMode) {
    struct Case {
        const char* name;
        std::vector<LTItem> (*items)();
        std::string expected;
    };
    // A top is 50 + 792 minus the item's upper y, since PDF counts upwards and HTML downwards: y
    // 712 gives 130, and 20 gives 822. Font sizes lose their fraction, so 11.99 becomes 11px. The
    // font name with a NUL inside needs its explicit length of 7, as the literal would otherwise
    // end at the NUL; the output drops that byte. A height that is NaN is written as 0px.
    const Case cases[] = {
        {"text box becomes a div with its text",
         [] {
             LTTextLineHorizontal line = hline({"a", "&"});
             // Replaces the box set by hline, so the div below is 8 wide and 12 high at left 72.
             line.component = {72, 700, 80, 712};
             return items_of(hbox({std::move(line)}));
         },
         "<div style=\"position:absolute; border: textbox 1px solid; writing-mode:lr-tb; left:72px; top:130px; "
         "width:8px; height:12px;\">a&amp;\n</div>"},
        {"vertical text box",
         [] {
             LTTextLineVertical line;
             line.component = {0, 0, 10, 20};
             line.add_element(chr("v", {0, 10, 10, 20}));
             LTTextBoxVertical box;
             box.add(std::move(line));
             return items_of(TextBoxType(std::move(box)));
         },
         "<div style=\"position:absolute; border: textbox 1px solid; writing-mode:tb-rl; left:0px; top:822px; "
         "width:10px; height:20px;\">v</div>"},
        {"loose characters become family spans; subset tag dropped, size truncated",
         [] { return items_of(chr("x", {0, 0, 1, 1}, "ABCDEF+Times-Roman", 11.99), chr("<", {0, 0, 1, 1}, std::string_view("Plain\0N", 7), 12)); },
         "<span style=\"font-family: Times-Roman; font-size:11px\">x</span>"
         "<span style=\"font-family: PlainN; font-size:12px\">&lt;</span>"},
        {"annotations give their text", [] { return items_of(LTAnno(" "), LTAnno("\n")); }, " \n"},
        {"curves are outlined in black; lines, rects and text lines draw nothing",
         [] {
             // Of these four items only the curve has a colour in the default table, and so it
             // alone is drawn.
             return items_of(curve(1, {}, {-5, kNaN, 10, 20}),
                             LTLine(1, {0, 0}, {1, 1}, true, false, false, std::nullopt, std::nullopt),
                             LTRect(1, {0, 0, 1, 1}, true, false, false, std::nullopt, std::nullopt),
                             TextLineType(hline({"t"})));
         },
         "<span style=\"position:absolute; border: black 1px solid; left:-5px; top:822px; width:15px; "
         "height:0px;\"></span>\n"},
        {"image", [] { return items_of(LTImage("I&1", {-10.5, 5, 90, 50}, {1, 1}, false, 8, {})); },
         "<img src=\"I&amp;1\" border=\"1\" style=\"position:absolute; left:-10px; top:792px;\" width=\"100\" "
         "height=\"45\" />\n"},
        {"figures are divs around their items",
         [] { return items_of(figure("Fm", {0, 0, 10, 10}, items_of(figure("In", {1, 1, 2, 2}, items_of(LTAnno("z")))))); },
         "<div style=\"position:absolute; border: figure 1px solid; writing-mode:lr-tb; left:0px; top:832px; "
         "width:10px; height:10px;\">"
         "<div style=\"position:absolute; border: figure 1px solid; writing-mode:lr-tb; left:1px; top:839px; "
         "width:2px; height:2px;\">z</div></div>"},
        {"a nested page draws nothing", [] { return items_of(Box<LTPage>(page_of(items_of(LTAnno("n"))))); }, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(html_items(c.items()), c.expected) << c.name;
}

TEST(HTMLConverter, ExactModeScaleAndDebug) {
    auto items = [] {
        LTTextLineHorizontal line = hline({"b"});
        return items_of(chr("a", {10, 20, 15, 30}, "F", 12.5), hbox({std::move(line)}, 2), curve(1, {}, {0, 0, 1, 1}));
    };
    HtmlOptions exact;
    exact.layoutmode = "exact";
    // In exact mode each character is placed by its own box: left 10 and top 842 - 30 = 812. The
    // text box writes nothing here, neither a div nor its characters.
    EXPECT_EQ(html_items(items(), exact),
              "<span style=\"position:absolute; color:black; left:10px; top:812px; font-size:12px;\">a</span>\n"
              "<span style=\"position:absolute; border: black 1px solid; left:0px; top:841px; width:1px; "
              "height:1px;\"></span>\n");

    HtmlOptions scaled;
    // Scale applies to positions as well as sizes: the top becomes 100 and the page 1224 by 1584.
    // The font size takes both factors, 12.5 * 2 * 0.5 = 12.5, and is then cut to 12.
    scaled.scale = 2.0;
    scaled.fontscale = 0.5;
    // This hides the anchor in front of the page but not the link in the footer.
    scaled.showpageno = false;
    std::vector<LTPage> pages;
    pages.push_back(page_of(items_of(chr("a", {10, 20, 15, 30}, "F", 12.5))));
    EXPECT_EQ(html_of(std::move(pages), scaled),
              kHtmlHead +
                  "<span style=\"position:absolute; border: gray 1px solid; left:0px; top:100px; width:1224px; "
                  "height:1584px;\"></span>\n"
                  "<span style=\"font-family: F; font-size:12px\">a</span>"
                  "<div style=\"position:absolute; top:0px;\">Page: <a href=\"#1\">1</a></div>\n</body></html>\n");

    HtmlOptions debug;
    debug.debug = 1;
    LTPage page = page_of(items());
    page.add(TextLineType(hline({"l"})));  // a box's own lines are not visited; a loose line is outlined
    page.container.groups.emplace();
    page.container.groups->push_back(deep_group(1));
    // The vector was moved from above; clearing it gives it a known state before it is used again.
    pages.clear();
    pages.push_back(std::move(page));
    const std::string all = html_of(std::move(pages), debug);
    // The loose line's upper y is 10, so its top is 842 - 10 = 832.
    EXPECT_NE(all.find("<span style=\"position:absolute; border: magenta 1px solid; left:0px; top:832px; "
                       "width:5px; height:10px;\"></span>\n"),
              std::string::npos)
        << all;
    // Debug mode outlines the text box and labels it with its index plus one, so index 2 shows as
    // 3. Both come before the div with the text.
    EXPECT_NE(all.find("<span style=\"position:absolute; border: cyan 1px solid; left:0px; top:832px; width:5px; "
                       "height:10px;\"></span>\n<span style=\"position:absolute; color:blue; left:0px; top:832px; "
                       "font-size:20px;\">3</span>\n<div "),
              std::string::npos)
        << all;
    size_t red = 0;
    for (size_t p = all.find("border: red"); p != std::string::npos; p = all.find("border: red", p + 1)) ++red;
    EXPECT_EQ(red, 2u);  // both groups of the tree
}

TEST(HTMLConverter, ColourTablesAndDeepGroups) {
    utils::StringSink sink;
    HTMLConverter conv(sink, "utf-8", 1, std::nullopt);
    // The given table replaces the default one as a whole instead of being merged into it: curves
    // have no entry any more and are not drawn. Groups do have one, so they are outlined without
    // debug mode. The quote in the colour has to be escaped, as the value ends up inside an
    // attribute.
    conv.set_rect_colors({{"page", "blue"}, {"textgroup", "x\"y"}});
    conv.set_text_colors({});
    conv.set_showpageno(false);
    LTPage page = page_of(items_of(curve(1, {}, {0, 0, 1, 1})), 1, {0, 0, 10, 10});
    page.container.groups.emplace();
    // Also checks that drawing the groups does not recurse once for each level.
    page.container.groups->push_back(deep_group(20000));
    EXPECT_TRUE(conv.receive_layout(page));
    // The groups' outlines follow the page border directly, ahead of the page's items.
    EXPECT_TRUE(sink.text.starts_with(kHtmlHead +
                                      "<span style=\"position:absolute; border: blue 1px solid; left:0px; top:50px; "
                                      "width:10px; height:10px;\"></span>\n"
                                      "<span style=\"position:absolute; border: x&quot;y 1px solid;"));
    EXPECT_EQ(sink.text.find("black"), std::string::npos);  // the default curve entry is gone
}

// ---------------------------------------------------------------- hOCR

namespace {

const std::string kHocrHead =
    "<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en' charset='utf-8'>\n<head>\n<title></title>\n"
    "<meta http-equiv='Content-Type' content='text/html;charset=utf-8' />\n"
    "<meta name='ocr-system' content='kestune' />\n"
    "  <meta name='ocr-capabilities' content='ocr_page ocr_block ocr_line ocrx_word'/>\n</head>\n<body>\n";
const std::string kHocrFoot =
    "<!-- comment in the following line to debug -->\n<!--script src='https://unpkg.com/hocrjs'></script--></body>"
    "</html>\n";
const std::string kHocrPage = "<div class='ocr_page' id='1' title='bbox 0 0 612 792'>\n";

// Builds the span expected for one word. The font and size appear twice, in the style and in the
// title, and the space before the closing quote of the style is there even when no extra style is
// given. Text and font must be passed already escaped.
std::string word(std::string_view text, std::string_view bbox, std::string_view font = "F1", std::string_view size = "10",
                 std::string_view style = "") {
    return "<span style='font:\"" + std::string(font) + "\"; font-size:" + std::string(size) + "; " +
           std::string(style) + "' class='ocrx_word' title='bbox " + std::string(bbox) + "; x_font " +
           std::string(font) + "; x_fsize " + std::string(size) + "'>" + std::string(text) + "</span>";
}

std::string hocr_items(std::vector<LTItem> items, bool stripcontrol = false) {
    utils::StringSink sink;
    HOCRConverter conv(sink, "utf-8", 1, std::nullopt, stripcontrol);
    EXPECT_TRUE(conv.receive_layout(page_of(std::move(items))));
    EXPECT_TRUE(conv.close());
    const std::string& all = sink.text;
    EXPECT_TRUE(all.starts_with(kHocrHead + kHocrPage)) << all;
    EXPECT_TRUE(all.ends_with("</div>\n" + kHocrFoot)) << all;
    const size_t head = kHocrHead.size() + kHocrPage.size();
    // 7 is the length of "</div>\n", the end of the page element.
    return all.substr(head, all.size() - head - 7 - kHocrFoot.size());
}

// On the 792-high page the default box reads 72 80 80 92 in hOCR, as y is turned over: 792 - 712 =
// 80 and 792 - 700 = 92.
LTTextLineHorizontal line_of(std::vector<TextLineElement> elements, LTComponent box = {72, 700, 80, 712}) {
    LTTextLineHorizontal line;
    line.component = box;
    for (auto& e : elements) line.add_element(std::move(e));
    return line;
}

}  // namespace

TEST(HOCRConverter, DocumentHeadAndEnd) {
    utils::StringSink sink;
    HOCRConverter conv(sink, "", 7, std::nullopt);
    // Without a codec the charset attribute is missing from the html element; everything from
    // <head> on is the same, the meta line included.
    EXPECT_EQ(sink.text, "<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'>\n" +
                             kHocrHead.substr(kHocrHead.find("<head>")));
    // The page's title starts at 0 in y, whatever the box says, and ends at its height: 80.5 + 20
    // = 100.5, cut to 100. The right edge 110.9 is cut to 110.
    EXPECT_TRUE(conv.receive_layout(page_of({}, 3, {10, -20, 110.9, 80.5})));
    // The running number goes from 7 to 8, while the element carries the page's own id, 3.
    EXPECT_EQ(conv.pageno, 8);
    EXPECT_TRUE(conv.close());
    EXPECT_TRUE(sink.text.ends_with("<div class='ocr_page' id='3' title='bbox 10 0 110 100'>\n</div>\n" + kHocrFoot));
}

TEST(HOCRConverter, Words) {
    struct Case {
        const char* name;
        std::vector<LTItem> (*items)();
        std::string expected;
    };
    // A word collects characters until a blank, a change of font, size or baseline, or the end of
    // its line or block. Its box then spans them all: "H" and "i" at 72 to 76 and 76 to 80 give
    // one word from 72 to 80. The line end that closes a word is written as it is, after the span.
    const Case cases[] = {
        {"one word then the line end, unescaped whitespace",
         [] {
             return items_of(hbox({line_of({chr("H", {72, 700, 76, 712}, "F1", 12), chr("i", {76, 700, 80, 712}, "F1", 12),
                                            LTAnno("\n")})},
                                  5));
         },
         "<div class='ocr_block' id='5' title='bbox 72 80 80 92'>\n<span class='ocr_line' title='bbox 72 80 80 92'>" +
             word("Hi", "72 80 80 92", "F1", "12") + "\n</span>\n</div>\n"},
        {"the last word of a line without line end stays inside the line",
         [] {
             // Neither line has a line end to close its word, so the word has to be closed before
             // the line's own span, and "b" must not join "a".
             return items_of(TextLineType(line_of({chr("a", {72, 700, 76, 712})})),
                             TextLineType(line_of({chr("b", {72, 600, 76, 612})}, {72, 600, 76, 612})));
         },
         "<span class='ocr_line' title='bbox 72 80 80 92'>" + word("a", "72 80 76 92") + "</span>\n" +
             "<span class='ocr_line' title='bbox 72 180 76 192'>" + word("b", "72 180 76 192") + "</span>\n"},
        {"baseline within 0.001 continues, beyond starts a new word",
         [] {
             // A step of 0.0005 keeps "b" in the word, while 0.002 puts "c" in a new one. The box
             // of "c" ends at 792 - 0.002, which is cut to 791.
             return items_of(TextLineType(line_of({chr("a", {0, 0, 1, 1}), chr("b", {1, 0.0005, 2, 1}),
                                                   chr("c", {2, 0.002, 3, 1})})));
         },
         "<span class='ocr_line' title='bbox 72 80 80 92'>" + word("ab", "0 791 2 792") + word("c", "2 791 3 791") +
             "</span>\n"},
        {"font and size changes start words; styles from the font name",
         [] {
             // Even a size change of 0.002 starts a new word. The style match is case-sensitive:
             // "Bold" in the name gives a bold style, "bold" does not.
             return items_of(chr("a", {0, 0, 1, 1}, "X-BoldItalic", 9.5), chr("b", {1, 0, 2, 1}, "X-bold", 9.5),
                             chr("c", {2, 0, 3, 1}, "X-bold", 9.502), chr("d", {3, 0, 4, 1}, "X-Bold", 9.5));
         },
         word("a", "0 791 1 792", "X-BoldItalic", "9.5", "font-style: italic; font-weight: bold; ") +
             word("b", "1 791 2 792", "X-bold", "9.5") + word("c", "2 791 3 792", "X-bold", "9.502") +
             word("d", "3 791 4 792", "X-Bold", "9.5", "font-weight: bold; ")},
        {"a space ends the word and is written; two blanks make an empty word",
         [] {
             // The first space ends "a" and is written after it. The second finds no open word, so
             // it opens one with empty text and its own box, from 2 to 3. The no-break space ends
             // that word and is written in turn.
             return items_of(chr("a", {0, 0, 1, 1}), chr(" ", {1, 0, 2, 1}), chr(" ", {2, 0, 3, 1}),
                             chr("\u00A0", {3, 0, 4, 1}), chr("b", {4, 0, 5, 1}));
         },
         word("a", "0 791 1 792") + " " + word("", "2 791 3 792") + "\u00A0" + word("b", "4 791 5 792")},
        {"escaping, NaN and negative boxes",
         [] { return items_of(chr("<&", {-5, kNaN, 1, 1}, "A'B\"", kNaN)); },
         word("&lt;&amp;", "-5 791 1 0", "A&#x27;B&quot;", "NaN")},
        {"Hebrew word in visual order",
         [] { return items_of(chr("\u05D0", {0, 0, 1, 1}), chr("\u05D1", {1, 0, 2, 1})); },
         word("\u05D1\u05D0", "0 791 2 792")},
        {"loose characters before a box end their word before the block",
         [] {
             // The figure adds no element of its own, and the curve and the image write nothing.
             // Only the word "x" is left in front of the block, and it is closed before the block
             // opens.
             return items_of(figure("F", {0, 0, 1, 1}, items_of(chr("x", {0, 0, 1, 1}))),
                             hbox({line_of({chr("y", {0, 0, 1, 1})})}, 0), curve(1, {}, {0, 0, 1, 1}),
                             LTImage("I", {0, 0, 1, 1}, {1, 1}, false, 8, {}));
         },
         word("x", "0 791 1 792") + "<div class='ocr_block' id='0' title='bbox 72 80 80 92'>\n" +
             "<span class='ocr_line' title='bbox 72 80 80 92'>" + word("y", "0 791 1 792") + "</span>\n</div>\n"},
        {"a nested page's items are written", [] { return items_of(Box<LTPage>(page_of(items_of(LTAnno("n"))))); },
         "n"},
    };
    for (const auto& c : cases) EXPECT_EQ(hocr_items(c.items()), c.expected) << c.name;
}

TEST(HOCRConverter, StripControl) {
    // The annotation stands between the two characters and ends the first word. In strip mode its
    // \x0b goes and the newline stays, and the second word remains as an empty span with its box.
    auto items = [] { return items_of(chr("a\x01", {0, 0, 1, 1}, "F\x02"), LTAnno("\x0b\n"), chr("\x1f", {1, 0, 2, 1})); };
    EXPECT_EQ(hocr_items(items(), false),
              word("a\uFFFD", "0 791 1 792", "F\uFFFD") + "\uFFFD\n" + word("\uFFFD", "1 791 2 792"));
    EXPECT_EQ(hocr_items(items(), true), word("a", "0 791 1 792", "F") + "\n" + word("", "1 791 2 792"));
}

// ---------------------------------------------------------------- failing sinks

TEST(Converters, FirstRefusedWriteIsKeptAndNothingFollows) {
    auto page = [] { return page_of(items_of(hbox({hline({"a"})}), chr("b", {0, 0, 1, 1}))); };
    // The three values hit the three writes of a short document in turn: 0 the head from the
    // constructor, 1 the page, 2 the end from close().
    for (size_t fail_at : {0, 1, 2}) {
        {
            FailingSink sink(fail_at);
            XMLConverter conv(sink, "utf-8", 1, std::nullopt);
            const auto r1 = conv.receive_layout(page());
            const auto r2 = conv.close();
            // The page call succeeds only when the refusal comes later, at close(). A head refused
            // in the constructor shows up here, as the constructor itself returns nothing.
            EXPECT_EQ(static_cast<bool>(r1), fail_at > 1) << fail_at;
            EXPECT_FALSE(r2) << fail_at;
            EXPECT_EQ(r2.error().message(), "io error: disk full");
            EXPECT_FALSE(conv.flush());
            EXPECT_FALSE(conv.status());
            EXPECT_EQ(sink.attempts, fail_at + 1) << "no write after the refused one";
            // The flush fails with the kept error and does not reach the sink.
            EXPECT_EQ(sink.flushes, 0u);
        }
        {
            FailingSink sink(fail_at);
            HTMLConverter conv(sink, "utf-8", 1, std::nullopt);
            (void)conv.receive_layout(page());
            EXPECT_FALSE(conv.close());
            EXPECT_EQ(sink.attempts, fail_at + 1);
        }
        {
            FailingSink sink(fail_at);
            HOCRConverter conv(sink, "utf-8", 1, std::nullopt);
            (void)conv.receive_layout(page());
            EXPECT_FALSE(conv.close());
            EXPECT_EQ(sink.attempts, fail_at + 1);
        }
    }
    // Without a refusal every public call hands its whole output over in one write.
    FailingSink sink(100);
    XMLConverter conv(sink, "utf-8", 1, std::nullopt);
    EXPECT_TRUE(conv.receive_layout(page()));
    EXPECT_TRUE(conv.close());
    EXPECT_TRUE(conv.flush());
    // One write each for the head, the page and the end.
    EXPECT_EQ(sink.attempts, 3u);
    EXPECT_EQ(sink.flushes, 1u);
}

TEST(Converters, LargePagesAreHandedOverInPieces) {
    std::vector<LTItem> items;
    for (int i = 0; i < 5000; ++i) items.emplace_back(chr("w", {0, 0, 1, 1}));
    // High enough that no write is refused; the sink serves to record the pieces.
    FailingSink sink(1000);
    XMLConverter conv(sink, "utf-8", 1, std::nullopt);
    EXPECT_TRUE(conv.receive_layout(page_of(std::move(items))));
    EXPECT_GT(sink.pieces.size(), 3u);  // the page passed the commit size several times
    for (const std::string& piece : sink.pieces) {
        EXPECT_TRUE(piece.ends_with("\n"));  // pieces end between items, never inside an element
        // The size is checked after an item is complete, so a piece may run over by part of one
        // item. Each of these text elements is well under 200 bytes.
        EXPECT_LT(piece.size(), device::OutputBuffer::kCommitSize + 200);
    }
    EXPECT_TRUE(sink.text.ends_with("</page>\n"));
}

TEST(ConverterOutput, TextEscapingAndNumbers) {
    utils::StringSink sink;
    device::OutputBuffer out(sink);
    using device::OutputBuffer;
    // The separators put between the calls keep each result apart in the one expected string.
    out.put_text("a&b<c>d\"e'f", OutputBuffer::kKeepControls);
    out.put('|');
    out.put_text("\x01\x0b\x0c\x0e\x1f\t\n\r", OutputBuffer::kStripControls);
    out.put('|');
    // The explicit length 4 takes in the NUL and what follows it. This mode removes the NUL only,
    // so \x01 stays.
    out.put_text(std::string_view("x\0y\x01", 4), OutputBuffer::kStripNul);
    out.put('|');
    // é 中 😀 U+FFFD stay, noncharacters go
    out.put_text("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\uFFFE\uFFFF\uFFFD", OutputBuffer::kStripControls);
    out.put('|');
    // The lead byte C3 has no continuation, so it alone is replaced and "(" survives. The
    // surrogate's three bytes are replaced one by one, while the cut-off F0 9F at the end counts
    // as a single ill-formed sequence.
    out.put_text("\xC3(\xED\xA0\x80z\xF0\x9F", OutputBuffer::kKeepControls);  // cut, surrogate, truncated
    out.put_text("\uFFFF", OutputBuffer::kKeepControls);                        // kept without stripping
    out.put('|');
    // NaN gives 0, fractions are cut towards zero, so -2.9 gives -2, and values beyond 32 bits
    // stop at the nearest limit.
    out.put_i32(kNaN);
    out.put(',');
    out.put_i32(-2.9);
    out.put(',');
    out.put_i32(3e10);
    out.put(',');
    out.put_i32(-3e10);
    out.put('|');
    // Writes the shortest plain form: no ".0" for whole numbers and no exponent, even for 1e20.
    out.put_plain(12.0);
    out.put(',');
    out.put_plain(9.5);
    out.put(',');
    out.put_plain(-0.1);
    out.put(',');
    out.put_plain(1e20);
    out.put('|');
    // Rounding goes by the stored binary value, not by the decimal digits: -0.0005 is stored
    // slightly further from zero and gives -0.001, while 1.0005 is stored slightly lower and gives
    // 1.000.
    out.put_bbox(-0.0005, 1.0005, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity());
    // Hands the collected text to the sink, so it must come before sink.text is read.
    EXPECT_TRUE(out.commit());
    EXPECT_EQ(sink.text,
              "a&amp;b&lt;c&gt;d&quot;e&#x27;f|\t\n\r|xy\x01|\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\uFFFD|"
              "\uFFFD(\uFFFD\uFFFD\uFFFDz\uFFFD\uFFFF|0,-2,2147483647,-2147483648|12,9.5,-0.1,100000000000000000000|"
              "-0.001,1.000,inf,-inf");
    EXPECT_EQ(device::declared_charset("utf-8"), "utf-8");
    EXPECT_EQ(device::declared_charset("UTF_8"), "UTF_8");
    EXPECT_EQ(device::declared_charset("latin-1"), "utf-8");
    EXPECT_EQ(device::declared_charset("utf-8-sig-long"), "utf-8");
}

// A character an XML 1.0 document may hold.
bool is_xml_char(char32_t cp) {
    // The gaps between the ranges are the other controls below 0x20, the surrogates D800 to DFFF,
    // and U+FFFE and U+FFFF.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

TEST(ConverterOutput, CharactersXmlCannotHold) {
    using device::OutputBuffer;
    // A new sink and buffer for each call, so every result stands by itself.
    auto text = [](std::string_view s, OutputBuffer::Controls controls) {
        utils::StringSink sink;
        OutputBuffer out(sink);
        out.put_text(s, controls);
        EXPECT_TRUE(out.commit());
        return sink.text;
    };
    struct Case {
        std::string in;
        std::string replace;
        std::optional<std::string> keep, strip, strip_nul;  // none: not looked at
    };
    std::vector<Case> cases;
    for (char32_t cp = 0; cp < 0x20; ++cp) {
        // These three are the controls XML allows, which leaves 29 of the 32 for this list.
        if (cp == '\t' || cp == '\n' || cp == '\r') continue;
        // Built by count, since a one-character literal holding NUL would give an empty string.
        const std::string c(1, static_cast<char>(cp));
        // Only the replacing mode changes each of them to U+FFFD; the NUL mode drops nothing but
        // the NUL itself.
        cases.push_back({c, "\uFFFD", c, "", cp == 0 ? "" : c});
    }
    for (std::string c : {"\uFFFE", "\uFFFF"}) cases.push_back({c, "\uFFFD", c, "", c});
    // A surrogate in UTF-8 form is one character, and one U+FFFD when replaced; elsewhere each
    // byte is an ill-formed sequence of its own.
    for (std::string c : {"\xED\xA0\x80", "\xED\xBF\xBF"}) {
        const std::string three = "\uFFFD\uFFFD\uFFFD";
        // The replacing mode sees the three bytes as one character, the other modes as three bad
        // bytes.
        cases.push_back({c, "\uFFFD", three, three, three});
    }
    // A pair, each half in UTF-8 form: two characters.
    cases.push_back({"\xED\xA0\xBD\xED\xB8\x80", "\uFFFD\uFFFD", std::nullopt, std::nullopt, std::nullopt});
    // What XML holds stays in every mode.
    for (std::string c : {"\t", "\n", "\r", "\x7F", "\u0085", "\uD7FF", "\uE000", "\uFDD0", "\uFFFD", "\U00010000",
                          "\U0001FFFE", "\U0010FFFF"}) {
        cases.push_back({c, c, c, c, c});
    }
    // The length 12 covers the whole literal past its NUL: six single bytes and two sequences of
    // three. Markup is still escaped around whatever was replaced or stripped.
    cases.push_back({std::string("a\x01<\uFFFF>\xED\xA0\x80\0b", 12), "a\uFFFD&lt;\uFFFD&gt;\uFFFD\uFFFDb",
                     std::nullopt, "a&lt;&gt;\uFFFD\uFFFD\uFFFDb", std::nullopt});
    for (const Case& c : cases) {
        // Shows control bytes in readable form when a check fails.
        const std::string in = testing::PrintToString(c.in);
        EXPECT_EQ(text(c.in, OutputBuffer::kReplaceControls), c.replace) << in;
        if (c.keep) {
            EXPECT_EQ(text(c.in, OutputBuffer::kKeepControls), *c.keep) << in;
        }
        if (c.strip) {
            EXPECT_EQ(text(c.in, OutputBuffer::kStripControls), *c.strip) << in;
        }
        if (c.strip_nul) {
            EXPECT_EQ(text(c.in, OutputBuffer::kStripNul), *c.strip_nul) << in;
        }
    }
    // Every code point, surrogates in UTF-8 form among them: replaced or stripped, nothing is
    // left that XML cannot hold, and each one replaced is one U+FFFD.
    std::string all;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Encodes the surrogate by hand as a three-byte sequence, apart from the code points
            // given to append_utf8: D800 becomes ED A0 80.
            const char s[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
            all.append(s, 3);
        } else {
            utils::append_utf8(all, cp);
        }
    }
    for (OutputBuffer::Controls controls : {OutputBuffer::kReplaceControls, OutputBuffer::kStripControls}) {
        const std::string out = text(all, controls);
        const ByteView b = as_bytes(out);
        size_t replacements = 0, chars = 0;
        for (size_t p = 0; p < b.size();) {
            // A sequence that cannot be decoded gives no code point, so the assertion below also
            // proves that the output is well-formed UTF-8.
            const auto [cp, len] = utils::decode_utf8(b, p);
            ASSERT_TRUE(cp && is_xml_char(*cp)) << "at byte " << p << " in mode " << controls;
            replacements += *cp == 0xFFFD;
            ++chars;
            p += len;
        }
        // Markup characters become entities of several characters each: & < > " ' and the
        // entity text replaces one character by 5, 4, 4, 6 and 6.
        const size_t entity_extra = 4 + 3 + 3 + 5 + 5;
        if (controls == OutputBuffer::kReplaceControls) {
            EXPECT_EQ(replacements, 29u + 2u + 2048u + 1u);  // controls, U+FFFE/U+FFFF, surrogates, U+FFFD itself
            // Every input character gives exactly one output character, apart from the five that
            // became entities.
            EXPECT_EQ(chars, 0x110000u + entity_extra);
        } else {
            EXPECT_EQ(replacements, 3u * 2048u + 1u);  // stripping leaves the ill-formed bytes as they were
            // 31 characters vanish, the 29 controls and the two noncharacters, and each of the
            // 2048 surrogates counts as three characters instead of one, which adds two for each.
            EXPECT_EQ(chars, 0x110000u - 31u + 2u * 2048u + entity_extra);
        }
    }
}
