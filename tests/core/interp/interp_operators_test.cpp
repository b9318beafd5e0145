// The page interpreter's operators run from content strings against a recording device: the
// device calls they make, the operand rules (strict pops, counted operands with defaults, the
// stack emptied after every operator) and the state they leave.
#include "core/interp/interpreter.h"
#include "support/recording_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::interp;
using kestune::testing::color_text;
using kestune::testing::Harness;
using kestune::testing::nums_text;

namespace {

// The calls text is the harness's whole device log for the content, with single calls joined by "
// | ". An empty string therefore asserts that the device was not called at all.
struct CallCase {
    const char* content;
    const char* calls;
};

// Each row gets its own Harness, so no matrix, path, colour or logged call can leak from one row
// into the next. EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and
// the content in the message identifies the row.
void run_call_table(const std::vector<CallCase>& cases) {
    for (const auto& c : cases) {
        Harness h;
        EXPECT_EQ(h.run(c.content), c.calls) << "content: " << c.content;
    }
}

// Resources whose font F1 is Helvetica.
PDFDict helvetica_resources() {
    // The dictionaries are built from the inside out because each one is moved into its parent;
    // spec and fonts must not be used after that. The font is a direct dictionary, not a
    // reference, so init_resources can be given a null document.
    PDFDict spec;
    spec.set("Type", PDFObject::name("Font"));
    spec.set("Subtype", PDFObject::name("Type1"));
    spec.set("BaseFont", PDFObject::name("Helvetica"));
    PDFDict fonts;
    fonts.set("F1", PDFObject(std::move(spec)));
    PDFDict resources;
    resources.set("Font", PDFObject(std::move(fonts)));
    return resources;
}

}  // namespace

TEST(InterpreterCalls, OperatorLoopAndOperandDiscipline) {
    // With seven numbers before cm the top six are used, so 1 is dropped and the matrix is
    // (2,3,4,5,6,7). A name among the six, or only five operands, means no call. In the first cm
    // row the second matrix applies before the one in force: scaling by 2 under the translation
    // (10,20) gives (2,0,0,2,10,20). The ET and W rows would draw L(2,3) if the earlier 2 were
    // still on the stack. The space after \x01 in a literal matters, because a hex escape swallows
    // any hex digits that follow it.
    run_call_table({
        {"", ""},
        {"1 0 0 1 10 20 cm 2 0 0 2 0 0 cm", "set_ctm(1,0,0,1,10,20) | set_ctm(2,0,0,2,10,20)"},
        // Extra operands below the ones taken are discarded.
        {"1 2 3 4 5 6 7 cm", "set_ctm(2,3,4,5,6,7)"},
        {"1 2 3 /X 5 6 cm", ""},
        {"1 2 3 4 5 cm", ""},
        // Every keyword empties the stack, unknown ones and those without effect too.
        {"1 2 foo 3 4 l S", "paint_path(s--: L(3,4))"},
        {"1 2 ET 3 l S", "paint_path(s--: )"},
        {"1 2 W 3 l S", "paint_path(s--: )"},
        {"1 0 0 1 5 5 obj cm", ""},
        // Content split into several streams reads as one sequence.
        {"1 0 0 1\x01 5 5 cm", "set_ctm(1,0,0,1,5,5)"},
        {"10 20 m\x01\x01 30 40 l S", "paint_path(s--: M(10,20) L(30,40))"},
    });
}

