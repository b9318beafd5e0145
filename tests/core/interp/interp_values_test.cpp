// Interpreter values: the pop operations of the operand stack, and the conversions of content
// tokens and PDF objects into marked-content property values (references, cycles, bounds).
#include "core/document/document.h"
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
using parser::KeywordKind;
using parser::PSToken;

namespace {

PSToken I(int64_t v) { return PSToken::integer(v); }
PSToken R(double v) { return PSToken::real(v); }
PSToken N(const char* n) { return PSToken::literal(n); }
PSToken S(const char* s) { return PSToken::string(s); }

// The tokens are pushed in list order, so the last one listed is the top of the stack and the
// first to be popped. Each case below has to be read from right to left.
OperandStack stack_of(std::vector<PSToken> tokens) {
    OperandStack ops;
    for (auto& t : tokens) ops.push(std::move(t));
    return ops;
}

// Prints the stack from bottom to top, so the text lists tokens in the order `stack_of` took them.
// This lets a test check what a failed pop left behind, not just how many tokens remain.
std::string stack_text(const OperandStack& ops) {
    std::string s;
    for (const auto& t : ops.tokens()) s += (s.empty() ? "" : " ") + t.debug_text();
    return s;
}

// A conversion that gives no value prints as "none", which keeps it apart from one that succeeds
// with an empty dictionary, "Dict{}".
std::string value_text(const std::optional<PDFStackValue>& v) { return v ? v->debug_text() : "none"; }

}  // namespace

