// Page set-up of the page interpreter: the page matrix from media box, rotation and user unit, the
// order of the device calls for one page, content taken from the page or through the document,
// and what carries over between pages of one interpreter.
#include "core/document/document.h"
#include "core/document/page.h"
#include "core/interp/interpreter.h"
#include "support/pdf_builder.h"
#include "support/recording_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::interp;
using kestune::testing::open_built_pdf;
using document::PDFDocument;
using document::PDFPage;
using kestune::testing::Harness;
using kestune::testing::nums_text;

namespace {

// A box of nullopt stands for a page without a media box. Page id, attributes and contents keep
// their defaults until a test sets them.
PDFPage page_with(std::optional<document::PageBox> box, int64_t rotate, double user_unit = 1.0) {
    PDFPage p;
    p.mediabox = box;
    p.rotate = rotate;
    p.user_unit = user_unit;
    return p;
}

// Copies the bytes, so a page's contents do not depend on the lifetime of the text passed in.
PdfBytes bytes_of(std::string_view s) { return PdfBytes::copy_of(as_bytes(s)); }

}  // namespace

TEST(PageSetup, Matrix) {
    using Box = document::PageBox;
    struct Case {
        std::optional<Box> box;
        int64_t rotate;
        double user_unit;
        const char* matrix;
    };
    // The offset box starts away from the origin and measures 100 by 200, so a matrix that mixes
    // up its edges or its width and height gives different numbers.
    const Box letter{0, 0, 612, 792}, a4{0, 0, 595, 842}, offset{10, 20, 110, 220};
    // Each matrix brings the turned box back to the origin. For the offset box at 90 degrees, x' =
    // y - 20 and y' = 110 - x, so (10,20) goes to (0,100) and (110,220) to (200,0): the page
    // becomes 200 wide and 100 high.
    for (const Case& c : std::vector<Case>{
             {a4, 0, 1, "(1,0,0,1,0,0)"},
             {a4, 90, 1, "(0,-1,1,0,0,595)"},
             {a4, 180, 1, "(-1,0,0,-1,595,842)"},
             {a4, 270, 1, "(0,1,-1,0,842,0)"},
             {letter, 90, 1, "(0,-1,1,0,0,612)"},
             {letter, 270, 1, "(0,1,-1,0,792,0)"},
             {letter, 180, 1, "(-1,0,0,-1,612,792)"},
             {offset, 0, 1, "(1,0,0,1,-10,-20)"},
             {offset, 90, 1, "(0,-1,1,0,-20,110)"},
             {offset, 270, 1, "(0,1,-1,0,220,-10)"},
             // Anything but exactly 90, 180 and 270 is no rotation.
             {offset, -90, 1, "(1,0,0,1,-10,-20)"},
             {offset, 450, 1, "(1,0,0,1,-10,-20)"},
             {offset, 45, 1, "(1,0,0,1,-10,-20)"},
             {offset, 360, 1, "(1,0,0,1,-10,-20)"},
             // The user unit scales a, b, c, d only.
             {offset, 0, 2, "(2,0,0,2,-10,-20)"},
             {offset, 90, 2, "(0,-2,2,0,-20,110)"},
             {std::nullopt, 0, 1, "(1,0,0,1,0,0)"},
             {std::nullopt, 90, 1, "(0,-1,1,0,0,612)"},
         }) {
        const PageSetup s = page_setup(page_with(c.box, c.rotate, c.user_unit));
        EXPECT_EQ(nums_text(s.matrix), c.matrix) << c.rotate << " " << c.user_unit;
        // The box comes back unrotated and unscaled, with 612 by 792 standing in when the page has
        // none.
        EXPECT_EQ(s.mediabox, c.box.value_or(letter));
    }
    // A NaN user unit is not 1: it is applied.
    const PageSetup n = page_setup(page_with(offset, 0, std::nan("")));
    EXPECT_TRUE(std::isnan(n.matrix[0]));
    // The translation is not multiplied by the user unit, so it stays a number.
    EXPECT_EQ(n.matrix[4], -10.0);
}

TEST(ProcessPage, DeviceCallOrder) {
    struct Case {
        PDFPage page;
        const char* calls;
    };
    // A page without contents still gets its begin_page, set_ctm and end_page.
    PDFPage empty = page_with(std::nullopt, 0);
    empty.pageid = 7;
    PDFPage rotated = page_with(document::PageBox{10, 20, 110, 220}, 90);
    rotated.pageid = 3;
    // The stream break falls between the operands 0 0 and their operator m, so operands must carry
    // over from one stream to the next. The cm moves by (5,5) through the rotated page matrix: e =
    // 5 - 20 = -15 and f = 110 - 5 = 105.
    rotated.contents = {bytes_of("1 0 0 1 5 5 cm 0 0\n"), bytes_of("m 1 1 l S")};
    for (const Case& c : std::vector<Case>{
             {empty, "begin_page(7 (0,0,612,792) (1,0,0,1,0,0)) | set_ctm(1,0,0,1,0,0) | end_page(7)"},
             {rotated,
              "begin_page(3 (10,20,110,220) (0,-1,1,0,-20,110)) | set_ctm(0,-1,1,0,-20,110) | "
              "set_ctm(0,-1,1,0,-15,105) | paint_path(s--: M(0,0) L(1,1)) | end_page(3)"},
         }) {
        Harness h;
        auto r = h.interp.process_page(c.page, nullptr);
        EXPECT_TRUE(r.has_value());
        EXPECT_EQ(h.dev.joined(), c.calls);
    }
}

