// Resource loading: fonts and XObjects of a resource dictionary, read from a script-made PDF
// (tests/fixtures/make_resource_fixtures.py) and from dictionaries built here without a document;
// JBIG2 decoding parameters; font ids of the resource manager.
#include "core/interp/resources.h"

#include <gtest/gtest.h>

#include "support/pdf_values.h"
#include "support/resource_fixture.h"

#include <memory>
#include <string>

using namespace kestune;
using namespace kestune::testing;
using namespace kestune::interp;
using kestune::document::PDFDocument;

namespace {

// The page's resource dictionary (object 4 of the fixture).
PDFDict page_resources(const PDFDocument& doc) {
    auto obj = doc.getobj(4);
    EXPECT_TRUE(obj && obj->dict_if());
    return obj && obj->dict_if() ? *obj->dict_if() : PDFDict{};
}

std::string text_of(const FontRef& f, uint32_t cid) { return f->to_unichr(cid).value_or("<none>"); }

std::string bytes_of(const PDFStream& s) { return std::string(as_chars(s.rawdata.view())); }

}  // namespace

class ResourcesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        doc = open_resource_fixture();
        ASSERT_TRUE(doc);
        loaded = LoadedResources::of_copy(page_resources(*doc), doc.get());
    }
    const FontRef& font(const char* key) { return loaded->font(key); }
    const PDFStream* xobject(const char* key) { return loaded->xobject(key).get(); }
    PDFDocument::Ptr doc;
    std::shared_ptr<LoadedResources> loaded;
};

// The XObject names of the fixture's page, and the names none of its dictionaries has.
const char* const kXObjectNames[] = {"Im1", "Fm1", "JB", "JBFlate", "JBArr", "JBCycle", "NotStream", "Gone", "F1", "A"};

TEST_F(ResourcesFixture, LoadsReadableFontsAndSkipsTheRest) {
    for (const char* key : {"F1", "F2", "F3", "T0", "TT", "EC", "ND", "SS", "F1b", "EncCycle", "Direct"})
        EXPECT_TRUE(font(key)) << key;
    // A string, a missing object and a reference cycle give no font.
    for (const char* key : {"Broken", "Gone", "Cyc", "Im1"}) EXPECT_FALSE(font(key)) << key;
    EXPECT_EQ(fonts_of(*loaded, doc.get()).size(), 11u);
    // Asked again, a name gives what it gave first: the same font, or none.
    EXPECT_EQ(font("F1").get(), fonts_of(*loaded, doc.get()).at("F1").get());
    EXPECT_EQ(font("Direct").get(), fonts_of(*loaded, doc.get()).at("Direct").get());
    EXPECT_FALSE(font("Broken"));
    // The resource dictionary is kept as given.
    ASSERT_TRUE(loaded->dict().get("Font"));
    EXPECT_TRUE(loaded->dict().get("Font")->is_ref());
    EXPECT_TRUE(loaded->dict().get("ProcSet"));
}

TEST_F(ResourcesFixture, SimpleFonts) {
    struct Case {
        const char* key;
        uint32_t cid;
        const char* text;
        double width;
        const char* fontname;
    };
    const Case cases[] = {
        {"F1", 65, "B", 0.25, "Helvetica"},   // Differences [65 /B /C] over WinAnsi, Widths by reference
        {"F1", 66, "C", 0.333, "Helvetica"},
        {"F1", 0xE4, "\xC3\xA4", 0.556, "Helvetica"},  // WinAnsi adieresis; past Widths: standard-14
        {"F2", 65, "B", 0.667, "Arial"},       // same encoding object; Arial measured as Helvetica
        {"F3", 0x8A, "\xC3\xA4", 0.444, "Times-Roman"},  // MacRoman by name
        {"SS", 65, "A", 1.0, "Stringy"},      // Subtype as a string: a simple font, StandardEncoding
        {"Direct", 65, "A", 0.6, "Courier"},  // a font dictionary given directly
    };
    for (const Case& c : cases) {
        const FontRef& f = font(c.key);
        ASSERT_TRUE(f) << c.key;
        EXPECT_EQ(text_of(f, c.cid), c.text) << c.key << " " << c.cid;
        EXPECT_DOUBLE_EQ(f->char_width(c.cid), c.width) << c.key << " " << c.cid;
        EXPECT_EQ(f->fontname(), c.fontname) << c.key;
        EXPECT_TRUE(f->cid2unicode()) << c.key;
    }
}