// The three flag places in the expected text are stroke, fill and even-odd, so B* reads "sfe" and
// f reads "-f-". Painting an empty path is still reported, which lets a row end in S to show that
// an earlier operator added nothing.
TEST(InterpreterCalls, PathConstructionAndPainting) {
    // Two operand rules meet here. The strict operators m and l do nothing when either of their
    // top two operands is not a number. The counted ones c, v, y and re need only enough operands,
    // and a wrong kind counts as 0: "/a /b 2 3 re" is a 2 by 3 rectangle at the origin. v takes
    // the current point as its first control point, (0,0) when there is none, and painting clears
    // that point: after "1 1 m S" the curve starts from (0,0) again. re takes width and height, so
    // "10 10 20 20 re" reaches (30,30).
    run_call_table({
        {"10 20 m 30 40 l S", "paint_path(s--: M(10,20) L(30,40))"},
        {"0 0 m S", "paint_path(s--: M(0,0))"},
        {"10 20 m /X l S", "paint_path(s--: M(10,20))"},
        {"10 (s) 20 l S", "paint_path(s--: )"},
        {"5 m S", "paint_path(s--: )"},
        {"1 2 /X 4 5 6 c S", "paint_path(s--: C(1,2,0,4,5,6))"},
        {"1 2 (s) 4 5 6 c S", "paint_path(s--: C(1,2,0,4,5,6))"},
        {"2 3 4 5 6 c S", "paint_path(s--: )"},
        {"5 5 10 10 v S", "paint_path(s--: C(0,0,5,5,10,10))"},
        {"1 1 m 5 5 10 10 v S", "paint_path(s--: M(1,1) C(1,1,5,5,10,10))"},
        {"1 1 m S 5 5 10 10 v S", "paint_path(s--: M(1,1)) | paint_path(s--: C(0,0,5,5,10,10))"},
        {"1 1 m 0 0 9 9 re 5 5 10 10 v S",
         "paint_path(s--: M(1,1) M(0,0) L(9,0) L(9,9) L(0,9) h C(0,0,5,5,10,10))"},
        {"1 2 3 4 y S", "paint_path(s--: C(1,2,3,4,3,4))"},
        {"1 2 3 y S", "paint_path(s--: )"},
        {"0 0 100 50 re f f", "paint_path(-f-: M(0,0) L(100,0) L(100,50) L(0,50) h) | paint_path(-f-: )"},
        {"10 10 20 20 re f", "paint_path(-f-: M(10,10) L(30,10) L(30,30) L(10,30) h)"},
        {"/a /b 2 3 re S", "paint_path(s--: M(0,0) L(2,0) L(2,3) L(0,3) h)"},
        {"1 1 m 2 2 l h 3 3 l S", "paint_path(s--: M(1,1) L(2,2) h L(3,3))"},
        {"S", "paint_path(s--: )"},
        {"0 0 m s", "paint_path(s--: M(0,0) h)"},
        {"0 0 m F", "paint_path(-f-: M(0,0))"},
        {"0 0 m f*", "paint_path(-fe: M(0,0))"},
        {"0 0 m B", "paint_path(sf-: M(0,0))"},
        {"0 0 m B*", "paint_path(sfe: M(0,0))"},
        {"0 0 m b", "paint_path(sf-: M(0,0) h)"},
        {"0 0 m b*", "paint_path(sfe: M(0,0) h)"},
        {"1 2 3 4 5 6 S", "paint_path(s--: )"},
        {"0 0 10 10 re W n S", "paint_path(s--: )"},
        {"0 0 10 10 re W* f", "paint_path(-f-: M(0,0) L(10,0) L(10,10) L(0,10) h)"},
        // q and Q neither save nor restore the path.
        {"0 0 m q 1 1 l Q S", "set_ctm(1,0,0,1,0,0) | paint_path(s--: M(0,0) L(1,1))"},
    });
}

TEST(InterpreterCalls, GraphicsStateStack) {
    // q makes no device call. Q reports the restored matrix even if nothing changed since q, but
    // stays silent when the stack is empty, so "q Q Q" gives one call. In the nested row the
    // translation by 3 passes through the scale of 2 and arrives as 6; the two Q then step back
    // through the saved matrices.
    run_call_table({
        {"q 1 0 0 1 5 5 cm Q", "set_ctm(1,0,0,1,5,5) | set_ctm(1,0,0,1,0,0)"},
        {"Q", ""},
        {"q Q Q", "set_ctm(1,0,0,1,0,0)"},
        {"q 2 0 0 2 0 0 cm q 1 0 0 1 3 3 cm Q Q",
         "set_ctm(2,0,0,2,0,0) | set_ctm(2,0,0,2,6,6) | set_ctm(2,0,0,2,0,0) | set_ctm(1,0,0,1,0,0)"},
    });
}