TEST(ProcessPage, StateIsResetAndStaysAfterThePage) {
    Harness h;
    // Text state, graphics state, path, current point and stack are all filled with values that
    // the page's content does not produce, so any that survived the start of the page would show
    // below.
    h.interp.textstate.fontsize = 99;
    h.interp.graphicstate.linewidth = 5;
    h.interp.curpath.push_back(PathSegment::move_to(1, 1));
    h.interp.current_point = utils::Point{1, 1};
    h.interp.gstack.push_back(h.interp.get_current_state());
    PDFPage p = page_with(std::nullopt, 0);
    p.contents = {bytes_of("q 2 w 0 0 m")};
    ASSERT_TRUE(h.interp.process_page(p, nullptr));
    // Reset at the start; what the content leaves is kept at the end.
    EXPECT_EQ(h.interp.textstate.fontsize, 0.0);
    EXPECT_EQ(h.interp.graphicstate.linewidth, 2.0);
    // The one entry is from the content's own q; the entry pushed by hand is gone.
    EXPECT_EQ(h.interp.gstack.size(), 1u);
    EXPECT_EQ(kestune::testing::path_text(h.interp.curpath), "M(0,0)");
}

TEST(ProcessPage, InlineImagesAreNumberedAcrossPages) {
    // Both pages go through the same interpreter, since the image counter belongs to it and is not
    // reset by process_page.
    Harness h;
    PDFPage p1 = page_with(std::nullopt, 0);
    p1.contents = {bytes_of("BI /W 1 /H 1 ID x EI BI /W 1 /H 1 ID y EI")};
    PDFPage p2 = page_with(std::nullopt, 0);
    p2.contents = {bytes_of("BI /W 1 /H 1 ID z EI")};
    ASSERT_TRUE(h.interp.process_page(p1, nullptr));
    ASSERT_TRUE(h.interp.process_page(p2, nullptr));
    std::string names;
    for (const auto& l : h.dev.log) {
        // An image's name appears in three calls, so only end_figure is read. Its prefix is 11
        // characters long, and the count of size - 12 also drops the closing bracket.
        if (l.rfind("end_figure(", 0) == 0) names += l.substr(11, l.size() - 12) + " ";
    }
    EXPECT_EQ(names, "inline0 inline1 inline2 ");
}

TEST(ProcessPage, ContentThroughTheDocument) {
    auto doc = open_built_pdf({
        {1, "<< /Type /Catalog >>"},
        {2, "<< /Length 13 >>\nstream\n0 0 m 1 1 l S\nendstream"},
    });
    ASSERT_TRUE(doc);

    // Preloaded contents win even with a document.
    Harness pre;
    PDFPage p = page_with(std::nullopt, 0);
    // Object 2 and the preloaded bytes draw different paths, so the logged path tells which source
    // was used.
    p.attrs.set("Contents", PDFObject(PDFObjRef{2, 0}));
    p.contents = {bytes_of("5 5 m S")};
    ASSERT_TRUE(pre.interp.process_page(p, doc.get()));
    // Entries 0 and 1 are begin_page and set_ctm.
    EXPECT_EQ(pre.dev.log.at(2), "paint_path(s--: M(5,5))");
    EXPECT_EQ(pre.interp.doc, doc.get());

    Harness read;
    // With no preloaded bytes left, the content is found through the Contents reference, which
    // needs the document.
    p.contents.clear();
    ASSERT_TRUE(read.interp.process_page(p, doc.get()));
    EXPECT_EQ(read.dev.joined(),
              "begin_page(0 (0,0,612,792) (1,0,0,1,0,0)) | set_ctm(1,0,0,1,0,0) | paint_path(s--: M(0,0) L(1,1)) | "
              "end_page(0)");

    // Content that cannot be read: the error comes back after begin_page and the state set-up,
    // and the page is not ended.
    Harness broken;
    // The built PDF has no object 40.
    p.attrs.set("Contents", PDFObject(PDFObjRef{40, 0}));
    auto r = broken.interp.process_page(p, doc.get());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::ObjectNotFound);
    // A device must therefore cope with a begin_page that no end_page follows.
    EXPECT_EQ(broken.dev.joined(), "begin_page(0 (0,0,612,792) (1,0,0,1,0,0)) | set_ctm(1,0,0,1,0,0)");
}
