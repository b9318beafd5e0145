// Fonts from document font dictionaries: descendant lookup, ToUnicode and FontFile2 data, the
// composite-font merge, the document's encoding and font caches (also from several threads),
// and the fonts of every page of the shared corpus built without a crash.
#include "core/interp/font_loader.h"

#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pdf_values.h"
#include "support/resource_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "core/font/encoding.h"
#include "core/interp/resources.h"
#include "support/corpus.h"
#include "support/timing.h"

using namespace kestune;
using namespace kestune::testing;
using namespace kestune::interp;
using kestune::document::PDFDocument;
using kestune::font::CodeToText;

namespace {

std::string text(const std::optional<PdfBytes>& b) { return b ? std::string(as_chars(b->view())) : "<none>"; }

// The bytes are stored as raw data without encoding them, so a Filter in attrs can describe data
// the filter does not fit.
PDFStream stream_of(std::string_view raw, PDFDict attrs = {}) {
    return PDFStream(std::move(attrs), PdfBytes::copy_of(as_bytes(raw)));
}

}  // namespace

// Separates two kinds of absence: `present` is false when the value yields no table, while a null
// `text` means a table exists but has nothing for that code.
TEST(FontEncoding, BuildFromValue) {
    struct Case {
        const char* what;
        PDFObject value;
        bool present;
        uint8_t code;
        const char* text;  // null: no text for the code
    };
    // Differences starting at 65 with B and C put "C" on 66. In the out-of-range case 300 does not
    // fit a byte, so its name is dropped and reading resumes at 65. StandardEncoding has no
    // character at 0x80, which is how the string BaseEncoding shows that it was ignored.
    const Case cases[] = {
        {"name", name("WinAnsiEncoding"), true, 0x80, "\xE2\x82\xAC"},
        {"base with differences", PDFObject(dict({{"BaseEncoding", name("WinAnsiEncoding")},
                                                  {"Differences", arr({num(65), name("B"), name("C")})}})),
         true, 66, "C"},
        {"base with differences, code 65", PDFObject(dict({{"BaseEncoding", name("WinAnsiEncoding")},
                                                           {"Differences", arr({num(65), name("B"), name("C")})}})),
         true, 65, "B"},
        {"out-of-range code skipped", PDFObject(dict({{"Differences", arr({num(300), name("A"), num(65), name("B")})}})),
         true, 65, "B"},
        {"BaseEncoding as a string: StandardEncoding",
         PDFObject(dict({{"BaseEncoding", PDFObject::string("WinAnsiEncoding")}})), true, 0x80, nullptr},
        {"empty dictionary: StandardEncoding", PDFObject(PDFDict{}), true, 0x27, "\xE2\x80\x99"},
        {"Differences not an array", PDFObject(dict({{"Differences", name("x")}})), true, 65, "A"},
        {"integer", num(3), false, 0, nullptr},
        {"reference", ref(30), false, 0, nullptr},
        {"null", PDFObject(), false, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<CodeToText> t = font::build_font_encoding(c.value);
        ASSERT_EQ(t.has_value(), c.present) << c.what;
        if (!t) continue;
        // The pointer refers into the table held by `t` and is valid only while `t` lives.
        const std::string* got = t->get(c.code);
        if (c.text) {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(*got, c.text) << c.what;
        } else {
            EXPECT_FALSE(got) << c.what;
        }
    }
}

// The document keeps encoding tables by object number so that fonts naming the same Encoding
// object can share one.
TEST(FontEncoding, DocumentCacheSharesTables) {
    auto doc = open_resource_fixture();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->font_encoding_cache_len(), 0u);
    // Nothing to build: nothing filed, and a later call may still build.
    EXPECT_FALSE(doc->get_or_build_font_encoding(30, num(1)));
    EXPECT_EQ(doc->font_encoding_cache_len(), 0u);
    auto a = doc->get_or_build_font_encoding(30, name("WinAnsiEncoding"));
    ASSERT_TRUE(a);
    // The number is the key: a second call gets the first table whatever it passes.
    auto b = doc->get_or_build_font_encoding(30, name("MacRomanEncoding"));
    EXPECT_EQ(a.get(), b.get());
    // 0x80 is the Euro in WinAnsi but not in MacRoman, so the second call did not rebuild or
    // replace the table.
    EXPECT_EQ(*a->get(0x80), "\xE2\x82\xAC");
    auto c = doc->get_or_build_font_encoding(31, name("MacRomanEncoding"));
    EXPECT_NE(a.get(), c.get());
    EXPECT_EQ(doc->font_encoding_cache_len(), 2u);
}

