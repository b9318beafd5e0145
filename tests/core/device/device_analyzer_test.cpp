// The layout analyzer's recording: path classification, images, figures, marked content and the
// page cycle, driven through its operations directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/device/aggregator.h"
#include "core/device/edge_probe.h"
#include "core/device/layout_analyzer.h"
#include "core/device/table_collector.h"
#include "support/pdf_values.h"

using namespace kestune;
using namespace kestune::arena;
using namespace kestune::device;
using interp::PathSegment;

namespace {

// An analyzer with a US Letter page already open, so a test can paint at once. The arena is
// declared before the analyzer because members are built in that order and the analyzer takes the
// arena's context.
struct Rig {
    PageArena arena;
    PDFLayoutAnalyzer an{std::nullopt, 1, arena.context()};
    PDFGraphicState gs;

    Rig() { an.begin_page({0, 0, 612, 792}, utils::kIdentityMatrix); }
    // Closes the page and hands over its records. If that fails, the expectation is recorded and
    // an empty page returned, so the test runs on and its own checks report what is missing.
    ArenaPage finish() {
        auto p = an.end_page_arena();
        EXPECT_TRUE(p);
        return p ? std::move(*p) : ArenaPage{};
    }
    // Uses gs as it stands at the call, so a test sets colours, dash and line width first.
    void paint(std::vector<PathSegment> path, bool stroke = true, bool fill = false) {
        an.paint_segments(gs, stroke, fill, false, path);
    }
};

PathSegment M(double x, double y) { return PathSegment::move_to(x, y); }
PathSegment L(double x, double y) { return PathSegment::line_to(x, y); }
// The last pair is the end point; the two before it are the control points.
PathSegment C(double a, double b, double c, double d, double e, double f) {
    return PathSegment::curve_to(a, b, c, d, e, f);
}
PathSegment H() { return PathSegment::close_path(); }

// A record as a short text: Line(p0 p1), Rect(bbox), Curve(n pts), Char(text), Image(name), Figure(n).
std::string kind_text(const ArenaItem& it) {
    // The numbers are positions in the ArenaItem variant, so reordering its alternatives would
    // silently rename records here. Only a curve also shows its point count.
    switch (it.index()) {
        case 0: return "Char";
        case 1: return "Line";
        case 2: return "Rect";
        case 3: return "Curve" + std::to_string(std::get<ArenaCurve>(it).pts.size());
        case 4: return "Image";
        default: return "Figure";
    }
}

// Only the given level is listed: a figure appears as one word and its contents need a call of
// their own. No records give an empty string.
std::string kinds(const std::pmr::vector<ArenaItem>& items) {
    std::string s;
    for (const auto& it : items) s += (s.empty() ? "" : " ") + kind_text(it);
    return s;
}

}  // namespace

TEST(AnalyzerPaths, Classification) {
    struct Case {
        const char* what;
        std::vector<PathSegment> path;
        const char* kinds;
    };
    // A path of five points is closed only if its last point equals the first exactly, so even
    // 1e-7 leaves a curve. The sides of a rectangle are treated differently: they may be off by
    // less than 1e-6, so 5e-7 still passes while exactly 1e-6 does not.
    const double off = 1e-7;
    // Each m starts a new subpath that is classified by itself, which is why "split" gives two
    // lines. A lone m is kept as a one-point curve, yet in "m m l" the first m leaves nothing. A
    // path that does not begin with m is dropped. The curve case counts two points, the start and
    // the end, since control points are not among them.
    for (const Case& c : std::vector<Case>{
             {"re", {M(10, 10), L(60, 10), L(60, 30), L(10, 30), H()}, "Rect"},
             {"mllll closed", {M(10, 10), L(10, 30), L(60, 30), L(60, 10), L(10, 10)}, "Rect"},
             {"mllll open by 1e-7", {M(10, 10), L(10, 30), L(60, 30), L(60, 10), L(10 + off, 10)}, "Curve5"},
             {"mllllh folded", {M(10, 10), L(60, 10), L(60, 30), L(10, 30), L(10, 10), H()}, "Rect"},
             {"mllh folded to line", {M(10, 10), L(60, 10), L(10, 10), H()}, "Line"},
             {"ml", {M(0, 0), L(5, 5)}, "Line"},
             {"mlh", {M(0, 0), L(5, 5), H()}, "Line"},
             {"rotated square", {M(0, 10), L(10, 20), L(20, 10), L(10, 0), H()}, "Curve5"},
             {"side off by exactly 1e-6", {M(0, 0), L(50, 1e-6), L(50, 30), L(0, 30), H()}, "Curve5"},
             {"side off by 5e-7", {M(0, 0), L(50, 5e-7), L(50, 30), L(0, 30), H()}, "Rect"},
             {"split", {M(0, 0), L(1, 1), M(2, 2), L(3, 3)}, "Line Line"},
             {"m m l", {M(0, 0), M(2, 2), L(3, 3)}, "Line"},
             {"starts with l", {L(0, 0), L(1, 1)}, ""},
             {"empty", {}, ""},
             {"lone m", {M(1, 1)}, "Curve1"},
             {"curve", {M(0, 0), C(1, 2, 3, 4, 5, 6)}, "Curve2"},
             {"three lines", {M(0, 0), L(1, 0), L(1, 1), L(0, 1)}, "Curve4"},
         }) {
        // A new rig for each case keeps the records of earlier paths out of the result.
        Rig r;
        r.paint(c.path);
        EXPECT_EQ(kinds(r.finish().items), c.kinds) << c.what;
    }
}