// Text operators work outside BT and ET as well; most rows leave those out. The matrix in the
// expected text is the one in force when the string is shown, so it also reveals whether a
// preceding move took place.
TEST(InterpreterCalls, TextShowing) {
    // Tj needs a string, though an empty one is still reported. TJ keeps the strings and numbers
    // of its array in order and drops names, booleans and nested arrays. The quote operators
    // differ on a wrong operand: ' with a number neither moves nor shows, while the double quote
    // with three operands moves and shows an empty string; with only two it does nothing. Moves
    // pass through the text matrix, so 10 0 Td under a scale of 2 at x = 100 lands on 120. TD with
    // -14 already moves once and T* repeats it, giving -28.
    run_call_table({
        {"BT (A) Tj ET", "render_string([(A)] tm(1,0,0,1,0,0) DeviceGray)"},
        {"() Tj", "render_string([()] tm(1,0,0,1,0,0) DeviceGray)"},
        {"/A Tj 5 Tj", ""},
        {"[(A) -250 /N (B) true [1] -3.5] TJ", "render_string([(A) -250 (B) -3.5] tm(1,0,0,1,0,0) DeviceGray)"},
        {"[] TJ", "render_string([] tm(1,0,0,1,0,0) DeviceGray)"},
        {"(A) TJ", ""},
        {"14 TL (x) '", "render_string([(x)] tm(1,0,0,1,0,-14) DeviceGray)"},
        {"14 TL 5 ' (y) Tj", "render_string([(y)] tm(1,0,0,1,0,0) DeviceGray)"},
        {"14 TL 1 2 (x) \"", "render_string([(x)] tm(1,0,0,1,0,-14) DeviceGray)"},
        {"14 TL 1 2 3 \"", "render_string([()] tm(1,0,0,1,0,-14) DeviceGray)"},
        {"14 TL 2 (x) \" () Tj", "render_string([()] tm(1,0,0,1,0,0) DeviceGray)"},
        // The fill colour space in force goes with the string.
        {"1 0 0 rg (x) Tj", "render_string([(x)] tm(1,0,0,1,0,0) DeviceRGB)"},
        {"BT 10 20 Td 5 5 Td (x) Tj", "render_string([(x)] tm(1,0,0,1,15,25) DeviceGray)"},
        {"2 0 0 2 100 200 Tm 10 0 Td (x) Tj", "render_string([(x)] tm(2,0,0,2,120,200) DeviceGray)"},
        {"0 -14 TD T* (x) Tj", "render_string([(x)] tm(1,0,0,1,0,-28) DeviceGray)"},
        // q saves the text matrix too.
        {"q 1 0 0 1 50 50 Tm Q (x) Tj", "set_ctm(1,0,0,1,0,0) | render_string([(x)] tm(1,0,0,1,0,0) DeviceGray)"},
    });
}

TEST(InterpreterCalls, MarkedContent) {
    // The tag must be a name or nothing is reported. BMC reports the bare tag, whereas BDC always
    // adds a dictionary once the tag is valid: a property operand that is a name or a number
    // becomes an empty Dict{}. EMC is passed on without being matched to an opening operator, so a
    // device can receive end_tag with no begin_tag before it.
    run_call_table({
        {"/P BMC EMC", "begin_tag(P) | end_tag"},
        {"/Span <</MCID 3>> BDC", "begin_tag(Span Dict{MCID: Int(3)})"},
        {"/P /MC0 BDC", "begin_tag(P Dict{})"},
        {"/P 7 BDC", "begin_tag(P Dict{})"},
        {"BDC", ""},
        {"<</MCID 3>> BDC", ""},
        {"5 <</MCID 3>> BDC", ""},
        {"(s) BMC 5 BMC", ""},
        {"EMC EMC", "end_tag | end_tag"},
        {"/Span <</A /x /K true /S (s) /R 2.5 /Arr [1 /n [2]] /D <</E 1>> >> BDC",
         "begin_tag(Span Dict{A: Name(x), K: Bool(true), S: String(s), R: Real(2.5), "
         "Arr: Array[Int(1), Name(n), Array[Int(2)]], D: Dict{E: Int(1)}})"},
        // MP and DP are not reported.
        {"/P MP /P <<>> DP", ""},
    });
}

TEST(InterpreterCalls, InlineImages) {
    // The data runs up to the end marker, the whitespace before EI included.
    run_call_table({
        {"BI /W 4 /H 2 /BPC 8 /CS /G /F /AHx /IM false /DP <</K -1>> /D [1 0] /I true ID 00ff00ff> EI",
         "begin_figure(inline0 (0,0,1,1) (1,0,0,1,0,0)) | "
         "render_image(inline0 <<Width: 4 Height: 2 BitsPerComponent: 8 ColorSpace: /G Filter: /AHx "
         "ImageMask: false DecodeParms: <<K: -1>> D: [1 0] I: true>> 10 bytes) | end_figure(inline0)"},
        {"BI /W 1 /H 1 ID x EI BI /W 1 /H 1 ID y EI",
         "begin_figure(inline0 (0,0,1,1) (1,0,0,1,0,0)) | render_image(inline0 <<Width: 1 Height: 1>> 2 bytes) | "
         "end_figure(inline0) | begin_figure(inline1 (0,0,1,1) (1,0,0,1,0,0)) | "
         "render_image(inline1 <<Width: 1 Height: 1>> 2 bytes) | end_figure(inline1)"},
        // The operand stack is empty after an image: 3 does not reach l.
        {"3 BI /W 1 /H 1 ID x EI 4 l S",
         "begin_figure(inline0 (0,0,1,1) (1,0,0,1,0,0)) | render_image(inline0 <<Width: 1 Height: 1>> 2 bytes) | "
         "end_figure(inline0) | paint_path(s--: )"},
    });
}

