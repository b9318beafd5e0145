// Opening documents from the fixture PDFs (every cross-reference form, damaged files, object
// streams), object fetch, the object cache and the cycle and depth bounds.
#include "core/document/document.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include "support/pdf_builder.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::document;

namespace {

std::string fixture_path(const std::string& name) {
    return std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/document/" + name;
}

std::vector<uint8_t> read_fixture(const std::string& name) {
    std::ifstream f(fixture_path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

Result<PDFDocument::Ptr> open_fixture(const std::string& name, bool fallback = true, size_t cache = 1024) {
    std::vector<uint8_t> bytes = read_fixture(name);
    return PDFDocument::new_with_cache_and_fallback(ByteView(bytes), "", cache, fallback);
}

PDFDocument::Ptr must_open(const std::string& name, bool fallback = true, size_t cache = 1024) {
    auto r = open_fixture(name, fallback, cache);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message());
    return r ? *r : nullptr;
}

std::string string_of(const PDFDocument& doc, uint32_t objid) {
    auto r = doc.getobj_shared(objid);
    if (!r) return "error: " + r.error().message();
    if (auto s = (*r)->as_string()) return std::string(*s);
    return std::string("kind: ") + (*r)->type_name();
}

std::string stream_data(const PDFDocument& doc, uint32_t objid) {
    auto r = doc.getobj_shared(objid);
    if (!r) return "error: " + r.error().message();
    const PDFStream* s = (*r)->stream_if();
    if (!s) return "not a stream";
    return std::string(as_chars(s->rawdata.view()));
}

std::string catalog_type(const PDFDocument& doc) {
    const PDFObject* t = doc.catalog().get("Type");
    return t && t->is_name() ? std::string(*t->as_name()) : std::string("(none)");
}

bool is_dict_object(const PDFDocument& doc, uint32_t objid) {
    auto r = doc.getobj_shared(objid);
    return r && (*r)->is_dict();
}

using kestune::testing::build_pdf;

}  // namespace

TEST(OpenDocument, ClassicTable) {
    auto doc = must_open("classic.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->xrefs().size(), 1u);
    EXPECT_FALSE(doc->xrefs()[0].is_fallback);
    EXPECT_EQ(catalog_type(*doc), "Catalog");
    ASSERT_EQ(doc->info().size(), 1u);
    EXPECT_EQ(*doc->info()[0].get("Title")->as_string(), "plain");
    EXPECT_TRUE(doc->is_printable() && doc->is_modifiable() && doc->is_extractable());
    EXPECT_EQ(doc->get_objids().size(), 18u);
}

TEST(OpenDocument, StreamDelimiting) {
    auto doc = must_open("classic.pdf");
    ASSERT_TRUE(doc);
    struct Case {
        uint32_t objid;
        std::string data;
    } cases[] = {
        {4, "hello"},                  // direct Length
        {5, "indirect length"},        // Length 6 0 R
        {7, "too long"},               // Length beyond the file: cut at endstream
        {8, "zero length"},            // Length 0: cut at endstream
        {9, "self length"},            // Length refers to the stream itself: the cycle guard
        {13, "neg length "},           // negative Length: cut at endstream, less the line end only
        {14, "abc"},                   // "stream" followed directly by the data
    };
    for (const auto& c : cases) EXPECT_EQ(stream_data(*doc, c.objid), c.data) << c.objid;
    // Stream objects of an unencrypted document carry no object number.
    auto s = doc->getobj_shared(4);
    ASSERT_TRUE(s);
    EXPECT_FALSE((*s)->stream_if()->objid.has_value());
    EXPECT_TRUE((*doc->getobj_shared(15))->is_dict());
}

TEST(OpenDocument, ReferenceResolution) {
    auto doc = must_open("classic.pdf");
    ASSERT_TRUE(doc);
    // 10 -> 11 -> 10: a cycle of reference-only objects.
    auto r = doc->resolve_internal_shared(PDFObject(PDFObjRef{10, 0}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "PDF syntax error: circular reference detected for obj 10");
    // 16 -> 17 -> 18 = 42; the generation of the reference plays no part.
    auto chain = doc->resolve_internal(PDFObject(PDFObjRef{16, 7}));
    ASSERT_TRUE(chain);
    EXPECT_EQ(*chain->as_int(), 42);
    // A non-reference is handed back as it is.
    EXPECT_EQ(*(*doc->resolve_shared(PDFObject(int64_t{3})))->as_int(), 3);
    // An array holding a reference to itself is fine: elements are not resolved.
    EXPECT_TRUE((*doc->getobj_shared(12))->is_array());

    struct Missing {
        uint32_t objid;
        std::string message;
    } missing[] = {{0, "PDF object not found: 0"}, {99, "PDF object not found: 99"}};
    for (const auto& m : missing) {
        auto e = doc->getobj(m.objid);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message(), m.message);
    }
}

TEST(OpenDocument, XRefStreamAndObjectStreams) {
    auto doc = must_open("xref_stream.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->xrefs().size(), 1u);
    const XRef& x = doc->xrefs()[0];
    // The trailer is the stream dictionary without its stream keys.
    for (const char* gone : {"Length", "Filter", "DecodeParms", "W", "Index"}) EXPECT_FALSE(x.trailer.contains(gone));
    for (const char* kept : {"Type", "Size", "Root"}) EXPECT_TRUE(x.trailer.contains(kept));
    ASSERT_TRUE(x.offsets.contains(3));
    EXPECT_TRUE(x.offsets.at(3).in_stream);
    EXPECT_EQ(x.offsets.at(3).stream_objid, std::optional<uint32_t>(4));
    EXPECT_EQ(x.offsets.at(3).offset, 2u);
    EXPECT_EQ(catalog_type(*doc), "Catalog");
    EXPECT_EQ(string_of(*doc, 3), "in object stream");
    EXPECT_EQ(string_of(*doc, 9), "plain object");
    // Object 7 is in no section: found through the index of all object streams.
    EXPECT_EQ(string_of(*doc, 7), "found by the index");
    EXPECT_TRUE((*doc->getobj_shared(8))->is_array());
    // An index beyond the stream's N.
    auto bad = doc->parse_object_from_stream(4, 3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "PDF syntax error: index 3 >= N 3");
    auto not_stream = doc->parse_object_from_stream(9, 0);
    ASSERT_FALSE(not_stream);
    EXPECT_EQ(not_stream.error().message(), "type error: expected stream, got string");
}

TEST(OpenDocument, HybridTableWinsOverItsStream) {
    auto doc = must_open("hybrid.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->xrefs().size(), 2u);
    EXPECT_TRUE(doc->xrefs()[0].offsets.contains(4));
    EXPECT_FALSE(doc->xrefs()[0].offsets.at(4).in_stream);
    EXPECT_TRUE(doc->xrefs()[1].offsets.at(4).in_stream);
    EXPECT_EQ(string_of(*doc, 4), "from the table");
    EXPECT_EQ(string_of(*doc, 6), "only in the stream");
    EXPECT_EQ(doc->get_xref_objids(), (std::vector<std::vector<uint32_t>>{{1, 2, 3, 4}, {4, 5, 6, 7}}));
}

TEST(OpenDocument, PrevChainAndLoop) {
    auto doc = must_open("incremental.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->xrefs().size(), 2u);
    EXPECT_EQ(string_of(*doc, 4), "new four");
    ASSERT_EQ(doc->info().size(), 2u);  // newest first
    EXPECT_EQ(*doc->info()[0].get("Title")->as_string(), "second");
    EXPECT_EQ(*doc->info()[1].get("Title")->as_string(), "first");

    auto loop = must_open("prev_loop.pdf");
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->xrefs().size(), 2u);  // each section once
    EXPECT_EQ(string_of(*loop, 4), "new four");
}

TEST(OpenDocument, DamagedFilesThroughTheScan) {
    struct Case {
        const char* file;
        size_t sections;
        bool last_is_fallback;
    } cases[] = {
        {"bad_startxref.pdf", 1, true},
        {"no_startxref.pdf", 1, true},
        {"startxref_tab.pdf", 1, true},
        {"short_table.pdf", 1, true},
        {"free_head_repair.pdf", 1, false},
        {"xrefstm_truncated.pdf", 1, false},
        {"xrefstm_w020.pdf", 1, false},
        {"xrefstm_huge_index.pdf", 1, false},
    };
    for (const auto& c : cases) {
        auto doc = must_open(c.file);
        ASSERT_TRUE(doc) << c.file;
        EXPECT_EQ(doc->xrefs().size(), c.sections) << c.file;
        EXPECT_EQ(doc->xrefs().back().is_fallback, c.last_is_fallback) << c.file;
        EXPECT_EQ(catalog_type(*doc), "Catalog") << c.file;
        EXPECT_TRUE(is_dict_object(*doc, 3)) << c.file;
    }
    // A negative W fails the xref stream; the scan finds the objects and, with no "trailer"
    // keyword in the file, the catalog by its /Type.
    auto neg = must_open("xrefstm_w_negative.pdf");
    ASSERT_TRUE(neg);
    EXPECT_TRUE(neg->xrefs()[0].is_fallback);
    EXPECT_EQ(catalog_type(*neg), "Catalog");
    EXPECT_TRUE(is_dict_object(*neg, 1));
    // The scan keeps the last definition of a number.
    EXPECT_EQ(string_of(*must_open("bad_startxref.pdf"), 4), "second copy");
    // The repaired subsection starts at 0, so the first entry in use is object 1.
    EXPECT_EQ(must_open("free_head_repair.pdf")->xrefs()[0].offsets.size(), 3u);
    // Data cut inside the last entry: the entries before it stay.
    EXPECT_EQ(must_open("xrefstm_truncated.pdf")->xrefs()[0].offsets.size(), 3u);
}

TEST(OpenDocument, FailuresAndTheirMessages) {
    const std::string no_root = "PDF syntax error: No /Root object! - Is this really a PDF?";
    struct Case {
        const char* file;
        bool fallback;
        std::string message;  // empty: opens
        bool has_catalog = false;
    } cases[] = {
        {"empty.pdf", true, "no valid xref table found"},
        {"empty.pdf", false, no_root},
        {"garbage.pdf", true, "no valid xref table found"},
        {"no_trailer.pdf", true, "", true},  // the scan finds the /Type /Catalog dictionary
        {"no_trailer.pdf", false, no_root},
        {"bad_startxref.pdf", false, no_root},
        // The chain loads but leads to no catalog: the scanned offsets rescue the file.
        {"xrefstm_index_empty.pdf", true, "", true},
        {"xrefstm_index_odd.pdf", true, "", true},
        {"xrefstm_w_zero.pdf", true, "", true},
        {"wrong_offsets.pdf", true, "", true},
        {"wrong_offsets.pdf", false, no_root},
        {"leading_junk.pdf", true, "", true},
        {"leading_junk.pdf", false, no_root},
        {"xref_stream_broken_startxref.pdf", true, "", true},
    };
    for (const auto& c : cases) {
        auto r = open_fixture(c.file, c.fallback);
        if (c.message.empty()) {
            ASSERT_TRUE(r) << c.file << ": " << r.error().message();
            EXPECT_EQ((*r)->catalog().empty(), !c.has_catalog) << c.file;
            if (c.has_catalog) {
                EXPECT_EQ(*(*r)->catalog().get("Type")->as_name(), "Catalog") << c.file;
            }
        } else {
            ASSERT_FALSE(r) << c.file;
            EXPECT_EQ(r.error().message(), c.message) << c.file << " fallback " << c.fallback;
        }
    }
}

TEST(OpenDocument, RecoveredFilesResolveThroughScannedOffsets) {
    // Junk before the header shifts startxref too: the chain is lost and the scanned section read.
    // Wrong offsets in a chain that loads miss their objects: each is read at the header of its
    // number nearest the offset, which the scan of the file finds, and the chain's sections stand.
    for (const auto& [file, scanned] : {std::pair{"leading_junk.pdf", true}, std::pair{"wrong_offsets.pdf", false}}) {
        auto doc = must_open(file);
        EXPECT_EQ(doc->xrefs().front().is_fallback, scanned) << file;
        auto pages = doc->resolve_shared(*doc->catalog().get("Pages"));
        ASSERT_TRUE(pages) << file << ": " << pages.error().message();
        EXPECT_EQ(*(*pages)->dict_if()->get("Type")->as_name(), "Pages") << file;
    }
    EXPECT_EQ(must_open("leading_junk.pdf")->info().size(), 1u);
}

// The first page's content stream, as stored.
std::string first_page_content(const PDFDocument& doc) {
    if (doc.page_index().len() == 0) return "(no page)";
    auto page = doc.getobj_shared(doc.page_index().get(0)->objid);
    if (!page || !(*page)->dict_if()) return "(no page dict)";
    const PDFObject* contents = (*page)->dict_if()->get("Contents");
    auto stream = contents ? doc.resolve_shared(*contents) : Result<SharedObject>(fail(PdfError::key_error("Contents")));
    if (!stream || !(*stream)->stream_if()) return "(no contents)";
    return std::string(as_chars((*stream)->stream_if()->rawdata.view()));
}

TEST(OpenDocument, ChainWithoutPagesIsReadThroughTheScan) {
    struct Case {
        const char* file;
        size_t sections;        // the scanned section first
        std::string content;    // of the one page
    } cases[] = {
        // A Prev loop cut the chain to its newest section, which lists no page tree node.
        {"recover_prev_loop.pdf", 2, "BT /F1 24 Tf 72 720 Td (second version) Tj ET"},
        // The Root the table names is the page: the scanned offsets lead to the real catalog.
        {"recover_root_remapped.pdf", 2, "BT /F1 24 Tf 72 720 Td (Potato) Tj ET"},
        // No startxref in reach and no trailer keyword: the cross-reference stream's dictionary
        // names the catalog, which sits in an object stream like the whole page tree.
        {"recover_xref_stream.pdf", 1, "BT /F1 24 Tf 72 720 Td (Potato) Tj ET"},
    };
    for (const auto& c : cases) {
        auto doc = must_open(c.file);
        ASSERT_TRUE(doc) << c.file;
        ASSERT_EQ(doc->xrefs().size(), c.sections) << c.file;
        EXPECT_TRUE(doc->xrefs().front().is_fallback) << c.file;
        EXPECT_EQ(catalog_type(*doc), "Catalog") << c.file;
        EXPECT_EQ(doc->page_index().len(), 1u) << c.file;
        EXPECT_EQ(first_page_content(*doc), c.content) << c.file;
        EXPECT_TRUE(doc->check_pages_readable()) << c.file;
        // Without the fallback the chain's reading is all there is: no scanned section, and no
        // page with that content.
        auto plain = open_fixture(c.file, false);
        if (plain) {
            for (const XRef& x : (*plain)->xrefs()) EXPECT_FALSE(x.is_fallback) << c.file;
            EXPECT_NE(first_page_content(**plain), c.content) << c.file;
        }
    }
    EXPECT_EQ(*must_open("recover_xref_stream.pdf")->xrefs()[0].trailer.get("Root")->ref_if(), (PDFObjRef{2, 0}));
}

TEST(OpenDocument, ChainReadingStandsWhenTheScanFindsNoBetter) {
    // A whole file whose catalog has no page tree: the scan is tried and given up, the chain's
    // single section stays, and the page found by its type is the page of the document.
    auto doc = kestune::testing::open_built_pdf({{1, "<< /Type /Catalog >>"}, {2, "<< /Type /Page /MediaBox [0 0 10 10] >>"}});
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->xrefs().size(), 1u);
    EXPECT_FALSE(doc->xrefs()[0].is_fallback);
    EXPECT_EQ(doc->page_index().len(), 1u);
    // An empty page tree is an empty document, not a damaged one: nothing is scanned.
    auto empty = must_open("classic.pdf");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->xrefs().size(), 1u);
    EXPECT_TRUE(empty->check_pages_readable());
}

TEST(OpenDocument, DamagedFileWithoutPagesIsReported) {
    // It opens (its objects can be read), but extraction is told no page can be had.
    auto doc = must_open("damaged_no_page.pdf");
    ASSERT_TRUE(doc);
    EXPECT_EQ(catalog_type(*doc), "Catalog");
    EXPECT_EQ(doc->page_index().len(), 0u);
    auto r = doc->check_pages_readable();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "PDF syntax error: no page found in the damaged file");
    // A scanned file whose page tree declares no page is a whole, empty document.
    auto no_trailer = must_open("no_trailer.pdf");
    ASSERT_TRUE(no_trailer);
    EXPECT_TRUE(no_trailer->xrefs()[0].is_fallback);
    EXPECT_TRUE(no_trailer->check_pages_readable());
    // Objects without any catalog: the open succeeds, extraction reports the missing root.
    std::string text = "%PDF-1.4\n1 0 obj\n<< /Title (x) >>\nendobj\n";
    auto bare = PDFDocument::open(as_bytes(text));
    ASSERT_TRUE(bare) << bare.error().message();
    auto missing = (*bare)->check_pages_readable();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "PDF syntax error: No /Root object! - Is this really a PDF?");
}