// Only the first element of DescendantFonts counts, and references are followed only when a
// document is given. Anything else must end in an empty result, including a reference cycle, which
// must not loop forever.
TEST(FontLoader, DescendantFontSpec) {
    auto doc = open_resource_fixture();
    ASSERT_TRUE(doc);
    PDFDict descendant = dict({{"Subtype", name("CIDFontType2")}});
    struct Case {
        const char* what;
        PDFDict spec;
        bool with_doc;
        std::optional<std::string> subtype;
    };
    // The array with a name first and a good dictionary second gives nothing: the search does not
    // move on to the second element.
    const Case cases[] = {
        {"direct array", dict({{"DescendantFonts", arr({PDFObject(descendant), name("x")})}}), false, "CIDFontType2"},
        {"array by reference", dict({{"DescendantFonts", ref(16)}}), true, "CIDFontType2"},
        {"element by reference", dict({{"DescendantFonts", arr({ref(14)})}}), true, "CIDFontType2"},
        {"element by reference, no document", dict({{"DescendantFonts", arr({ref(14)})}}), false, std::nullopt},
        {"missing", PDFDict{}, true, std::nullopt},
        {"empty array", dict({{"DescendantFonts", arr({})}}), true, std::nullopt},
        {"first element not a dictionary", dict({{"DescendantFonts", arr({name("x"), PDFObject(descendant)})}}), true,
         std::nullopt},
        {"reference to a non-array", dict({{"DescendantFonts", ref(14)}}), true, std::nullopt},
        {"reference cycle", dict({{"DescendantFonts", ref(60)}}), true, std::nullopt},
    };
    for (const Case& c : cases) {
        auto d = get_descendant_font_spec(c.spec, c.with_doc ? doc.get() : nullptr);
        // Stops the test on a mismatch, so the subtype is dereferenced below only when both sides
        // have a value.
        ASSERT_EQ(d.has_value(), c.subtype.has_value()) << c.what;
        if (d) {
            EXPECT_EQ(d->get("Subtype")->name_if()->str(), *c.subtype) << c.what;
        }
    }
}