TEST(InterpreterCalls, InlineImageValueShapes) {
    // Arrays keep every element in its place: scalars, dictionaries (of scalars), anything else
    // null; a dictionary keeps its scalar values, others becoming null.
    // The content parser hands dictionary values over as tokens; build one by hand to reach every
    // shape.
    parser::PSDict dict;
    dict.set("W", parser::PSToken::integer(2));
    // In order: the real stays, the keyword and the nested array become null, the empty dictionary
    // stays a dictionary, and the name and the string stay. The nulls hold their positions, so
    // later elements keep their index.
    dict.set("Decode", parser::PSToken::array({parser::PSToken::real(1.5), parser::PSToken::keyword(parser::KeywordKind::Qq),
                                               parser::PSToken::array({}), parser::PSToken::dict({}),
                                               parser::PSToken::literal("n"), parser::PSToken::string("s")}));
    // One level down an array is no longer kept: A becomes null here, although the top-level
    // Decode array survives. The key itself remains, as it does for the keyword under B.
    parser::PSDict inner;
    inner.set("A", parser::PSToken::array({}));
    inner.set("B", parser::PSToken::keyword(parser::KeywordKind::Qq));
    inner.set("C", parser::PSToken::boolean(true));
    dict.set("DP", parser::PSToken::dict(std::move(inner)));
    dict.set("K", parser::PSToken::keyword(parser::KeywordKind::Qq));
    // W and Width end up as the same key. The later value, 3, replaces the 2 but keeps the first
    // one's place, which is why Width leads the expected text.
    dict.set("Width", parser::PSToken::integer(3));
    PDFStream s = inline_image_stream(InlineImage{PdfBytes::copy_of(as_bytes(std::string_view("ab"))), std::move(dict)});
    EXPECT_EQ(kestune::testing::object_text(PDFObject(s.attrs)),
              "<<Width: 3 Decode: [1.5 null null <<>> /n (s)] DecodeParms: <<A: null B: null C: true>> K: null>>");
    // The stream carries no object id, and its two bytes sit in rawdata with no decoded data set
    // beside them.
    EXPECT_FALSE(s.objid.has_value());
    EXPECT_FALSE(s.data.has_value());
    EXPECT_EQ(s.rawdata.size(), 2u);
}

// No resources are loaded into this harness, so the name Im0 leads to nothing; the 5 is not a name
// at all. Both are passed over without a device call.
TEST(InterpreterCalls, DoWithoutXObject) {
    Harness h;
    EXPECT_EQ(h.run("/Im0 Do 5 Do"), "");
}

// ---- state left by the operators ----

TEST(InterpreterState, LineWidthScalesWithCtmAtThatMoment) {
    // The stored width is the operand times the length of the matrix's first row (a, b), taken
    // when w runs. For "3 4 0 1 0 0 cm 2 w" that length is 5, so the width is 10; a scale drawn
    // from the determinant, 3, would not give this. A later cm leaves the stored value alone, and
    // a non-number operand leaves the initial 0.
    struct Case {
        const char* content;
        double width;
    };
    for (const Case& c : std::vector<Case>{
             {"2 0 0 2 0 0 cm 1.5 w", 3.0},
             {"2 0 0 2 0 0 cm 1.5 w 1 0 0 1 5 5 cm 4 0 0 4 0 0 cm", 3.0},
             {"0 3 -3 0 0 0 cm 1 w", 3.0},
             {"3 4 0 1 0 0 cm 2 w", 10.0},
             {"/x w", 0.0},
         }) {
        Harness h;
        h.run(c.content);
        EXPECT_EQ(h.interp.graphicstate.linewidth, c.width) << c.content;
    }
}