TEST(AnalyzerPaths, RectangleBoxIsFirstAndThirdCorner) {
    Rig r;
    r.paint({M(60, 30), L(10, 30), L(10, 10), L(60, 10), H()});
    auto p = r.finish();
    ASSERT_EQ(p.items.size(), 1u);
    // The corners are taken as drawn and not sorted: the first is (60, 30) and the third (10, 10),
    // so this box has its larger coordinates first. Code that reads an ArenaRect cannot assume x0
    // <= x1.
    EXPECT_EQ(std::get<ArenaRect>(p.items[0]).bbox, (Rect{60, 30, 10, 10}));
}

TEST(AnalyzerPaths, PointsMappedAndOriginalPathKept) {
    Rig r;
    // Maps x to 2x + 10 and y to 2y, so the curve's end (5, 6) becomes (20, 12) and its first
    // control point (1, 2) becomes (12, 4).
    r.an.set_ctm({2, 0, 0, 2, 10, 0});
    r.gs.dash = std::make_pair(std::vector<double>{3, 1}, 2.0);
    r.gs.linewidth = 1.5;
    r.paint({M(0, 0), C(1, 2, 3, 4, 5, 6)}, false, true);
    auto p = r.finish();
    const auto& c = std::get<ArenaCurve>(p.items.at(0));
    EXPECT_EQ(std::vector<Point>(c.pts.begin(), c.pts.end()), (std::vector<Point>{{10, 0}, {20, 12}}));
    ASSERT_TRUE(c.style.original_path);
    // Unlike pts, the original path keeps the control points, in mapped coordinates: one op for
    // the move and one with three points for the curve.
    ASSERT_EQ(c.style.original_path->size(), 2u);
    const ArenaPathOp& op = (*c.style.original_path)[1];
    EXPECT_EQ(op.op, 'c');
    ASSERT_EQ(op.npts, 3);
    EXPECT_EQ(op.pts[0], (Point{12, 4}));
    EXPECT_EQ(op.pts[2], (Point{20, 12}));
    ASSERT_TRUE(c.style.dashing_style);
    EXPECT_EQ(c.style.dashing_style->phase, 2.0);
    EXPECT_EQ(c.style.linewidth, 1.5);
    EXPECT_FALSE(c.style.stroke);
    EXPECT_TRUE(c.style.fill);
}

TEST(AnalyzerPaths, StrokingColourInternedFirst) {
    Rig r;
    r.gs.scolor = Color::rgb(1, 0, 0);
    r.gs.ncolor = Color::gray(0.5);
    r.paint({M(0, 0), L(1, 1)});
    auto p = r.finish();
    const auto& l = std::get<ArenaLine>(p.items.at(0));
    // Indices are given in the order the colours are interned, so 0 for the stroking one shows
    // that it went first. The three components of colour 0 confirm that it is the RGB red.
    EXPECT_EQ(l.style.stroking_color, 0u);
    EXPECT_EQ(l.style.non_stroking_color, 1u);
    EXPECT_EQ(r.arena.color(0).size(), 3u);
}