TEST_F(ResourcesFixture, SharedEncodingObjectGivesOneTable) {
    ASSERT_TRUE(font("F1") && font("F2") && font("F1b") && font("F3"));
    EXPECT_EQ(font("F1")->cid2unicode().get(), font("F2")->cid2unicode().get());
    EXPECT_EQ(font("F1")->cid2unicode().get(), font("F1b")->cid2unicode().get());
    EXPECT_NE(font("F1")->cid2unicode().get(), font("F3")->cid2unicode().get());
    // Two names for one font object: two fonts.
    EXPECT_NE(font("F1").get(), font("F1b").get());
    // Only the encoding object 30 was filed: names and failed resolutions are not.
    EXPECT_EQ(doc->font_encoding_cache_len(), 1u);
    // An Encoding whose reference never ends stays a reference: no table.
    EXPECT_FALSE(font("EncCycle")->cid2unicode());
}

TEST_F(ResourcesFixture, CompositeFonts) {
    const FontRef& t0 = font("T0");
    ASSERT_TRUE(t0);
    EXPECT_EQ(t0->decode(as_bytes(std::string_view("\x00\x01\x00\x02\x00\x03", 6))), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(text_of(t0, 1), "H");  // the Type0's ToUnicode wins over the descendant's
    EXPECT_EQ(text_of(t0, 2), "i");
    EXPECT_DOUBLE_EQ(t0->char_width(1), 0.6);  // W by reference, resolved
    EXPECT_DOUBLE_EQ(t0->char_width(2), 0.7);
    EXPECT_DOUBLE_EQ(t0->char_width(3), 0.5);  // DW
    EXPECT_FALSE(t0->cid2unicode());
    EXPECT_EQ(t0->fontname(), "Kestune-Sans");

    // DescendantFonts by reference; the descriptor's FontFile2 gives the text of each glyph.
    const FontRef& tt = font("TT");
    ASSERT_TRUE(tt);
    EXPECT_EQ(text_of(tt, 1), "A");
    EXPECT_EQ(text_of(tt, 2), "B");
    EXPECT_EQ(tt->fontname(), "Tiny-Embedded");
    EXPECT_DOUBLE_EQ(tt->get_descent(), -0.2);

    // An embedded, compressed CMap under Encoding.
    const FontRef& ec = font("EC");
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec->decode(as_bytes(std::string_view("A B"))), (std::vector<uint32_t>{7, 100, 134}));
    EXPECT_EQ(text_of(ec, 0x41), "Q");

    // Type0 without a descendant: built from its own dictionary, still composite.
    const FontRef& nd = font("ND");
    ASSERT_TRUE(nd);
    EXPECT_FALSE(nd->cid2unicode());
    EXPECT_EQ(nd->decode(as_bytes(std::string_view("\x00\x05", 2))), (std::vector<uint32_t>{5}));
    EXPECT_EQ(nd->fontname(), "Lonely");
}