TEST(OpenDocument, FromAFileAndASharedBuffer) {
    auto doc = PDFDocument::new_from_mmap_with_cache_and_fallback(fixture_path("classic.pdf"), "", 16, true);
    ASSERT_TRUE(doc);
    PdfBytes data;
    {
        auto s = (*doc)->getobj_shared(4);
        ASSERT_TRUE(s);
        data = (*s)->stream_if()->rawdata;
    }
    doc->reset();  // the file's bytes outlive the document while a slice holds them
    EXPECT_EQ(as_chars(data.view()), "hello");

    auto empty = PDFDocument::new_from_mmap_with_cache_and_fallback(fixture_path("empty.pdf"), "", 16, true);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), ErrorKind::NoValidXRef);
    auto missing = PDFDocument::open_file(fixture_path("does-not-exist.pdf"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);

    PdfBytes shared = PdfBytes::from_vector(read_fixture("classic.pdf"));
    auto doc2 = PDFDocument::new_from_bytes_with_cache_and_fallback(shared, "", 0, true);
    ASSERT_TRUE(doc2);
    auto s = (*doc2)->getobj_shared(4);
    ASSERT_TRUE(s);
    EXPECT_GE((*s)->stream_if()->rawdata.data(), shared.data());  // a slice, not a copy
    EXPECT_LT((*s)->stream_if()->rawdata.data(), shared.data() + shared.size());
}