TEST(OperandStack, PopNumberAndInt) {
    auto ops = stack_of({S("s"), N("x"), R(-2.9), R(2.9), I(4294967297), I(-7)});
    EXPECT_EQ(ops.pop_number(), -7.0);
    // An integer token wraps to its low 32 bits: 4294967297 is 2^32 + 1, so 1 is left. Reals
    // behave differently and are clamped, as the table below shows.
    EXPECT_EQ(ops.pop_int(), 1);
    // Reals are cut toward zero, not rounded or floored: 2.9 gives 2 and, on the next line, -2.9
    // gives -2.
    EXPECT_EQ(ops.pop_int(), 2);
    EXPECT_EQ(ops.pop_int(), -2);
    EXPECT_EQ(ops.pop_int(), std::nullopt);  // the name is removed all the same
    EXPECT_EQ(ops.pop_number(), std::nullopt);
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(ops.pop_number(), std::nullopt);
    EXPECT_EQ(ops.pop_int(), std::nullopt);

    struct IntCase {
        double in;
        int32_t out;
    };
    // Reals beyond the 32-bit range, infinity included, stop at the nearest limit, and NaN gives
    // 0. A plain cast of such doubles to `int32_t` would be undefined behaviour in C++.
    for (const IntCase& c : std::vector<IntCase>{
             {1e12, std::numeric_limits<int32_t>::max()},
             {-1e12, std::numeric_limits<int32_t>::min()},
             {std::nan(""), 0},
             {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
             {-0.5, 0},
         }) {
        auto o = stack_of({R(c.in)});
        EXPECT_EQ(o.pop_int(), c.out) << c.in;
    }
    // Integers far outside the double's exact range convert to the nearest double.
    auto big = stack_of({I(std::numeric_limits<int64_t>::max())});
    // The largest int64 is 2^63 - 1, which a double cannot hold, so it rounds up to 2^63.
    EXPECT_EQ(big.pop_number(), 9223372036854775808.0);
    auto nan = stack_of({R(std::nan(""))});
    // NaN passes through `pop_number` unchanged, whereas `pop_int` turns it into 0. It is unequal
    // even to itself, so the test needs `isnan` in place of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*nan.pop_number()));
}

TEST(OperandStack, PopStringAndName) {
    auto ops = stack_of({S("a"), I(1), PSToken::keyword(parser::Keyword::from_bytes(std::string_view("\xff\xfe"))),
                         PSToken::keyword(parser::Keyword::from_bytes(std::string_view("foo"))),
                         PSToken::keyword(KeywordKind::BT), S("str"), N("Name")});
    EXPECT_EQ(ops.pop_string(), std::nullopt);
    EXPECT_EQ(ops.pop_name(), std::nullopt);  // the string is gone
    // Both failed pops took their token, the name and then the string, so 5 of the 7 are left.
    EXPECT_EQ(ops.size(), 5u);
    // A keyword also counts as a name, whether it is a known operator such as BT or unknown bytes
    // such as foo.
    EXPECT_EQ(ops.pop_name(), kestune::Name("BT"));
    EXPECT_EQ(ops.pop_name(), kestune::Name("foo"));
    EXPECT_EQ(ops.pop_name(), std::nullopt);  // a keyword whose bytes are not UTF-8
    EXPECT_EQ(ops.pop_string(), std::nullopt);
    EXPECT_EQ(ops.pop_string(), "a");
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(ops.pop_name(), std::nullopt);
}

TEST(OperandStack, PopPointAndMatrix) {
    auto one = stack_of({I(1)});
    // With fewer than two operands the count alone decides, and nothing is popped.
    EXPECT_EQ(one.pop_point(), std::nullopt);
    EXPECT_EQ(stack_text(one), "Int(1)");

    auto name_on_top = stack_of({I(1), N("X")});
    // Popping stops at the first operand that is not a number. The name on top is consumed, but
    // the 1 below it is never reached.
    EXPECT_EQ(name_on_top.pop_point(), std::nullopt);
    EXPECT_EQ(stack_text(name_on_top), "Int(1)");

    auto name_below = stack_of({I(0), N("X"), I(2)});
    // Here the top number is taken first, then the name fails the pop. Both are gone and only the
    // 0 remains.
    EXPECT_EQ(name_below.pop_point(), std::nullopt);
    EXPECT_EQ(stack_text(name_below), "Int(0)");

    auto ok = stack_of({I(0), I(1), R(2.5)});
    // The top of the stack is y and the one below it is x, so 1 then 2.5 reads as the point (1,
    // 2.5).
    EXPECT_EQ(ok.pop_point(), (utils::Point{1.0, 2.5}));
    EXPECT_EQ(stack_text(ok), "Int(0)");

    auto bad = stack_of({I(1), I(2), I(3), N("X"), I(5), I(6)});
    // Six operands are present, so popping begins: 6, 5 and then the name, where it stops. The
    // three numbers below stay on the stack.
    EXPECT_EQ(bad.pop_matrix(), std::nullopt);
    EXPECT_EQ(stack_text(bad), "Int(1) Int(2) Int(3)");

    auto five = stack_of({I(1), I(2), I(3), I(4), I(5)});
    // Five operands are one too few for a matrix, so all five stay, as with a point that lacks an
    // operand.
    EXPECT_EQ(five.pop_matrix(), std::nullopt);
    EXPECT_EQ(five.size(), 5u);

    auto seven = stack_of({I(9), I(1), I(2), I(3), I(4), I(5), R(6.5)});
    EXPECT_EQ(seven.pop_matrix(), (utils::Matrix{1, 2, 3, 4, 5, 6.5}));
    EXPECT_EQ(stack_text(seven), "Int(9)");
}

TEST(OperandStack, PopArrays) {
    auto ops = stack_of({PSToken::array({I(3), N("x"), R(2.5), S("s")})});
    // Elements that are not numbers are skipped without failing the pop, so the result can be
    // shorter than the array.
    EXPECT_EQ(ops.pop_array(), (std::vector<double>{3.0, 2.5}));
    auto not_array = stack_of({I(3)});
    EXPECT_EQ(not_array.pop_array(), std::nullopt);
    EXPECT_TRUE(not_array.empty());

    auto seq = stack_of({PSToken::array({S("a"), I(120), N("N"), S("b"), PSToken::boolean(true),
                                         PSToken::array({I(1)}), PSToken::dict({}), PSToken::keyword(KeywordKind::Q),
                                         R(-3.5)})});
    // Starts with a stale item to show that a successful pop replaces the contents of `out` and
    // does not append to them.
    std::vector<PDFTextSeqItem> out{PDFTextSeqItem::number(99)};
    ASSERT_TRUE(seq.pop_text_seq(out));
    // Only strings and numbers survive, in their original order. The name, boolean, nested array,
    // dictionary and keyword are dropped.
    EXPECT_EQ(kestune::testing::seq_text(out), "[(a) 120 (b) -3.5]");
    EXPECT_TRUE(seq.empty());

    auto empty = stack_of({PSToken::array({})});
    ASSERT_TRUE(empty.pop_text_seq(out));
    EXPECT_TRUE(out.empty());

    auto str = stack_of({S("A")});
    out = {PDFTextSeqItem::number(1)};
    // On failure `out` keeps its old item, yet the operand is still consumed. A bare string is not
    // accepted as a sequence of one.
    EXPECT_FALSE(str.pop_text_seq(out));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(str.empty());
    EXPECT_FALSE(str.pop_text_seq(out));
}

TEST(OperandStack, ColorComponents) {
    struct Case {
        std::vector<PSToken> tokens;
        const char* color;
    };
    // The colour space follows from how many numbers are present, not how many tokens: 1 is gray,
    // 3 is RGB, 4 is CMYK, and other counts give no colour. So 1, x, 0 has two numbers and fails,
    // while 1, x, 0, 0 has three and is RGB. Values above 1 are not clamped here.
    std::vector<Case> cases;
    cases.push_back({{}, "none"});
    cases.push_back({{R(0.5)}, "Gray(0.5)"});
    cases.push_back({{I(1), N("x"), I(0)}, "none"});
    cases.push_back({{I(1), N("x"), I(0), I(0)}, "Rgb(1,0,0)"});
    cases.push_back({{I(1), I(2), I(3), I(4)}, "Cmyk(1,2,3,4)"});
    cases.push_back({{I(1), I(2), I(3), I(4), I(5)}, "none"});
    for (const auto& c : cases) {
        auto col = parse_color_components(c.tokens);
        EXPECT_EQ(col ? kestune::testing::color_text(*col) : "none", c.color);
    }
}

TEST(StackValues, FromTokens) {
    struct Case {
        PSToken token;
        const char* text;
    };
    parser::PSDict d;
    // A keyword has no property value, so its entry is left out and the dictionary around it is
    // still converted. A dictionary holding nothing else becomes empty.
    d.set("K", PSToken::keyword(KeywordKind::BT));
    parser::PSDict d2;
    d2.set("A", I(1));
    d2.set("K", PSToken::keyword(KeywordKind::BT));
    d2.set("B", PSToken::array({PSToken::keyword(KeywordKind::Q), S("s"), PSToken::boolean(false)}));
    std::vector<Case> cases;
    cases.push_back({I(-3), "Int(-3)"});
    cases.push_back({R(2.5), "Real(2.5)"});
    cases.push_back({PSToken::boolean(true), "Bool(true)"});
    cases.push_back({N("Span"), "Name(Span)"});
    cases.push_back({S("x y"), "String(x y)"});
    cases.push_back({PSToken::dict(d), "Dict{}"});
    cases.push_back({PSToken::dict(d2), "Dict{A: Int(1), B: Array[String(s), Bool(false)]}"});
    for (const auto& c : cases) EXPECT_EQ(value_text(pstoken_to_stackvalue(c.token)), c.text);
    EXPECT_EQ(value_text(pstoken_to_stackvalue(PSToken::keyword(KeywordKind::BT))), "none");

    // Nesting past the content parser's depth is cut there.
    PSToken deep = I(1);
    for (size_t i = 0; i < PDFContentParser::kMaxNesting + 5; ++i) deep = PSToken::array({std::move(deep)});
    auto v = pstoken_to_stackvalue(deep);
    ASSERT_TRUE(v);
    size_t arrays = 0;
    // Walks down through the first elements, counting each array before stepping into it. It ends
    // at an empty array or at a value that is not an array.
    for (const PDFStackValue* p = &*v; p && p->array_if(); ++arrays) {
        p = p->array_if()->empty() ? nullptr : &p->array_if()->front();
    }
    EXPECT_EQ(arrays, PDFContentParser::kMaxNesting);
}

TEST(StackValues, FromObjectsWithoutDocument) {
    PDFDict d;
    d.set("I", PDFObject(3));
    d.set("N", PDFObject());
    d.set("R", PDFObject(PDFObjRef{5, 0}));
    d.set("A", PDFObject(PDFArray{PDFObject(1.5), PDFObject(), PDFObject::name("n"), PDFObject(true)}));
    PDFStream stream;
    stream.rawdata = PdfBytes::copy_of(as_bytes(std::string_view("x")));
    d.set("S", PDFObject(std::move(stream)));
    d.set("T", PDFObject::string("t"));
    // Null, the stream and the reference, which cannot be resolved without a document, vanish from
    // the dictionary, and null vanishes from the array too. The remaining entries keep the order
    // they were set in.
    EXPECT_EQ(value_text(pdfobject_to_stackvalue(PDFObject(d), nullptr)),
              "Dict{I: Int(3), A: Array[Real(1.5), Name(n), Bool(true)], T: String(t)}");
    EXPECT_EQ(value_text(pdfobject_to_stackvalue(PDFObject(PDFObjRef{5, 0}), nullptr)), "none");
    EXPECT_EQ(value_text(pdfobject_to_stackvalue(PDFObject(), nullptr)), "none");
}

TEST(StackValues, FromObjectsThroughDocument) {
    auto doc = open_built_pdf({
        {1, "<< /Type /Catalog >>"},
        {2, "<< /MCID 5 /Alt (alt) /Sub 3 0 R /Missing 99 0 R >>"},
        {3, "[1 4 0 R]"},
        {4, "/Deep"},
        // A dictionary that reaches itself through a reference, and a two-object cycle.
        {5, "<< /A 1 /Self 5 0 R /Arr [5 0 R 2] >>"},
        {6, "<< /Next 7 0 R >>"},
        {7, "<< /Back 6 0 R /V 1 >>"},
    });
    ASSERT_TRUE(doc);
    // References are followed at every level: Sub leads to object 3, whose second element leads to
    // the name in object 4. Missing points to an object that does not exist, so its entry is
    // dropped.
    EXPECT_EQ(value_text(pdfobject_to_stackvalue(PDFObject(PDFObjRef{2, 0}), doc.get())),
              "Dict{MCID: Int(5), Alt: String(alt), Sub: Array[Int(1), Name(Deep)]}");
    // Object 5 is still being expanded when Self and Arr refer back to it, so those two references
    // are dropped and only the 2 remains in the array.
    EXPECT_EQ(value_text(pdfobject_to_stackvalue(PDFObject(PDFObjRef{5, 0}), doc.get())),
              "Dict{A: Int(1), Arr: Array[Int(2)]}");
    // The guard spans several objects: 6 opens 7, and Back is dropped because 6 is still open,
    // which leaves V.
    EXPECT_EQ(value_text(pdfobject_to_stackvalue(PDFObject(PDFObjRef{6, 0}), doc.get())),
              "Dict{Next: Dict{V: Int(1)}}");
    // The same object twice side by side is no cycle.
    PDFArray twice{PDFObject(PDFObjRef{4, 0}), PDFObject(PDFObjRef{4, 0})};
    // Only objects still open on the current path are refused. One whose conversion has ended may
    // be expanded again, so both elements appear.
    EXPECT_EQ(value_text(pdfobject_to_stackvalue(PDFObject(twice), doc.get())), "Array[Name(Deep), Name(Deep)]");
}

TEST(StackValues, SharedSubobjectsAreBounded) {
    // Each object holds the next one twice: 2^40 values if expanded in full. The conversion stops
    // at its value budget and finishes quickly.
    std::map<uint32_t, std::string> objs{{1, "<< /Type /Catalog >>"}};
    const uint32_t levels = 40;
    // Objects 2 to 41 are the doubling arrays, and the last of them points to object 42, the plain
    // number set after the loop.
    for (uint32_t i = 2; i < 2 + levels; ++i) {
        objs[i] = "[" + std::to_string(i + 1) + " 0 R " + std::to_string(i + 1) + " 0 R]";
    }
    objs[2 + levels] = "1";
    auto doc = open_built_pdf(objs);
    ASSERT_TRUE(doc);
    auto v = pdfobject_to_stackvalue(PDFObject(PDFObjRef{2, 0}), doc.get());
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->array_if());
    // Running out of budget yields a partial value, not a failure. The test checks only that
    // something was kept, so the size of the budget can change freely.
    EXPECT_FALSE(v->array_if()->empty());
}