TEST_F(ResourcesFixture, XObjects) {
    for (const char* key : {"Im1", "Fm1", "JB", "JBFlate", "JBArr", "JBCycle", "JBRef"}) EXPECT_TRUE(xobject(key)) << key;
    EXPECT_FALSE(xobject("NotStream"));
    EXPECT_FALSE(xobject("Gone"));
    EXPECT_FALSE(xobject("F1"));
    EXPECT_EQ(xobject("Im1"), xobject("Im1"));  // found once

    // The streams share the document's raw bytes.
    auto im = doc->getobj_shared(20);
    ASSERT_TRUE(im && (*im)->stream_if());
    EXPECT_EQ(xobject("Im1")->rawdata.data(), (*im)->stream_if()->rawdata.data());
    EXPECT_EQ(bytes_of(*xobject("Fm1")), "0 0 m 10 10 l S");
    EXPECT_TRUE(xobject("Fm1")->get("Resources"));

    // JBIG2Globals resolved for a (lower-case) JBIG2Decode filter, and only that entry.
    const PDFObject* parms = xobject("JB")->get("DecodeParms");
    ASSERT_TRUE(parms && parms->dict_if());
    const PDFObject* globals = parms->dict_if()->get("JBIG2Globals");
    ASSERT_TRUE(globals && globals->stream_if());
    EXPECT_EQ(bytes_of(*globals->stream_if()), "jbig2-globals");
    EXPECT_TRUE(parms->dict_if()->get("Other")->is_ref());

    // Not a JBIG2 image: the reference stays.
    parms = xobject("JBFlate")->get("DecodeParms");
    ASSERT_TRUE(parms && parms->dict_if());
    EXPECT_TRUE(parms->dict_if()->get("JBIG2Globals")->is_ref());

    // An array of parameters: the null stays, the reference is followed into its dictionary.
    parms = xobject("JBArr")->get("DecodeParms");
    ASSERT_TRUE(parms && parms->array_if());
    ASSERT_EQ(parms->array_if()->size(), 2u);
    EXPECT_TRUE((*parms->array_if())[0].is_null());
    const PDFDict* second = (*parms->array_if())[1].dict_if();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->get("JBIG2Globals")->stream_if());

    // Parameters that hold themselves: the cycle is cut where it closes.
    parms = xobject("JBCycle")->get("DecodeParms");
    ASSERT_TRUE(parms && parms->array_if());
    const PDFArray& a = *parms->array_if();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].ref_if()->objid, 53u);
    ASSERT_TRUE(a[1].dict_if());
    EXPECT_TRUE(a[1].dict_if()->get("JBIG2Globals")->stream_if());
    EXPECT_EQ(a[2].ref_if()->objid, 54u);  // a reference chain that never ends

    // A Filter array given by reference, whose JBIG2Decode is a reference too.
    parms = xobject("JBRef")->get("DecodeParms");
    ASSERT_TRUE(parms && parms->array_if() && parms->array_if()->size() == 2u);
    ASSERT_TRUE((*parms->array_if())[1].dict_if());
    EXPECT_TRUE((*parms->array_if())[1].dict_if()->get("JBIG2Globals")->stream_if());
}

TEST_F(ResourcesFixture, LoadingAgain) {
    auto again = LoadedResources::of_copy(page_resources(*doc), doc.get());
    // Fonts given by reference are built once per document and resource name.
    EXPECT_EQ(again->font("F1").get(), font("F1").get());
    EXPECT_EQ(again->font("T0").get(), font("T0").get());
    // A directly given font dictionary is built again.
    EXPECT_NE(again->font("Direct").get(), font("Direct").get());

    // A form's resources naming the same font object under the same name share it.
    const PDFStream* form = xobject("Fm1");
    ASSERT_TRUE(form);
    auto in_form = LoadedResources::of_copy(*form->get("Resources")->dict_if(), doc.get());
    ASSERT_EQ(fonts_of(*in_form, doc.get()).size(), 1u);
    EXPECT_EQ(in_form->font("F1").get(), font("F1").get());
    for (const char* key : kXObjectNames) EXPECT_FALSE(in_form->xobject(key)) << key;

    // Neither Font nor XObject: no fonts, no XObjects.
    auto other = LoadedResources::of_copy(dict({{"ProcSet", PDFObject(PDFArray{name("PDF")})}}), doc.get());
    EXPECT_TRUE(fonts_of(*other, doc.get()).empty());
    EXPECT_FALSE(other->font("F1"));
    for (const char* key : kXObjectNames) EXPECT_FALSE(other->xobject(key)) << key;
    EXPECT_EQ(other->dict().size(), 1u);
    EXPECT_TRUE(LoadedResources::of_copy(PDFDict{}, doc.get())->dict().empty());
    EXPECT_TRUE(LoadedResources().dict().empty());
    EXPECT_FALSE(LoadedResources().font("F1"));
    EXPECT_FALSE(LoadedResources().xobject("Im1"));
}