TEST(ObjectCacheUse, CapacityAndOrder) {
    auto off = must_open("classic.pdf", true, 0);
    ASSERT_TRUE(off);
    auto a = off->getobj_shared(4), b = off->getobj_shared(4);
    EXPECT_NE(a->get(), b->get());  // parsed twice
    EXPECT_EQ(off->cache_len(), 0u);

    auto two = must_open("classic.pdf", true, 2);
    ASSERT_TRUE(two);
    for (uint32_t id : {4u, 15u, 4u, 6u}) ASSERT_TRUE(two->getobj_shared(id));
    EXPECT_EQ(two->cache_keys(), (std::vector<uint32_t>{4, 6}));
    auto c = two->getobj_shared(4), d = two->getobj_shared(4);
    EXPECT_EQ(c->get(), d->get());  // shared from the cache
}

TEST(ObjectFetch, NestingDepthIsBounded) {
    // Stream i has its Length in stream i+1: fetching stream 1 nests one fetch per stream.
    std::map<uint32_t, std::string> objs;
    objs[1] = "<< /Type /Catalog >>";
    const uint32_t n = 3000;
    for (uint32_t i = 2; i < n; ++i) {
        objs[i] = "<< /Length " + std::to_string(i + 1) + " 0 R >>\nstream\ndata\nendstream";
    }
    objs[n] = "4";
    auto bytes = build_pdf(objs);
    auto doc = PDFDocument::new_with_cache_and_fallback(ByteView(bytes), "", 0, false);
    ASSERT_TRUE(doc);
    auto s = (*doc)->getobj_shared(2);
    ASSERT_TRUE(s);  // the deepest Length fails, that stream is cut at endstream
    EXPECT_EQ(as_chars((*s)->stream_if()->rawdata.view()), "data");
    EXPECT_EQ(FetchGuard::depth(), 0u);

    // A long chain of reference-only objects ends with an error, not a hang.
    std::map<uint32_t, std::string> refs;
    refs[1] = "<< /Type /Catalog >>";
    for (uint32_t i = 2; i < 6000; ++i) refs[i] = std::to_string(i + 1) + " 0 R";
    refs[6000] = "1";
    auto rbytes = build_pdf(refs);
    auto rdoc = PDFDocument::new_with_cache_and_fallback(ByteView(rbytes), "", 1024, false);
    ASSERT_TRUE(rdoc);
    auto chain = (*rdoc)->resolve_internal(PDFObject(PDFObjRef{2, 0}));
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().kind(), ErrorKind::SyntaxError);
    EXPECT_TRUE((*rdoc)->resolve_internal(PDFObject(PDFObjRef{5000, 0})));
}