TEST(StackValues, PropertiesFromResources) {
    auto doc = open_built_pdf({
        {1, "<< /Type /Catalog >>"},
        {2, "<< /MC0 3 0 R /MC1 << /MCID 5 >> /MC2 7 /MC3 [1] >>"},
        {3, "<< /MCID 4 /Lang (en) >>"},
    });
    ASSERT_TRUE(doc);
    PDFDict by_ref;
    by_ref.set("Properties", PDFObject(PDFObjRef{2, 0}));
    PDFDict direct;
    PDFDict props;
    props.set("MC1", PDFObject(PDFObjRef{3, 0}));
    direct.set("Properties", PDFObject(props));
    PDFDict broken;
    broken.set("Properties", PDFObject(PDFObjRef{50, 0}));
    PDFDict not_dict;
    not_dict.set("Properties", PDFObject(3));

    struct Case {
        const PDFDict* resources;
        const char* name;
        bool with_doc;
        const char* props;
    };
    // Every failed lookup gives an empty dictionary: an entry of the wrong type, an unknown name,
    // a Properties value that is missing or not a dictionary, or a reference with no document to
    // resolve it. Callers therefore get no error to handle.
    for (const Case& c : std::vector<Case>{
             {&by_ref, "MC0", true, "Dict{MCID: Int(4), Lang: String(en)}"},
             {&by_ref, "MC1", true, "Dict{MCID: Int(5)}"},
             {&by_ref, "MC2", true, "Dict{}"},
             {&by_ref, "MC3", true, "Dict{}"},
             {&by_ref, "MC9", true, "Dict{}"},
             {&by_ref, "MC0", false, "Dict{}"},
             {&direct, "MC1", true, "Dict{MCID: Int(4), Lang: String(en)}"},
             {&direct, "MC1", false, "Dict{}"},
             {&broken, "MC0", true, "Dict{}"},
             {&not_dict, "MC0", true, "Dict{}"},
         }) {
        EXPECT_EQ(PDFStackValue(properties_dict(*c.resources, c.name, c.with_doc ? doc.get() : nullptr)).debug_text(),
                  c.props)
            << c.name;
    }

    // Through BDC: a name operand is looked up in the resources in force.
    kestune::testing::Harness h;
    // No page is processed here, so the document is set by hand. Both Properties and MC0 are
    // references and need it to be resolved.
    h.interp.doc = doc.get();
    h.interp.init_resources(by_ref, doc.get());
    // The unlisted name MC9 still opens its tag, with empty properties, so the nesting of marked
    // content does not depend on the lookup succeeding.
    EXPECT_EQ(h.run("/Span /MC0 BDC /Span /MC9 BDC"),
              "begin_tag(Span Dict{MCID: Int(4), Lang: String(en)}) | begin_tag(Span Dict{})");
}