TEST(InterpreterState, LineAttributes) {
    Harness h;
    // Integer operands given as reals are cut towards zero, not rounded: 2.7 becomes 2 and -2.9
    // becomes -2. Negative or unlisted styles are stored as they come.
    h.run("2.7 J -2.9 j 4 M 0.5 i /Perceptual ri");
    const auto& gs = h.interp.graphicstate;
    EXPECT_EQ(gs.linecap, 2);
    EXPECT_EQ(gs.linejoin, -2);
    EXPECT_EQ(gs.miterlimit, 4.0);
    EXPECT_EQ(gs.flatness, 0.5);
    EXPECT_EQ(gs.intent, "Perceptual");

    struct IntCase {
        const char* content;
        std::optional<int32_t> cap;
    };
    // Reals outside the 32-bit range stop at its limits, while integers wrap modulo 2^32:
    // 4294967297 is 2^32 + 1 and gives 1, and 4294967295 gives -1. Because each row has a new
    // harness, nullopt means that the cap was never set.
    for (const IntCase& c : std::vector<IntCase>{
             {"1000000000000.0 J", std::numeric_limits<int32_t>::max()},
             {"-100000000000000000000.0 J", std::numeric_limits<int32_t>::min()},
             {"4294967297 J", 1},
             {"4294967295 J", -1},
             {"/x J", std::nullopt},
             {"(s) J", std::nullopt},
         }) {
        Harness g;
        g.run(c.content);
        EXPECT_EQ(g.interp.graphicstate.linecap, c.cap) << c.content;
    }
    // NaN cannot be written in content; through the operand stack it gives 0.
    OperandStack ops;
    ops.push(parser::PSToken::real(std::nan("")));
    EXPECT_EQ(ops.pop_int(), 0);

    // gs changes nothing here, and the ri after it still sets the intent, so the unused name does
    // not disturb the next operator.
    Harness gsop;
    gsop.run("/GS0 gs /x ri");
    EXPECT_EQ(gsop.interp.graphicstate.intent, "x");
    EXPECT_EQ(gsop.interp.graphicstate.linewidth, 0.0);
}

TEST(InterpreterState, Dash) {
    using Dash = std::optional<std::pair<std::vector<double>, double>>;
    // An unset dash (nullopt) differs from a set one with an empty array, as "[] 0 d" leaves. With
    // two operands present d always sets something: a first operand that is no array gives an
    // empty list, a phase that is no number gives 0, and elements that are not numbers are
    // dropped. With one operand the dash stays unset.
    struct Case {
        const char* content;
        Dash dash;
    };
    for (const Case& c : std::vector<Case>{
             {"[3 1] 2 d", Dash({{3, 1}, 2})},
             {"[3 1] /x d", Dash({{3, 1}, 0})},
             {"5 2 d", Dash({{}, 2})},
             {"[3] d", std::nullopt},
             {"[/a 1 2] 0 d", Dash({{1, 2}, 0})},
             {"[] 0 d", Dash({{}, 0})},
         }) {
        Harness h;
        h.run(c.content);
        EXPECT_EQ(h.interp.graphicstate.dash, c.dash) << c.content;
    }
}

TEST(InterpreterState, SaveRestore) {
    // The same harness is used for several runs, and run does not reset the interpreter in
    // between. The entry left by "q q Q" is therefore still on the stack during the second run.
    Harness h;
    // F1 has to resolve, otherwise the font would be null after Tf anyway and the check below
    // would not show that Q put it back.
    h.interp.init_resources(helvetica_resources(), nullptr);
    h.run("q q Q");
    EXPECT_EQ(h.interp.gstack.size(), 1u);

    // The whole text state is saved: matrix, font, spacings; the graphics state with it.
    h.run("BT q 1 0 0 1 50 50 Tm /F1 12 Tf 3 Tc 1 0 0 rg 2 w Q");
    // The second run's q and Q balance, so only the first run's leftover entry remains. The values
    // below are the initial ones, since nothing was set before that q.
    EXPECT_EQ(h.interp.gstack.size(), 1u);
    EXPECT_EQ(nums_text(h.interp.textstate.matrix), "(1,0,0,1,0,0)");
    EXPECT_EQ(h.interp.textstate.font, nullptr);
    EXPECT_FALSE(h.interp.textstate.fontname.has_value());
    EXPECT_EQ(h.interp.textstate.charspace, 0.0);
    EXPECT_EQ(color_text(h.interp.graphicstate.ncolor), "Gray(0)");
    EXPECT_EQ(h.interp.graphicstate.linewidth, 0.0);

    // init_state drops what q left behind.
    h.interp.init_state(utils::kIdentityMatrix);
    EXPECT_TRUE(h.interp.gstack.empty());
}