TEST(AnalyzerImages, OnlyInsideFiguresWithTheFigureBox) {
    Rig r;
    PDFStream s;
    // Full and abbreviated keys are mixed on purpose, as inline images use the short ones and both
    // have to be found.
    s.attrs.set(Name("Width"), PDFObject(10.0));
    // This is 2^32 + 5, so its low 32 bits are 5.
    s.attrs.set(Name("H"), PDFObject(int64_t{0x100000005}));
    s.attrs.set(Name("IM"), PDFObject(true));
    // Only the names of the array are recorded; the integer 3 between them is left out, which
    // gives two entries below.
    s.attrs.set(Name("ColorSpace"), PDFObject(PDFArray{PDFObject::name("Indexed"), PDFObject(3), PDFObject::name("DeviceRGB")}));
    r.an.render_image("outside", s);  // no figure open: dropped
    // The matrix maps the unit square to x 100 to 140 and y 300 to 330, and the image takes that
    // box.
    r.an.begin_figure("Im1", {0, 0, 1, 1}, {40, 0, 0, 30, 100, 300});
    r.an.render_image("Im1", s);
    r.an.end_figure("Im1");
    auto p = r.finish();
    ASSERT_EQ(kinds(p.items), "Figure");
    const auto& fig = std::get<ArenaFigure>(p.items[0]);
    ASSERT_EQ(fig.items.size(), 1u);
    const auto& im = std::get<ArenaImage>(fig.items[0]);
    EXPECT_EQ(r.arena.resolve(im.name), "Im1");
    EXPECT_EQ(im.bbox, (Rect{100, 300, 140, 330}));
    EXPECT_FALSE(im.srcsize.first);  // a real Width gives none
    EXPECT_EQ(im.srcsize.second, 5);  // low 32 bits
    EXPECT_TRUE(im.imagemask);
    EXPECT_EQ(im.bits, 1);  // no BitsPerComponent
    ASSERT_EQ(im.colorspace.size(), 2u);
    EXPECT_EQ(r.arena.resolve(im.colorspace[0]), "Indexed");
    EXPECT_EQ(r.arena.resolve(im.colorspace[1]), "DeviceRGB");
}

namespace {
// Notes what each export call received and then refuses it. A missing width is noted as -1 and a
// missing colour space as "-".
struct CountingWriter final : ImageExporter {
    std::vector<std::string> calls;
    // Kept only to compare addresses; they are never followed.
    std::vector<const PDFDict*> drawn_in;
    Result<std::string> export_image(std::string_view name, const PDFStream&,
                                     std::pair<std::optional<int32_t>, std::optional<int32_t>> srcsize, int32_t bits,
                                     std::span<const std::string_view> cs, const PDFDict* resources) override {
        calls.push_back(std::string(name) + " " + std::to_string(srcsize.first.value_or(-1)) + " " +
                        std::to_string(bits) + " " + (cs.empty() ? "-" : std::string(cs[0])));
        drawn_in.push_back(resources);
        return std::unexpected(PdfError::decode_error("no"));
    }
};
}  // namespace

TEST(AnalyzerImages, ExportFailureStillRecords) {
    PageArena arena;
    // Shared, so the test can still read the calls after handing the writer to the analyzer.
    auto writer = std::make_shared<CountingWriter>();
    PDFLayoutAnalyzer an(std::nullopt, 1, arena.context(), writer);
    an.begin_page({0, 0, 100, 100}, utils::kIdentityMatrix);
    PDFStream s;
    s.attrs.set(Name("W"), PDFObject(4));
    s.attrs.set(Name("BPC"), PDFObject(8));
    s.attrs.set(Name("CS"), PDFObject::name("DeviceGray"));
    // The resources in force where the image is drawn reach the writer as they are.
    const PDFDict resources = kestune::testing::dict(
        {{"ColorSpace", PDFObject(kestune::testing::dict({{"CS0", PDFObject::name("DeviceRGB")}}))}});
    an.begin_figure("inline0", {0, 0, 1, 1}, utils::kIdentityMatrix);
    an.render_image("inline0", s, &resources);
    an.end_figure("inline0");
    an.begin_figure("Im1", {0, 0, 1, 1}, utils::kIdentityMatrix);
    // Without the resources argument the writer gets a null pointer.
    an.render_image("Im1", s);
    an.end_figure("Im1");
    auto p = an.end_page_arena();
    ASSERT_TRUE(p);
    EXPECT_EQ(writer->calls, (std::vector<std::string>{"inline0 4 8 DeviceGray", "Im1 4 8 DeviceGray"}));
    // Comparing pointers shows that the very same dictionary arrived, not an equal copy.
    EXPECT_EQ(writer->drawn_in, (std::vector<const PDFDict*>{&resources, nullptr}));
    // The refused export did not stop the image from being recorded inside its figure.
    EXPECT_EQ(std::get<ArenaImage>(std::get<ArenaFigure>(p->items.at(0)).items.at(0)).bits, 8);
}