TEST(ObjectFetch, TwoDocumentsOnOneThread) {
    // While object 5 of one document is being fetched, object 5 of another one can be fetched.
    auto a = must_open("classic.pdf");
    auto b = must_open("classic.pdf");
    ASSERT_TRUE(a && b);
    auto ga = FetchGuard::enter(a->serial(), 5);
    ASSERT_TRUE(ga);
    EXPECT_EQ(stream_data(*b, 5), "indirect length");
    auto again = a->getobj_shared(5);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "PDF syntax error: circular reference detected for obj 5");
}

// Without a usable Length a stream's data end at the first endstream after them that ends the
// object, less the line end before it, whatever endstreams come earlier in the file; none gives
// the data to the end of the file.
TEST(ObjectParse, StreamDataEndAtTheNextEndstream) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc \r\nendstream", "abc "},
        {"endstream", ""},
        {"  \nendstream endstream", "  \nendstream "},  // the first is followed by another keyword
        {"abc\tendstream", "abc\t"},
        {"x endstream\nendobj", "x "},
        {"no end here", "no end here"},
        {"ab\nendstrea", "ab\nendstrea"},
        {"", ""},
    };
    for (const auto& [body, data] : cases) {
        const std::string head = "%PDF-1.4 endstream\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n<< /Root 1 0 R >>\n";
        const std::string text = head + "2 0 obj << /Length 1000 >>\nstream\n" + body;
        auto doc = PDFDocument::open(as_bytes(text));
        ASSERT_TRUE(doc) << body;
        auto obj = (*doc)->parse_object_at(head.size());
        ASSERT_TRUE(obj) << body;
        ASSERT_TRUE(obj->stream_if()) << body;
        EXPECT_EQ(as_chars(obj->stream_if()->rawdata.view()), data) << body;
    }
}