TEST_F(ResourcesFixture, CategoriesOfTheWrongKind) {
    struct Case {
        const char* what;
        PDFObject font;
        size_t fonts;
    };
    const Case cases[] = {
        {"reference to the font dictionary", ref(5), 11},
        {"reference to a non-dictionary", ref(31), 0},
        {"missing object", ref(97), 0},
        {"reference cycle", ref(60), 0},
        {"name", name("Font"), 0},
        {"direct dictionary", PDFObject(dict({{"A", ref(10)}, {"B", PDFObject(int64_t{3})}})), 1},
    };
    for (const Case& c : cases) {
        auto out = LoadedResources::of_copy(dict({{"Font", c.font}, {"XObject", c.font}}), doc.get());
        EXPECT_EQ(fonts_of(*out, doc.get()).size(), c.fonts) << c.what;
        // None of these dictionaries holds a stream.
        for (const char* key : kXObjectNames) EXPECT_FALSE(out->xobject(key)) << c.what << " " << key;
    }
}

TEST(Resources, WithoutDocument) {
    PDFStream tounicode(dict({}), std::vector<uint8_t>{});
    const std::string cmap = "begincmap 1 beginbfchar <41> <0058> endbfchar endcmap";
    tounicode.rawdata = PdfBytes::copy_of(as_bytes(cmap));
    PDFDict f1 = dict({{"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}, {"ToUnicode", PDFObject(tounicode)}});
    PDFDict f2 = dict({{"Subtype", name("Type1")}, {"Widths", ref(31)}});
    PDFStream image(dict({{"Filter", name("JBIG2Decode")}, {"DecodeParms", PDFObject(dict({{"JBIG2Globals", ref(50)}}))}}),
                    std::vector<uint8_t>{1, 2, 3});
    PDFDict res = dict({{"Font", PDFObject(dict({{"F1", PDFObject(f1)}, {"F2", PDFObject(f2)}, {"F3", ref(10)}}))},
                        {"XObject", PDFObject(dict({{"Im", PDFObject(image)}, {"Ref", ref(20)}}))}});
    auto out = LoadedResources::of_copy(res, nullptr);
    ASSERT_EQ(fonts_of(*out, nullptr).size(), 2u);  // the font given by reference is skipped
    EXPECT_FALSE(out->font("F3"));
    EXPECT_EQ(out->font("F1")->to_unichr(0x41), "X");  // undecoded stream bytes as ToUnicode
    EXPECT_EQ(out->font("F2")->fontname(), "F2");  // the resource name as the fallback name
    ASSERT_TRUE(out->xobject("Im"));
    EXPECT_FALSE(out->xobject("Ref"));
    // Without a document the parameters are left alone.
    EXPECT_TRUE(out->xobject("Im")->get("DecodeParms")->dict_if()->get("JBIG2Globals")->is_ref());

    // A Font entry given by reference gives no fonts at all.
    out = LoadedResources::of_copy(dict({{"Font", ref(5)}}), nullptr);
    EXPECT_TRUE(fonts_of(*out, nullptr).empty());
    EXPECT_FALSE(out->font("F1"));
}

TEST(Resources, Jbig2FilterDetection) {
    struct Case {
        const char* what;
        std::optional<PDFObject> filter;
        bool jbig2;
    };
    const Case cases[] = {
        {"name", name("JBIG2Decode"), true},
        {"name in another case", name("jbig2DECODE"), true},
        {"array with the name", PDFObject(PDFArray{name("FlateDecode"), PDFObject(int64_t{1}), name("JBIG2Decode")}), true},
        {"array without", PDFObject(PDFArray{name("FlateDecode")}), false},
        {"other filter", name("FlateDecode"), false},
        {"string", PDFObject::string("JBIG2Decode"), false},
        {"reference", ref(56), false},
        {"missing", std::nullopt, false},
    };
    for (const Case& c : cases) {
        PDFStream s;
        if (c.filter) s.attrs.set(Name("Filter"), *c.filter);
        EXPECT_EQ(stream_has_jbig2_filter(s), c.jbig2) << c.what;
    }
    // With the document, references are followed: the Filter, the array it leads to, its elements.
    auto doc = open_resource_fixture();
    ASSERT_TRUE(doc);
    const Case followed[] = {
        {"reference to the name", ref(56), true},
        {"reference to an array holding a reference to it", ref(57), true},
        {"array holding a reference to it", PDFObject(PDFArray{name("FlateDecode"), ref(56)}), true},
        {"reference to parameters", ref(52), false},
        {"reference cycle", ref(54), false},
        {"missing object", ref(97), false},
        {"name", name("JBIG2Decode"), true},
    };
    for (const Case& c : followed) {
        PDFStream s;
        s.attrs.set(Name("Filter"), *c.filter);
        EXPECT_EQ(stream_has_jbig2_filter(s, doc.get()), c.jbig2) << c.what;
    }
}

TEST(Resources, DecodeParmsResolution) {
    auto doc = open_resource_fixture();
    ASSERT_TRUE(doc);
    // A reference to parameters, followed.
    PDFObject r = resolve_decode_parms(ref(52), *doc);
    ASSERT_TRUE(r.dict_if());
    EXPECT_TRUE(r.dict_if()->get("JBIG2Globals")->stream_if());
    // A missing object, a reference cycle and plain values stay as they are.
    EXPECT_EQ(resolve_decode_parms(ref(97), *doc).ref_if()->objid, 97u);
    EXPECT_EQ(resolve_decode_parms(ref(54), *doc).ref_if()->objid, 54u);
    EXPECT_EQ(*resolve_decode_parms(PDFObject(int64_t{5}), *doc).as_int(), 5);
    // A dictionary's nested values are not visited.
    PDFObject nested(dict({{"Inner", PDFObject(dict({{"JBIG2Globals", ref(50)}}))}}));
    PDFObject out = resolve_decode_parms(nested, *doc);
    EXPECT_TRUE(out.dict_if()->get("Inner")->dict_if()->get("JBIG2Globals")->is_ref());
    // A wide array of self references finishes.
    PDFArray wide(10000, ref(53));
    PDFObject w = resolve_decode_parms(PDFObject(std::move(wide)), *doc);
    EXPECT_EQ(w.array_if()->size(), 10000u);
}

TEST(ResourceManager, FontIds) {
    PDFResourceManager caching(true);
    std::vector<uint64_t> got;
    for (std::optional<uint64_t> id : {std::optional<uint64_t>(7), std::optional<uint64_t>(9),
                                       std::optional<uint64_t>(7), std::optional<uint64_t>(), std::optional<uint64_t>(7)})
        got.push_back(caching.get_font(id));
    EXPECT_EQ(got, (std::vector<uint64_t>{1, 2, 1, 3, 1}));

    PDFResourceManager plain = PDFResourceManager::with_caching(false);
    EXPECT_EQ(plain.get_font(7), 1u);
    EXPECT_EQ(plain.get_font(7), 2u);
    EXPECT_EQ(plain.get_font(7), 3u);

    PDFResourceManager offset(true, 100);
    EXPECT_EQ(offset.get_font(std::nullopt), 100u);
    EXPECT_EQ(offset.get_font(4), 101u);
    EXPECT_EQ(offset.get_font(4), 101u);
}