TEST(FontLoader, StreamData) {
    auto doc = open_resource_fixture();
    ASSERT_TRUE(doc);
    // The raw and decoded bytes differ on purpose, so the answer "dec" shows which of them was
    // returned.
    PDFStream with_data = stream_of("raw");
    with_data.data = std::vector<uint8_t>{'d', 'e', 'c'};
    PDFStream filtered = stream_of("not flate", dict({{"Filter", name("FlateDecode")}}));
    struct Case {
        const char* what;
        PDFObject tounicode;
        bool with_doc;
        const char* text;
    };
    // With a document the filters run: damaged Flate data yields its partial output, here empty,
    // while an unknown filter yields no data. Without a document the same damaged stream returns
    // its raw bytes. The null text marks the one case checked by searching for "beginbfchar"
    // instead of by equality.
    const Case cases[] = {
        {"decoded with a document", ref(47), true, nullptr},
        {"reference without a document", ref(47), false, "<none>"},
        {"a stream's decoded data without a document", PDFObject(with_data), false, "dec"},
        {"raw bytes without a document, filters not applied", PDFObject(filtered), false, "not flate"},
        {"damaged Flate data: its partial output", PDFObject(filtered), true, ""},
        {"a filter that cannot be applied", PDFObject(stream_of("x", dict({{"Filter", name("NoSuchDecode")}}))), true, "<none>"},
        {"a name", name("Identity-H"), true, "<none>"},
        {"a reference to a non-stream", ref(31), true, "<none>"},
    };
    for (const Case& c : cases) {
        PDFDict spec = dict({{"ToUnicode", c.tounicode}});
        std::string got = text(extract_tounicode(spec, c.with_doc ? doc.get() : nullptr));
        if (c.text) {
            EXPECT_EQ(got, c.text) << c.what;
        } else {
            EXPECT_NE(got.find("beginbfchar"), std::string::npos) << c.what;
        }
    }

    // FontFile2 through the descriptor (by reference); other font programs are not read.
    std::ifstream in(std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/fonts/tiny.ttf", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(ttf.empty());
    EXPECT_EQ(text(extract_fontfile2(dict({{"FontDescriptor", ref(43)}}), doc.get())), ttf);
    // The descriptor is a reference, so without a document it cannot be reached.
    EXPECT_EQ(text(extract_fontfile2(dict({{"FontDescriptor", ref(43)}}), nullptr)), "<none>");
    PDFDict type1 = dict({{"FontFile", ref(44)}, {"FontFile3", ref(44)}});
    EXPECT_EQ(text(extract_fontfile2(dict({{"FontDescriptor", PDFObject(type1)}}), doc.get())), "<none>");
    EXPECT_EQ(text(extract_fontfile2(dict({{"FontDescriptor", name("x")}}), doc.get())), "<none>");
}

// A composite font is built from the Type0 dictionary and its descendant together. Entries present
// in both are taken from the Type0, and the descendant fills in what it lacks.
TEST(FontLoader, CompositeMerge) {
    // The two maps send code 1 to different letters, "A" outside and "B" inside, so the text tells
    // which one was used.
    const std::string outer_map = "begincmap 1 beginbfchar <0001> <0041> endbfchar endcmap";
    const std::string inner_map = "begincmap 1 beginbfchar <0001> <0042> endbfchar endcmap";
    PDFDict inner = dict({{"Subtype", name("CIDFontType2")}, {"Encoding", name("Identity-H")},
                          {"ToUnicode", PDFObject(stream_of(inner_map))}});
    // The Type0's Encoding wins: the font writes vertically.
    PDFDict type0 = dict({{"Subtype", name("Type0")}, {"Encoding", name("Identity-V")},
                          {"DescendantFonts", arr({PDFObject(inner)})}});
    // A null document is enough because no entry here is a reference. The descendant says
    // Identity-H, so vertical writing can only come from the Type0.
    FontRef f = build_font(type0, "R", nullptr);
    EXPECT_TRUE(f->is_vertical());
    EXPECT_EQ(f->to_unichr(1), "B");  // the descendant's ToUnicode when the Type0 has none
    EXPECT_EQ(f->fontname(), "R");
    EXPECT_FALSE(f->cid2unicode());

    // The same dictionary now has its own ToUnicode, and the rebuilt font reads "A" although the
    // descendant still carries its map.
    type0.set(Name("ToUnicode"), PDFObject(stream_of(outer_map)));
    f = build_font(type0, "R", nullptr);
    EXPECT_EQ(f->to_unichr(1), "A");

    // A simple font: the Encoding dictionary is read by the font itself, no shared table.
    PDFDict simple = dict({{"Subtype", name("Type1")},
                           {"Encoding", PDFObject(dict({{"Differences", arr({num(65), name("Z")})}}))}});
    f = build_font(simple, "S", nullptr);
    EXPECT_EQ(f->to_unichr(65), "Z");
}

// load_font has to resolve FontMatrix, FontBBox and Widths before the font is built, because
// PDFCIDFont treats a matrix that is still a reference as unusable and scales by 0.001.
TEST(FontLoader, Type3MatrixAndBoxGivenByReference) {
    auto doc = open_built_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
        {3, "<< /Type /Font /Subtype /Type3 /FontMatrix 4 0 R /FontBBox 5 0 R /FirstChar 97 /Widths 6 0 R >>"},
        {4, "[1 0 0 -1 0 0]"},
        {5, "[0 -70 60 20]"},
        {6, "[42]"},
        // The same entries on a Type1 font stay unread.
        {7, "<< /Type /Font /Subtype /Type1 /FontMatrix 4 0 R /FirstChar 97 /Widths 6 0 R >>"},
    });
    ASSERT_TRUE(doc);
    FontRef t3 = load_font(ref(3), "T3", doc.get());
    ASSERT_TRUE(t3);
    EXPECT_TRUE(t3->is_type3());
    // With the unit matrix 42 units stay 42. The box from -70 to 20, flipped by -1, gives a
    // descent of -20 and a height of 90.
    EXPECT_EQ(t3->char_width(97), 42.0);
    EXPECT_EQ(t3->get_descent(), -20.0);
    EXPECT_EQ(t3->get_height(), 90.0);
    FontRef t1 = load_font(ref(7), "T1", doc.get());
    ASSERT_TRUE(t1);
    // The Type1 font shares the Widths array but keeps the thousandth: 42 * 0.001 = 0.042.
    EXPECT_EQ(t1->char_width(97), 0.042);
    EXPECT_EQ(t1->get_height(), 1.0);
}