TEST(AnalyzerFigures, NestedFiguresAndFormBoxes) {
    Rig r;
    r.an.set_ctm({1, 0, 0, 1, 0, 100});
    // A Form BBox is two corners: [10 20 30 60] is 20 wide and 40 high.
    r.an.begin_figure("Outer", {10, 20, 30, 60}, {2, 0, 0, 2, 0, 0});
    r.paint({M(0, 0), L(1, 0)});
    r.an.begin_figure("Inner", {0, 0, 5, 5}, utils::kIdentityMatrix);
    r.paint({M(0, 0), L(1, 0)});
    // Figures close innermost first. Whatever is painted between a begin and its end belongs to
    // the innermost open figure, so the last line below, painted after both ends, lands on the
    // page.
    r.an.end_figure("Inner");
    r.an.end_figure("Outer");
    r.paint({M(0, 0), L(2, 0)});
    auto p = r.finish();
    ASSERT_EQ(kinds(p.items), "Figure Line");
    const auto& outer = std::get<ArenaFigure>(p.items[0]);
    // The record holds x, y, width and height in the form's own space: 30 - 10 = 20 and 60 - 20 =
    // 40. No matrix has been applied to it yet.
    EXPECT_EQ(outer.bbox, (Rect{10, 20, 20, 40}));
    // The figure's matrix is combined with the current one, whose shift of 100 in y shows up here.
    EXPECT_EQ(outer.matrix, (Matrix{2, 0, 0, 2, 0, 100}));
    ASSERT_EQ(kinds(outer.items), "Line Figure");

    PageArena arena;
    PDFPageAggregator agg(std::nullopt, 1, arena);
    agg.set_ctm({1, 0, 0, 1, 0, 100});
    agg.begin_page(0, {0, 0, 612, 792}, utils::kIdentityMatrix);
    agg.begin_figure("Outer", {10, 20, 30, 60}, {2, 0, 0, 2, 0, 0});
    agg.end_figure("Outer");
    agg.end_page(0);
    const auto& fig = std::get<Box<layout::LTFigure>>(agg.get_result().container.items.at(0));
    // The layout figure has the mapped corners instead. With scale 2 and the shift of 100, (10,
    // 20) becomes (20, 140) and (30, 60) becomes (60, 220).
    EXPECT_EQ(fig->container.component.bbox(), (Rect{20, 140, 60, 220}));
}

TEST(AnalyzerFigures, UnpairedEndFigureDropsTheRestOfThePage) {
    Rig r;
    r.an.end_figure("none");  // closes the page container itself
    r.paint({M(0, 0), L(1, 0)});
    // Called directly instead of through finish(), which expects the page to end well.
    EXPECT_FALSE(r.an.end_page_arena());
}

TEST(AnalyzerTags, McidAndTagFollowTheStack) {
    Rig r;
    interp::PDFStackDict props;
    props.set(Name("MCID"), interp::PDFStackValue(int64_t{3}));
    r.an.begin_tag(parser::PSLiteral("P"), props);
    r.paint({M(0, 0), L(1, 0)});
    // This tag has no properties, so the MCID 3 of the enclosing tag stays in force while the tag
    // name changes to Span.
    r.an.begin_tag(parser::PSLiteral("Span"), std::nullopt);
    r.paint({M(0, 0), L(1, 0)});
    r.an.end_tag();
    r.an.end_tag();
    r.an.end_tag();  // extra EMC: nothing
    r.paint({M(0, 0), L(1, 0)});
    interp::PDFStackDict real;
    // Only an integer counts as an MCID; the real number 2.0 leaves the current one unset.
    real.set(Name("MCID"), interp::PDFStackValue(2.0));
    r.an.begin_tag(parser::PSLiteral("Q"), real);
    EXPECT_FALSE(r.an.current_mcid());
    auto p = r.finish();
    ASSERT_EQ(p.items.size(), 3u);
    const auto& a = std::get<ArenaLine>(p.items[0]).style;
    const auto& b = std::get<ArenaLine>(p.items[1]).style;
    const auto& c = std::get<ArenaLine>(p.items[2]).style;
    EXPECT_EQ(a.mcid, 3);
    EXPECT_EQ(r.arena.resolve(a.tag), "P");
    EXPECT_EQ(b.mcid, 3);
    EXPECT_EQ(r.arena.resolve(b.tag), "Span");
    EXPECT_FALSE(c.mcid);
    // Index 0 stands for no tag.
    EXPECT_EQ(c.tag, 0u);
}