TEST(InterpreterState, Colours) {
    // Each expected text joins the colour and the name of its colour space, because the two can
    // disagree: "0.2 0.4 0.6 sc" gives an RGB colour while the space stays DeviceGray.
    struct Case {
        const char* content;
        const char* stroke;  // colour and space
        const char* fill;
    };
    // The device operators g, rg, k and their stroking forms set colour and space together, or
    // neither when operands are too few. Wrong kinds count as 0 for rg and k, and values are not
    // clamped, so 1.7 stays 1.7. sc and scn choose by how many numbers they have: 1 is gray, 3 is
    // RGB, 4 is CMYK, and 2 or 5 change nothing. Names are left out of that count, so "/N 0.3 sc"
    // is gray 0.3.
    for (const Case& c : std::vector<Case>{
             {"0.5 g", "Gray(0) DeviceGray", "Gray(0.5) DeviceGray"},
             {"0.5 G", "Gray(0.5) DeviceGray", "Gray(0) DeviceGray"},
             {"1.7 g", "Gray(0) DeviceGray", "Gray(1.7) DeviceGray"},
             {"/x g", "Gray(0) DeviceGray", "Gray(0) DeviceGray"},
             {"1 0 0 RG", "Rgb(1,0,0) DeviceRGB", "Gray(0) DeviceGray"},
             {"1 0 RG", "Gray(0) DeviceGray", "Gray(0) DeviceGray"},
             {"1 /X 0 rg", "Gray(0) DeviceGray", "Rgb(1,0,0) DeviceRGB"},
             {"1 (s) 0 0 k", "Gray(0) DeviceGray", "Cmyk(1,0,0,0) DeviceCMYK"},
             {"0.1 0.2 0.3 0.4 K", "Cmyk(0.1,0.2,0.3,0.4) DeviceCMYK", "Gray(0) DeviceGray"},
             {"0 0 0 K", "Gray(0) DeviceGray", "Gray(0) DeviceGray"},
             // The operand count decides the family, not the colour space.
             {"0.2 0.4 0.6 sc", "Gray(0) DeviceGray", "Rgb(0.2,0.4,0.6) DeviceGray"},
             {"0.2 0.4 sc", "Gray(0) DeviceGray", "Gray(0) DeviceGray"},
             {"1 2 3 4 5 sc", "Gray(0) DeviceGray", "Gray(0) DeviceGray"},
             {"sc", "Gray(0) DeviceGray", "Gray(0) DeviceGray"},
             {"/N 0.3 sc", "Gray(0) DeviceGray", "Gray(0.3) DeviceGray"},
             {"1 0 0 rg 0.5 scn", "Gray(0) DeviceGray", "Gray(0.5) DeviceRGB"},
             {"0.1 0.2 0.3 0.4 SCN", "Cmyk(0.1,0.2,0.3,0.4) DeviceGray", "Gray(0) DeviceGray"},
             {"1 2 3 SC", "Rgb(1,2,3) DeviceGray", "Gray(0) DeviceGray"},
             // cs and CS select nothing.
             {"/CS0 cs /Pattern CS 0.5 sc", "Gray(0) DeviceGray", "Gray(0.5) DeviceGray"},
         }) {
        Harness h;
        h.run(c.content);
        const auto& gs = h.interp.graphicstate;
        EXPECT_EQ(color_text(gs.scolor) + " " + gs.scs.name, c.stroke) << c.content;
        EXPECT_EQ(color_text(gs.ncolor) + " " + gs.ncs.name, c.fill) << c.content;
        // The rows only ever reach the three device spaces, so a name other than gray or RGB must
        // be CMYK with 4 components.
        EXPECT_EQ(gs.scs.ncomponents, gs.scs.name == "DeviceGray" ? 1u : gs.scs.name == "DeviceRGB" ? 3u : 4u);
    }
}

