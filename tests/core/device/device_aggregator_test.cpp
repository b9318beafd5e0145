// PDFPageAggregator end to end: pages of built PDFs through the interpreter and the aggregator.
#include <gtest/gtest.h>

#include "support/device_run.h"

using namespace kestune;
using namespace kestune::layout;
using kestune::testing::aggregate;
using kestune::testing::one_page_pdf;

namespace {

const std::string kHelv = "<< /Font << /F1 5 0 R >> >>";
// The key 5 is the object number that kHelv refers to as "5 0 R"; the two must change together.
const std::map<uint32_t, std::string> kHelvObj{{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};

template <class T>
std::vector<const T*> items_of(const LTLayoutContainer& c) {
    // The pointers lead into the container's own items, so the page has to outlive them. Only the
    // top level is searched, not the insides of figures or boxes.
    std::vector<const T*> out;
    for (const LTItem& it : c.items) {
        if (const T* t = std::get_if<T>(&it)) out.push_back(t);
    }
    return out;
}

}  // namespace

TEST(Aggregator, RecordsCharactersAndPaths) {
    arena::PageArena arena;
    auto page = aggregate(one_page_pdf("BT /F1 10 Tf 100 700 Td (AB) Tj ET 10 10 50 20 re S", kHelv, kHelvObj),
                          arena);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pageid, 1);
    EXPECT_EQ(page->container.component.bbox(), (Rect{0, 0, 612, 792}));
    auto chars = items_of<LTChar>(page->container);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0]->text, "A");
    EXPECT_EQ(chars[1]->text, "B");
    EXPECT_EQ(chars[0]->fontname, "Helvetica");
    EXPECT_DOUBLE_EQ(chars[0]->x0(), 100.0);
    // Helvetica's A is 667 units wide, so at size 10 the next character starts 6.67 further on.
    EXPECT_DOUBLE_EQ(chars[1]->x0(), 100.0 + 6.67);
    auto rects = items_of<LTRect>(page->container);
    ASSERT_EQ(rects.size(), 1u);
    // The operator gives a corner, a width and a height: 10 + 50 = 60 and 10 + 20 = 30.
    EXPECT_EQ(rects[0]->curve.component.bbox(), (Rect{10, 10, 60, 30}));
}

TEST(Aggregator, AnalysisGroupsText) {
    arena::PageArena arena;
    auto page = aggregate(one_page_pdf("BT /F1 10 Tf 100 700 Td (Hello world) Tj ET", kHelv, kHelvObj), arena,
                          LAParams{});
    ASSERT_TRUE(page);
    auto boxes = items_of<TextBoxType>(page->container);
    ASSERT_EQ(boxes.size(), 1u);
    // The box is a variant of the horizontal and vertical kinds, hence the visit. The final
    // newline comes from the analysis, not from the shown string.
    EXPECT_EQ(std::visit([](const auto& b) { return b.get_text(); }, *boxes[0]), "Hello world\n");
}