TEST(FontLoader, CacheKeysAndThreads) {
    auto doc = open_resource_fixture();
    ASSERT_TRUE(doc);
    FontRef a = load_font(ref(10), "F1", doc.get());
    ASSERT_TRUE(a);
    EXPECT_EQ(load_font(ref(10), "F1", doc.get()).get(), a.get());
    // Fonts are cached by object number and resource name together, so another name gives another
    // font object. The encoding table behind them is still the same one.
    FontRef other_name = load_font(ref(10), "G", doc.get());
    EXPECT_NE(other_name.get(), a.get());
    EXPECT_EQ(other_name->cid2unicode().get(), a->cid2unicode().get());
    // Not a font dictionary: nothing built, nothing filed.
    EXPECT_FALSE(load_font(ref(31), "X", doc.get()));
    EXPECT_FALSE(doc->cached_font(31, "X"));
    // Without a document the reference cannot be resolved, so no font comes back.
    EXPECT_FALSE(load_font(ref(10), "F1", nullptr));

    // Pages of one document loading the same resources at once on fresh documents: every
    // thread gets complete fonts with the same answers.
    auto fresh = open_resource_fixture();
    ASSERT_TRUE(fresh);
    auto res = fresh->getobj(4);
    ASSERT_TRUE(res && res->dict_if());
    // A copy that the threads only read.
    const PDFDict resources = *res->dict_if();
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed as long as the vector does not grow.
    std::vector<std::map<std::string, FontRef>> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop variable changes while the threads run;
        // everything else is shared by reference.
        threads.emplace_back([&, i] {
            // The first round can meet empty caches and race to fill them, and later rounds mostly
            // repeat the lookups. Each round replaces the slot, so the checks below see the last
            // one.
            for (int round = 0; round < 20; ++round) {
                auto loaded = LoadedResources::of_copy(resources, fresh.get());
                results[i] = fonts_of(*loaded, fresh.get());
            }
        });
    }
    // All threads must finish before the results are read or go out of scope.
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        // Asserted before the lookups, since at() throws for a missing name.
        ASSERT_EQ(r.size(), 11u);
        EXPECT_EQ(r.at("F1")->to_unichr(65), "B");
        EXPECT_EQ(r.at("T0")->to_unichr(1), "H");
        // Threads that miss together may each build the table: equal tables, maybe not one object.
        EXPECT_EQ(*r.at("F1")->cid2unicode(), *r.at("F2")->cid2unicode());
    }
    // Even if several threads built the table, one entry remains filed for the shared encoding
    // object.
    EXPECT_EQ(fresh->font_encoding_cache_len(), 1u);
}

// The resources of every page of the corpus load without a crash (the fonts of forms load as the
// interpreter runs them: corpus_interp_test).
TEST(FontLoader, CorpusFontsLoad) {
    namespace fs = std::filesystem;
    const fs::path corpus = kestune::testing::find_corpus();
    if (!kestune::testing::corpus_present(corpus)) GTEST_SKIP() << kestune::testing::corpus_missing(corpus);
    size_t fonts = 0, resource_dicts = 0;
    for (const auto& [path, rel, password] : kestune::testing::corpus_entries(corpus)) {
        auto doc = PDFDocument::open_file(path.string(), password);
        // Files that do not open are passed over, as are pages that cannot be read; this test is
        // about fonts, not about parsing.
        if (!doc) continue;
        // Measures this thread's CPU time, so other load on the machine does not count against the
        // limit. The clock starts after opening, so the 30 seconds cover the document's pages and
        // fonts.
        const double t0 = kestune::testing::thread_cpu_seconds();
        for (size_t i = 0; i < (*doc)->page_index().len(); ++i) {
            auto page = (*doc)->get_page_cached(i);
            if (!page) continue;
            auto loaded = LoadedResources::of_copy((*page)->resources, doc->get());
            fonts += fonts_of(*loaded, doc->get()).size();
            ++resource_dicts;
        }
        EXPECT_LT(kestune::testing::thread_cpu_seconds() - t0, 30.0) << rel;
    }
    std::printf("corpus: %zu fonts, %zu resource dictionaries\n", fonts, resource_dicts);
    // Without these two checks the test would also pass if no document opened or no page had a
    // font.
    EXPECT_GT(fonts, 0u);
    EXPECT_GT(resource_dicts, 0u);
}