TEST(ObjectParse, HeaderErrors) {
    auto doc = must_open("classic.pdf");
    ASSERT_TRUE(doc);
    const auto& x = doc->xrefs()[0];
    size_t off4 = x.offsets.at(4).offset;
    size_t entry = as_chars(doc->data().view()).find("0000000000 65535 f");
    struct Case {
        size_t offset;
        std::string message;
    } cases[] = {
        {doc->data().size(), "PDF syntax error: object offset " + std::to_string(doc->data().size()) +
                                 " exceeds file size " + std::to_string(doc->data().size())},
        {off4 - 1, "PDF syntax error: expected number"},
        {entry, "PDF syntax error: expected 'obj' at offset " + std::to_string(entry) + ", got \"f \\n0000000\""},
    };
    for (const auto& c : cases) {
        auto r = doc->parse_object_at(c.offset);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // "obj" directly followed by another letter is accepted.
    std::string text = "%PDF\n1 0 obj << /Type /Catalog >>\n2 0 objtrue\ntrailer\n<< /Root 1 0 R >>\n";
    auto odd = PDFDocument::open(as_bytes(text));
    ASSERT_TRUE(odd);
    EXPECT_FALSE((*odd)->xrefs()[0].offsets.contains(2));  // the scan wants a word boundary
    auto hi = (*odd)->parse_object_at(text.find("2 0 objtrue"));
    ASSERT_TRUE(hi);
    EXPECT_TRUE(*hi->as_bool());
}

namespace {

// Two revisions: object 2 is "(old)" in the first and "(new)" in the update, whose table gives it
// the offset `new_at(update)` (the update's text, from its header of object 2 on, and where that
// header is in the file) and object 4 the offset `four_at`.
std::string two_revisions(const std::function<size_t(size_t header)>& new_at, size_t four_at = 0) {
    std::string text = "%PDF-1.4\n";
    const size_t one = text.size();
    text += "1 0 obj << /Type /Catalog /Pages 5 0 R >> endobj\n";
    const size_t old_two = text.size();
    text += "2 0 obj (old) endobj\n";
    const size_t first_table = text.size();
    char line[64];
    text += "xref\n0 3\n0000000000 65535 f \n";
    std::snprintf(line, sizeof line, "%010zu 00000 n \n%010zu 00000 n \n", one, old_two);
    text += line;
    text += "trailer << /Size 3 /Root 1 0 R >>\n";
    const size_t new_two = text.size();
    text += "2 0 obj (new) endobj\n3 0 obj (three) endobj\n";
    const size_t table = text.size();
    text += "xref\n0 1\n0000000000 65535 f \n2 1\n";
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", new_at(new_two));
    text += line;
    if (four_at) {
        std::snprintf(line, sizeof line, "4 1\n%010zu 00000 n \n", four_at);
        text += line;
    }
    std::snprintf(line, sizeof line, "trailer << /Size 5 /Root 1 0 R /Prev %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                  first_table, table);
    text += line;
    return text;
}

}  // namespace

TEST(ObjectFetch, OffsetsThatMissTheirObjects) {
    // An offset where no header of the object's number stands gives the object the section means,
    // the header of that number nearest the offset, before an older section's.
    const std::string sound = two_revisions([](size_t at) { return at; });
    const size_t three = sound.find("3 0 obj");
    struct Case {
        const char* what;
        std::function<size_t(size_t)> new_at;
        bool scan;
        std::string want;
    } cases[] = {
        {"right", [](size_t at) { return at; }, true, "new"},
        {"7 bytes past the header", [](size_t at) { return at + 7; }, true, "new"},
        {"on the line end before it", [](size_t at) { return at - 1; }, true, "new"},
        {"at another object's header", [&](size_t) { return three; }, true, "new"},
        {"past the end of the file", [](size_t) { return size_t{999999}; }, true, "new"},
        {"7 bytes off, the file not to be scanned: the older section's", [](size_t at) { return at + 7; }, false,
         "old"},
    };
    for (const Case& c : cases) {
        const std::string text = two_revisions(c.new_at);
        auto doc = PDFDocument::new_with_cache_and_fallback(as_bytes(text), "", 1024, c.scan);
        ASSERT_TRUE(doc) << c.what;
        EXPECT_FALSE((*doc)->xrefs().front().is_fallback) << c.what;
        EXPECT_EQ(string_of(**doc, 2), c.want) << c.what;
        EXPECT_EQ(string_of(**doc, 3), "error: PDF object not found: 3") << c.what;  // listed nowhere
    }
    // An entry at another object's header, for a number no header has, is no object.
    auto doc = PDFDocument::open(as_bytes(two_revisions([](size_t at) { return at; }, three)));
    ASSERT_TRUE(doc);
    EXPECT_EQ(string_of(**doc, 4), "error: PDF object not found: 4");
}

namespace {

// A damaged file as fuzzing leaves them: the catalog's Pages name object 4, an array left open
// whose direct streams hold the headers of `count` more such arrays (objects 100 on), the last
// but one damaged ("=<>>stream"), so that every array read from its header runs on to the damage
// and fails there; page 3 stands alone. With `table`, a table lists every object `shift` bytes
// past its header.
std::string open_arrays_of_direct_streams(size_t count, bool table, size_t shift = 5) {
    std::string text = "%PDF-1.4\n";
    std::vector<std::pair<uint32_t, size_t>> offsets;
    auto header = [&](uint32_t num, const char* after) {
        offsets.emplace_back(num, text.size());
        text += std::to_string(num) + " 0 obj" + after;
    };
    header(1, " << /Type /Catalog /Pages 4 0 R >> endobj\n");
    header(3, " << /Type /Page /MediaBox [0 0 10 10] >> endobj\n");
    header(4, "\n[<<>>stream\n");
    for (size_t i = 0; i < count; ++i) {
        header(static_cast<uint32_t>(100 + i), " [<<>>stream\n");
        text += i + 2 == count ? "endstream =<>>stream\n" : "endstream <<>>stream\n";
    }
    text += "endstream ]\nendobj\n";
    if (!table) return text + "trailer << /Root 1 0 R >>\n%%EOF\n";
    const size_t at = text.size();
    char line[64];
    text += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [num, offset] : offsets) {
        std::snprintf(line, sizeof line, "%u 1\n%010zu 00000 n \n", num, offset + shift);
        text += line;
    }
    std::snprintf(line, sizeof line, "trailer << /Size %zu /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", 100 + count, at);
    return text + line;
}

}  // namespace

TEST(ObjectFetch, ObjectsFoundByTheScanEndAtTheNextHeader) {
    // An object found by a scan, through the scan's own section or through an offset that misses,
    // is read up to the next header that scan found, and one a table lists up to the next header
    // the table gives: each of these arrays fails there, instead of being read on through every
    // later one up to the damage. The open and the page index read every object of the file (the
    // page tree is unusable), so that reading each to the damage would not finish.
    const size_t count = 100'000;
    for (const auto& [table, shift] : {std::pair{false, 0}, {true, 5}, {true, 0}}) {
        SCOPED_TRACE(shift);
        const std::string text = open_arrays_of_direct_streams(count, table, shift);
        auto doc = PDFDocument::open(as_bytes(text));
        ASSERT_TRUE(doc) << table;
        EXPECT_EQ((*doc)->xrefs().front().is_fallback, !table) << table;
        EXPECT_EQ((*doc)->get_objids().size(), count + 3) << table;
        const PageIndex& pages = (*doc)->page_index();
        ASSERT_EQ(pages.len(), 1u) << table;
        EXPECT_EQ(pages.get(0)->objid, 3u) << table;
        for (const uint32_t objid : {4u, 100u, static_cast<uint32_t>(100 + count / 2)}) {
            EXPECT_EQ(string_of(**doc, objid), "error: PDF object not found: " + std::to_string(objid)) << table;
        }
        // The last ends at the file's `]`: "[<<>>stream\nendstream ]".
        EXPECT_EQ(string_of(**doc, static_cast<uint32_t>(100 + count - 1)), "kind: array") << table;
    }
}