TEST(InterpreterState, PatternColours) {
    struct Case {
        const char* content;
        const char* color;
    };
    const PDFColorSpace* pattern = predefined_colorspace("Pattern");
    // This must be an ASSERT because the pointer is dereferenced in the loop and again below.
    ASSERT_NE(pattern, nullptr);
    // The last operand must be the pattern name. With nothing below it the pattern is coloured;
    // otherwise the numbers below give the underlying colour, again by a count of 1, 3 or 4. In "1
    // /x 0 0 0 /P1 scn" the /x is skipped rather than read as 0, which leaves four numbers and so
    // CMYK. Two numbers, or a lone string, keep the old colour.
    for (const Case& c : std::vector<Case>{
             {"/P1 scn", "PatternColored(P1)"},
             {"0.5 /P1 scn", "PatternUncolored(Gray(0.5),P1)"},
             {"1 0 0 /P1 scn", "PatternUncolored(Rgb(1,0,0),P1)"},
             {"1 /x 0 0 0 /P1 scn", "PatternUncolored(Cmyk(1,0,0,0),P1)"},
             {"1 2 /P1 scn", "Gray(0)"},
             {"(s) /P1 scn", "Gray(0)"},
             {"0.5 scn", "Gray(0)"},
             {"/P1 0.5 scn", "Gray(0)"},
             {"scn", "Gray(0)"},
         }) {
        Harness h;
        // The spaces are set directly because cs and CS select nothing, so content alone could not
        // bring the Pattern space into force.
        h.interp.graphicstate.ncs = *pattern;
        h.interp.graphicstate.scs = *pattern;
        h.run(c.content);
        EXPECT_EQ(color_text(h.interp.graphicstate.ncolor), c.color) << c.content;
        EXPECT_EQ(color_text(h.interp.graphicstate.scolor), "Gray(0)") << c.content;
        EXPECT_EQ(h.interp.graphicstate.ncs.name, "Pattern");
    }
    Harness s;
    s.interp.graphicstate.scs = *pattern;
    s.run("/P2 SCN");
    EXPECT_EQ(color_text(s.interp.graphicstate.scolor), "PatternColored(P2)");
}

TEST(InterpreterState, TextState) {
    // One interpreter serves the whole test, and each run builds on the state left by the one
    // before. Reordering or removing a run changes what later expectations mean.
    Harness h;
    h.interp.init_resources(helvetica_resources(), nullptr);
    const FontRef f1 = h.interp.res->font("F1");
    ASSERT_TRUE(f1);
    // A reference, not a copy, so it shows the live text state after every run.
    auto& ts = h.interp.textstate;

    h.run("/F1 12 Tf");
    EXPECT_EQ(ts.font, f1);
    EXPECT_EQ(ts.fontname, "F1");
    EXPECT_EQ(ts.fontsize, 12.0);
    // A name missing from the fonts keeps the font but takes the name and size.
    h.run("/F9 10 Tf");
    EXPECT_EQ(ts.font, f1);
    EXPECT_EQ(ts.fontname, "F9");
    EXPECT_EQ(ts.fontsize, 10.0);
    // A size that is not a number becomes 12, not the previous size: it was 10 just before.
    h.run("/F1 /X Tf");
    EXPECT_EQ(ts.fontname, "F1");
    EXPECT_EQ(ts.fontsize, 12.0);
    h.run("/F1 5 /F1 9 Tf");
    EXPECT_EQ(ts.fontsize, 9.0);
    // One operand is too few, so the name stays F1 instead of becoming F9.
    h.run("/F9 Tf");
    EXPECT_EQ(ts.fontname, "F1");
    // A name operand of the wrong kind is stored as an empty name; the size is still taken and the
    // font stays.
    h.run("(s) 8 Tf");
    EXPECT_EQ(ts.fontname, "");
    EXPECT_EQ(ts.fontsize, 8.0);
    EXPECT_EQ(ts.font, f1);
    h.run("/F1 (s) Tf");
    EXPECT_EQ(ts.fontsize, 12.0);

    h.run("1 Tc 2 Tw 50 Tz 14 TL 3 Ts 2 Tr");
    EXPECT_EQ(ts.charspace, 1.0);
    EXPECT_EQ(ts.wordspace, 2.0);
    EXPECT_EQ(ts.scaling, 50.0);
    // TL stores its operand negated, so that a line move can simply add the leading. TD, further
    // down, stores its y operand with the sign it has.
    EXPECT_EQ(ts.leading, -14.0);
    EXPECT_EQ(ts.rise, 3.0);
    EXPECT_EQ(ts.render, 2);
    // BT resets only the matrices.
    ts.matrix = {2, 0, 0, 2, 5, 5};
    ts.linematrix = {3, 4};
    h.run("BT");
    EXPECT_EQ(nums_text(ts.matrix), "(1,0,0,1,0,0)");
    EXPECT_EQ(nums_text(ts.linematrix), "(0,0)");
    EXPECT_EQ(ts.charspace, 1.0);
    EXPECT_EQ(ts.leading, -14.0);
    EXPECT_EQ(ts.font, f1);
    // The render mode is cut to 1, while a name given to Tc or Tz leaves the value set earlier
    // instead of writing 0.
    h.run("1.9 Tr /x Tc /x Tz");
    EXPECT_EQ(ts.render, 1);
    EXPECT_EQ(ts.charspace, 1.0);
    EXPECT_EQ(ts.scaling, 50.0);

    // Every line move sets the line matrix back to (0, 0).
    for (const char* move : {"1 1 Td", "1 1 TD", "1 0 0 1 0 0 Tm", "T*", "(x) '", "1 2 (x) \""}) {
        // The line matrix is made non-zero before each move; otherwise the first move's reset
        // would satisfy the checks of the others.
        ts.linematrix = {3, 4};
        h.run(move);
        EXPECT_EQ(nums_text(ts.linematrix), "(0,0)") << move;
    }
    h.run("1 2 (x) \"");
    EXPECT_EQ(ts.wordspace, 1.0);
    EXPECT_EQ(ts.charspace, 2.0);
    // Only the top three operands count: 8 is the word spacing, the string in the character
    // spacing's place gives 0, and 9 is no string to show. The 7 is ignored.
    h.run("7 8 (x) 9 \"");
    EXPECT_EQ(ts.wordspace, 8.0);
    EXPECT_EQ(ts.charspace, 0.0);
    h.run("3 4 '");
    EXPECT_EQ(ts.wordspace, 8.0);

    h.run("BT 0 -14 TD");
    EXPECT_EQ(ts.leading, -14.0);
    EXPECT_EQ(nums_text(ts.matrix), "(1,0,0,1,0,-14)");
    h.run("T*");
    EXPECT_EQ(nums_text(ts.matrix), "(1,0,0,1,0,-28)");
    h.run("14 TL BT T*");
    EXPECT_EQ(nums_text(ts.matrix), "(1,0,0,1,0,-14)");
    // Td and Tm are strict: too few numbers or a name in their place leaves the identity set by
    // BT.
    h.run("BT 1 Td 1 /x Td 1 2 3 4 5 Tm");
    EXPECT_EQ(nums_text(ts.matrix), "(1,0,0,1,0,0)");
}