TEST(AnalyzerPages, PageCycle) {
    PageArena arena;
    PDFPageAggregator agg(std::nullopt, 7, arena);
    // A rotated page: the box is the mapped media box's width and height from the origin.
    agg.begin_page(0, {0, 0, 612, 792}, {0, -1, 1, 0, 0, 612});
    agg.end_page(0);
    EXPECT_EQ(agg.get_result().pageid, 7);
    EXPECT_EQ(agg.get_result().container.component.bbox(), (Rect{0, 0, 792, 612}));
    EXPECT_TRUE(agg.get_result().container.items.empty());
    // Another end_page without a page keeps the stored one.
    agg.end_page(0);
    EXPECT_EQ(agg.get_result().pageid, 7);
    // Two begin_page calls: the first page's records are discarded.
    agg.begin_page(0, {0, 0, 100, 100}, utils::kIdentityMatrix);
    agg.paint_path(PDFGraphicState{}, true, false, false, std::vector<PathSegment>{M(0, 0), L(1, 1)});
    agg.begin_page(0, {0, 0, 200, 100}, utils::kIdentityMatrix);
    agg.end_page(0);
    // Only a finished page advances the id: neither the end without a page nor the abandoned begin
    // used up a number, so 8 follows 7.
    EXPECT_EQ(agg.get_result().pageid, 8);
    EXPECT_TRUE(agg.get_result().container.items.empty());
    EXPECT_EQ(agg.get_result().container.component.bbox(), (Rect{0, 0, 200, 100}));
}

TEST(AnalyzerPages, TableCollectorIgnoresMarkedContent) {
    PageArena arena;
    PDFTableCollector col(std::nullopt, 1, arena);
    EXPECT_FALSE(col.result);  // nothing before the first page (take_result on an empty collector: below)
    col.begin_page(0, {0, 0, 100, 100}, utils::kIdentityMatrix);
    interp::PDFStackDict props;
    props.set(Name("MCID"), interp::PDFStackValue(int64_t{1}));
    col.begin_tag(parser::PSLiteral("P"), props);
    col.paint_path(PDFGraphicState{}, true, false, false, std::vector<PathSegment>{M(0, 0), L(1, 1)});
    col.end_tag();
    col.end_page(0);
    auto page = col.take_result();
    ASSERT_TRUE(page);
    // Although the line was painted inside an open tag with MCID 1, this collector leaves both the
    // MCID and the tag unset.
    EXPECT_FALSE(std::get<ArenaLine>(page->items.at(0)).style.mcid);
    EXPECT_EQ(std::get<ArenaLine>(page->items.at(0)).style.tag, 0u);
    // Taking the result empties the collector, so a second take finds nothing.
    EXPECT_FALSE(col.take_result());
}

TEST(EdgeProbe, StraightOrCurvedSegmentsOnly) {
    struct Case {
        std::vector<PathSegment> path;
        bool edges;
    };
    for (const Case& c : std::vector<Case>{
             {{M(0, 0)}, false},
             {{M(0, 0), H()}, false},
             {{}, false},
             {{M(0, 0), L(1, 1)}, true},
             {{M(0, 0), C(1, 1, 2, 2, 3, 3)}, true},
         }) {
        // has_edges stays set once a path has set it, so each case needs a new probe.
        PDFEdgeProbe probe;
        probe.paint_path(PDFGraphicState{}, true, false, false, c.path);
        EXPECT_EQ(probe.has_edges, c.edges);
    }
    PDFEdgeProbe probe;
    probe.paint_path(PDFGraphicState{}, true, false, false, std::vector<PathSegment>{M(0, 0), L(1, 1)});
    // A lone move has no edge, but it must not clear what the first path found.
    probe.paint_path(PDFGraphicState{}, true, false, false, std::vector<PathSegment>{M(0, 0)});
    EXPECT_TRUE(probe.has_edges);
    probe.set_ctm({2, 0, 0, 2, 0, 0});
    EXPECT_EQ(probe.ctm, (utils::Matrix{2, 0, 0, 2, 0, 0}));
}