TEST(InterpreterState, TextMatrixRounding) {
    // Td adds tx*a fused onto the rounded ty*c, then e; T* fuses leading*c onto e.
    const double a = 1.0 + std::ldexp(1.0, -30), c = 1.0 / 3.0, tx = 1.0 + std::ldexp(1.0, -29), ty = 3.0;
    Harness h;
    h.interp.textstate.matrix = {a, 0, c, 1, 0.1, 0};
    OperandStack ops;
    ops.push(parser::PSToken::real(tx));
    ops.push(parser::PSToken::real(ty));
    h.interp.do_Td(ops);
    // Exact equality is intended: a tolerance would accept the other orders of rounding that this
    // test tells apart.
    EXPECT_EQ(h.interp.textstate.matrix[4], std::fma(tx, a, ty * c) + 0.1);

    h.interp.textstate.matrix = {1, 0, c, 0.7, 0.1, 0.3};
    // Set directly, so TL's change of sign does not come in; T* then adds leading*c to e and
    // leading*d to f, each with a single rounding.
    h.interp.textstate.leading = tx;
    h.interp.do_T_star();
    EXPECT_EQ(h.interp.textstate.matrix[4], std::fma(tx, c, 0.1));
    EXPECT_EQ(h.interp.textstate.matrix[5], std::fma(tx, 0.7, 0.3));
}

TEST(InterpreterState, CountedOperandsNeedTheirCount) {
    // With too few operands nothing is popped or changed, and the stack is emptied afterwards.
    Harness h;
    // 4 5 is one short for rg and 6 7 8 one short for y. If operands survived from one operator to
    // the next, y would find its fourth among them and a curve would appear in the path.
    h.run("1 2 3 rg 4 5 rg 0 0 m 6 7 8 y S");
    EXPECT_EQ(color_text(h.interp.graphicstate.ncolor), "Rgb(1,2,3)");
    EXPECT_EQ(h.dev.joined(), "paint_path(s--: M(0,0))");
}
