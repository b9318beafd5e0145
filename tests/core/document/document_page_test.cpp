// Pages: building a page from its dictionary with inherited attributes, boxes, rotation, user
// unit, resources and content streams; the page-tree walk and the object scan on deep, cyclic
// and broken trees; the page iterator; page access by index; the page cache.
#include "core/document/page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/document/document.h"
#include "core/document/page_index.h"
#include "support/fixtures.h"
#include "support/pdf_builder.h"

using namespace kestune;
using namespace kestune::document;
using kestune::testing::build_pdf;
using kestune::testing::must_open_bytes;
using kestune::testing::read_fixture;

namespace {

// The fixture name doubles as the label given to must_open_bytes. Callers check the returned
// pointer with ASSERT_TRUE before they dereference it.
PDFDocument::Ptr open_pages_fixture(const std::string& name) {
    return must_open_bytes(read_fixture("pages", name), name);
}

std::vector<uint32_t> index_objids(const PDFDocument& doc) {
    std::vector<uint32_t> out;
    for (const PageRef& r : doc.page_index().pages) out.push_back(r.objid);
    return out;
}

// next() has two layers: an empty outer value ends the walk, while a value holding an error is a
// page that could not be built. Such a page is reported and left out, so the list also comes out
// shorter than the expected one.
std::vector<uint32_t> iterator_objids(const PDFDocument& doc) {
    std::vector<uint32_t> out;
    PageIterator it = PDFPage::create_pages(doc);
    while (auto page = it.next()) {
        EXPECT_TRUE(*page) << page->error().message();
        if (*page) out.push_back((*page)->pageid);
    }
    return out;
}

// A page that cannot be built is recorded as a failure and replaced by a default PDFPage, so the
// calling test goes on and its later checks run against that empty page.
PDFPage page_at(const PDFDocument& doc, size_t index) {
    auto r = PDFPage::get_page_by_index(doc, index);
    EXPECT_TRUE(r) << index << ": " << (r ? "" : r.error().message());
    return r ? std::move(*r) : PDFPage{};
}

// Reads the streams through page.attrs, since a built page leaves its contents member empty. Gives
// one string per stream, in order. An error counts as a test failure here, so cases that expect
// one call parse_contents directly.
std::vector<std::string> contents_text(const PDFDocument& doc, const PDFPage& page) {
    std::vector<std::string> out;
    auto r = PDFPage::parse_contents(page.attrs, doc);
    EXPECT_TRUE(r) << r.error().message();
    if (r) {
        for (const PdfBytes& b : *r) out.emplace_back(as_chars(b.view()));
    }
    return out;
}

// Accepts a null pointer, so the result of a dictionary lookup can be passed straight in. A
// missing entry and one of another type both read as "(none)".
std::string name_of(const PDFObject* v) { return v && v->is_name() ? std::string(*v->as_name()) : "(none)"; }

// A one-page document whose page dictionary is `page_body` under a Pages node stating `node_attrs`.
PDFDocument::Ptr one_page(const std::string& page_body, const std::string& node_attrs = "") {
    // Objects 4 and 5 are not part of the page tree: 4 is a box array and 5 a reference to it,
    // which lets tests try one and two steps of reference. Any other number above 5, such as 77,
    // does not exist.
    return must_open_bytes(build_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + node_attrs + " >>"},
                                      {3, page_body},
                                      {4, "[0 0 50 60]"},
                                      {5, "4 0 R"}}),
                           page_body);
}

}  // namespace

TEST(PageBuild, InheritedAttributes) {
    auto doc = open_pages_fixture("inherit.pdf");
    ASSERT_TRUE(doc);
    // The indices used below are positions in this list, not object numbers: page_at(3) is object
    // 11 and page_at(7) is object 15.
    EXPECT_EQ(index_objids(*doc), (std::vector<uint32_t>{4, 5, 6, 11, 12, 13, 14, 15}));

    // Everything from the tree: the nearest node wins (the inner node's Resources, CropBox and
    // Rotate over the root's and the catalog's), and attrs hold the inherited entries.
    PDFPage p0 = page_at(*doc, 0);
    EXPECT_EQ(p0.pageid, 4u);
    EXPECT_EQ(p0.mediabox, (PageBox{0, 0, 595, 842}));
    EXPECT_EQ(p0.cropbox, (PageBox{10, 10, 500, 800}));
    EXPECT_FALSE(p0.bleedbox || p0.trimbox || p0.artbox);
    // The inherited value is -90, and 270 is the same angle after one added turn. Only the rotate
    // member is converted; attrs still hold -90.
    EXPECT_EQ(p0.rotate, 270);
    EXPECT_EQ(p0.user_unit, 1.0);
    EXPECT_FALSE(p0.annots);
    EXPECT_FALSE(p0.label);
    ASSERT_TRUE(p0.attrs.get("MediaBox") && p0.attrs.get("CropBox") && p0.attrs.get("Rotate"));
    EXPECT_EQ(*p0.attrs.get("Rotate")->as_int(), -90);
    ASSERT_TRUE(p0.attrs.get("Resources") && p0.attrs.get("Resources")->is_dict());
    ASSERT_TRUE(p0.resources.get("Font"));
    EXPECT_TRUE(p0.resources.get("Font")->dict_if()->get("F2"));
    // Building a page does not load its streams. The text on the next line comes from a separate
    // parse_contents call that starts from the Contents entry in attrs.
    EXPECT_TRUE(p0.contents.empty());
    EXPECT_EQ(contents_text(*doc, p0), (std::vector<std::string>{"BT /F1 12 Tf 72 720 Td (first) Tj ET"}));

    // Own entries win; boxes keep their written order; unusable boxes fall back or are absent.
    PDFPage p1 = page_at(*doc, 1);
    // The corners stay inverted, as building a page does not sort them. Code that takes width as
    // x1 - x0 would get -612 here.
    EXPECT_EQ(p1.mediabox, (PageBox{612, 792, 0, 0}));
    EXPECT_EQ(p1.cropbox, p1.mediabox);
    // The CropBox entry has three numbers, so cropbox takes the media box instead, but the
    // unusable entry itself remains in attrs.
    EXPECT_EQ(p1.attrs.get("CropBox")->array_if()->size(), 3u);
    EXPECT_EQ(p1.bleedbox, (PageBox{1, 2, 3, 4}));
    EXPECT_EQ(p1.trimbox, (PageBox{5, 6, 7.5, 8}));
    EXPECT_FALSE(p1.artbox);
    EXPECT_EQ(p1.rotate, 90);
    EXPECT_EQ(p1.user_unit, 2.0);
    ASSERT_TRUE(p1.annots && p1.annots->is_array());
    // The Annots array is handed over with its items unresolved, so a user of annots has to follow
    // each reference.
    EXPECT_TRUE((*p1.annots->array_if())[0].is_ref());
    // Null and non-stream items of the Contents array are skipped.
    EXPECT_EQ(contents_text(*doc, p1), (std::vector<std::string>{"q 1 0 0 1 0 0 cm", "Q"}));

    // An own MediaBox of three numbers: the inherited box serves, attrs keep the page's entry.
    PDFPage p2 = page_at(*doc, 2);
    EXPECT_EQ(p2.mediabox, (PageBox{0, 0, 595, 842}));
    EXPECT_EQ(p2.attrs.get("MediaBox")->array_if()->size(), 3u);
    EXPECT_EQ(p2.rotate, 0);  // Rotate 90.0 is no integer
    EXPECT_EQ(p2.user_unit, 1.0);
    EXPECT_TRUE(p2.resources.get("XObject"));  // a reference, resolved
    EXPECT_TRUE(contents_text(*doc, p2).empty());

    PDFPage p3 = page_at(*doc, 3);
    EXPECT_EQ(p3.mediabox, (PageBox{0, 0, 200, 300}));  // a reference to an array
    EXPECT_EQ(p3.cropbox, p3.mediabox);
    EXPECT_EQ(p3.rotate, -90);  // -450: the remainder keeps the dividend's sign
    EXPECT_EQ(p3.user_unit, 0.5);
    // attrs keep the reference as written, while the resources member holds the dictionary it
    // leads to. Code that wants fonts or images should therefore read resources, not attrs.
    EXPECT_TRUE(p3.attrs.get("Resources")->is_ref());
    EXPECT_TRUE(p3.resources.get("ProcSet"));

    PDFPage p4 = page_at(*doc, 4);
    EXPECT_EQ(p4.mediabox, (PageBox{0, 0, 595, 842}));  // a reference inside the box is unusable
    // Each box is judged separately: the unusable MediaBox falls back to the inherited one without
    // affecting a usable CropBox.
    EXPECT_EQ(p4.cropbox, (PageBox{0, 0, 200, 300}));
    EXPECT_EQ(p4.rotate, 180);  // from the catalog

    PDFPage p5 = page_at(*doc, 5);
    EXPECT_TRUE(p5.resources.empty());
    EXPECT_EQ(p5.rotate, 0);
    EXPECT_TRUE(contents_text(*doc, p5).empty());  // Contents resolves to null

    PDFPage p6 = page_at(*doc, 6);
    // A rotation that is no multiple of 90 is kept, not rounded. The page also builds although one
    // of its content streams cannot be fetched, because that shows only when the contents are
    // parsed.
    EXPECT_EQ(p6.rotate, 45);
    auto c6 = PDFPage::parse_contents(p6.attrs, *doc);
    ASSERT_FALSE(c6);  // a stream item that cannot be fetched fails the whole call
    EXPECT_EQ(c6.error().kind(), ErrorKind::ObjectNotFound);

    EXPECT_TRUE(contents_text(*doc, page_at(*doc, 7)).empty());  // Contents is a name
}

TEST(PageBuild, NoUsableMediaBoxGivesLetter) {
    auto doc = open_pages_fixture("no_usable_box.pdf");
    ASSERT_TRUE(doc);
    EXPECT_EQ(page_at(*doc, 0).mediabox, kDefaultMediaBox);
    EXPECT_EQ(page_at(*doc, 0).cropbox, kDefaultMediaBox);
    // The list of media boxes must apply the same default as a page built singly, or layout and
    // page access would disagree about the size.
    auto boxes = doc->page_mediaboxes();
    ASSERT_TRUE(boxes);
    EXPECT_EQ(*boxes, (std::vector<PageBox>{kDefaultMediaBox}));

    // from_attrs of an empty dictionary without any tree.
    auto empty = PDFPage::from_attrs(9, PDFDict{}, std::nullopt, *doc);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->mediabox, kDefaultMediaBox);
    EXPECT_EQ(empty->pageid, 9u);
}

// An array is a box only with exactly four numbers written directly in it. A reference may stand
// for the whole array but not for one of its items, and a boolean is not taken as a number.
TEST(PageBuild, ParseBoxObj) {
    auto doc = one_page("<< /Type /Page >>");
    ASSERT_TRUE(doc);
    struct Case {
        PDFObject value;
        std::optional<PageBox> want;
    };
    auto arr = [](std::vector<PDFObject> v) { return PDFObject(PDFArray(std::move(v))); };
    const Case cases[] = {
        {arr({0, 0, 612.0, 792}), PageBox{0, 0, 612, 792}},
        {arr({612, 792, 0, 0}), PageBox{612, 792, 0, 0}},
        {arr({-1.5, 2, 3, 4}), PageBox{-1.5, 2, 3, 4}},
        {arr({0, 0, 612, 792, 1}), std::nullopt},
        {arr({0, 0, 612}), std::nullopt},
        {arr({0, 0, PDFObject(PDFObjRef{4, 0}), 1}), std::nullopt},
        {arr({0, 0, PDFObject::name("W"), 1}), std::nullopt},
        {arr({0, 0, true, 1}), std::nullopt},
        {PDFObject(PDFObjRef{4, 0}), PageBox{0, 0, 50, 60}},
        {PDFObject(PDFObjRef{5, 0}), PageBox{0, 0, 50, 60}},  // a chain of references
        {PDFObject(PDFObjRef{77, 0}), std::nullopt},            // no such object
        {PDFObject::name("Letter"), std::nullopt},
        {PDFObject(), std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // An unusable box has to come back as nullopt and not as the default box: the caller needs
        // the difference to fall back to an inherited box or to the media box.
        EXPECT_EQ(PDFPage::parse_box_obj(cases[i].value, *doc), cases[i].want) << "case " << i;
    }
}

// The expected values are those of adding one turn and taking the remainder by 360, where C++
// keeps the dividend's sign. -90 becomes 270, but -450 becomes -90 and -361 becomes -1, so rotate
// may be negative and users must not assume 0 to 359.
TEST(PageBuild, RotateAndUserUnit) {
    auto doc = one_page("<< /Type /Page >>");
    ASSERT_TRUE(doc);
    struct Case {
        PDFObject rotate;
        int64_t want;
    };
    // The last rows are at the ends of the range. The largest int64 gives 7 and the smallest gives
    // -8. Adding 360 to the largest value, or to that value less 100, would overflow, so the sum
    // cannot be formed directly there.
    const Case cases[] = {
        {0, 0},     {90, 90},     {-90, 270},   {360, 0},    {45, 45},     {450, 90},
        {-450, -90}, {-360, 0},   {-361, -1},   {-720, 0},   {719, 359},   {90.0, 0},
        {PDFObject::name("R90"), 0},
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() % 360},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() % 360},
        {std::numeric_limits<int64_t>::max() - 100, (std::numeric_limits<int64_t>::max() - 100) % 360},
    };
    for (const Case& c : cases) {
        // A new dictionary is needed in each round because from_attrs takes it by move.
        PDFDict attrs;
        attrs.set(Name("MediaBox"), PDFObject(PDFArray{0, 0, 1, 1}));
        attrs.set(Name("Rotate"), c.rotate);
        auto page = PDFPage::from_attrs(1, std::move(attrs), std::nullopt, *doc);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->rotate, c.want) << c.rotate.type_name();
    }
    struct UnitCase {
        PDFObject unit;
        double want;
    };
    // Integers and reals both serve as a unit. A name, or a reference to an array, gives the
    // default of 1.0.
    const UnitCase units[] = {{2, 2.0}, {0.75, 0.75}, {PDFObject::name("U"), 1.0}, {PDFObject(PDFObjRef{4, 0}), 1.0}};
    for (const UnitCase& u : units) {
        PDFDict attrs;
        attrs.set(Name("UserUnit"), u.unit);
        EXPECT_EQ(PDFPage::from_attrs(1, std::move(attrs), "x", *doc)->user_unit, u.want);
    }
}

// Unlike the rotation of a newly built page, the result here always lies from 0 to 359 in these
// cases, also when the page starts with a negative angle: -90 with -90 added is -180, which
// becomes 180.
TEST(PageBuild, WithExtraRotation) {
    struct Case {
        int64_t rotate, extra, want;
    };
    // The extreme rows need the extra angle reduced before the sum. The smallest int64 leaves -8,
    // or 352 as a positive angle, and 90 + 352 = 442 gives 82. The largest leaves 7 and gives 97,
    // whereas adding it to 90 unreduced would overflow.
    const Case cases[] = {
        {270, 180, 90}, {270, -90, 180}, {270, 720, 270}, {0, 0, 0}, {-90, 0, 270}, {-90, -90, 180},
        {90, std::numeric_limits<int64_t>::min(), (90 + (std::numeric_limits<int64_t>::min() % 360 + 360)) % 360},
        {90, std::numeric_limits<int64_t>::max(), (90 + std::numeric_limits<int64_t>::max() % 360) % 360},
    };
    PDFPage page;
    // Label and media box are set to values other than the defaults, so the checks in the loop can
    // tell a kept field from a reset one.
    page.label = "iv";
    page.mediabox = PageBox{1, 2, 3, 4};
    for (const Case& c : cases) {
        page.rotate = c.rotate;
        PDFPage r = PDFPage::with_extra_rotation(page, c.extra);
        EXPECT_EQ(r.rotate, c.want) << c.rotate << " + " << c.extra;
        EXPECT_EQ(r.label, page.label);
        EXPECT_EQ(r.mediabox, page.mediabox);
    }
}

TEST(PageBuild, ApplyToAndResolve) {
    PDFDict root_dict;
    root_dict.set(Name("Rotate"), 90);
    root_dict.set(Name("MediaBox"), PDFObject(PDFArray{0, 0, 1, 1}));
    root_dict.set(Name("Count"), 3);  // not inheritable
    // Nodes are linked from child to parent, and a null parent marks the root. Lookups start at
    // the innermost node and go upwards, which is why the child's Rotate of 180 hides the root's
    // 90.
    auto root = InheritedNode::from_dict(root_dict, nullptr);
    PDFDict child_dict;
    child_dict.set(Name("Rotate"), 180);
    auto child = InheritedNode::from_dict(child_dict, root);

    EXPECT_EQ(*InheritedNode::resolve_rotate(child.get())->as_int(), 180);
    EXPECT_TRUE(InheritedNode::resolve_mediabox(child.get())->is_array());
    // An attribute stated by no node gives a null pointer, and so does a lookup that starts from
    // no node at all. Callers must test the result before using it.
    EXPECT_EQ(InheritedNode::resolve_cropbox(child.get()), nullptr);
    EXPECT_EQ(InheritedNode::resolve_resources(nullptr), nullptr);

    PDFDict page;
    page.set(Name("Type"), PDFObject::name("Page"));
    page.set(Name("MediaBox"), PDFObject::name("own"));
    // Only missing keys are filled in. The page's MediaBox is a name and of no use as a box, yet
    // it stays, since presence and not usability decides here.
    InheritedNode::apply_to(child.get(), page);
    EXPECT_EQ(name_of(page.get("MediaBox")), "own");
    EXPECT_EQ(*page.get("Rotate")->as_int(), 180);
    EXPECT_FALSE(page.contains("Count"));
    EXPECT_FALSE(page.contains("CropBox"));
    EXPECT_FALSE(page.contains("Resources"));
    // The three entries are Type, the page's own MediaBox and the inherited Rotate. Attributes
    // that no node states are not added as nulls.
    EXPECT_EQ(page.size(), 3u);
}

// A Contents entry that is present but of the wrong kind gives an empty list, while a reference to
// an object that does not exist is an error. One such item fails the whole call, even when an
// earlier stream could be read.
TEST(PageContents, Forms) {
    struct Case {
        std::string contents;
        std::vector<std::string> want;  // empty with `fails` set: the call fails
        bool fails = false;
    };
    const Case cases[] = {
        {"", {}},
        {"/Contents null", {}},
        {"/Contents 7 0 R", {"AB"}},
        {"/Contents [7 0 R 8 0 R]", {"AB", "CD"}},
        {"/Contents [null 7 0 R (s) 9 0 R 8 0 R]", {"AB", "CD"}},
        {"/Contents 10 0 R", {"AB", "CD"}},  // an array given by reference
        {"/Contents 11 0 R", {}},            // a reference to null
        {"/Contents [7 0 R 12 0 R]", {}, true},
        {"/Contents 12 0 R", {}, true},
        {"/Contents 13 0 R", {"hello"}},  // Flate (ASCIIHex here) decoded
        {"/Contents 9 0 R", {}},          // a dictionary
    };
    // Object 3, the page, is put in for each case by the loop. Number 12 is never defined, so
    // references to it fail, unlike those to object 11, which exists and is null.
    std::map<uint32_t, std::string> objs = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {7, "<< /Length 2 >>\nstream\nAB\nendstream"},
        {8, "<< /Length 2 >>\nstream\nCD\nendstream"},
        {9, "<< /Not /AStream >>"},
        {10, "[7 0 R 8 0 R]"},
        {11, "null"},
        {13, "<< /Length 11 /Filter /ASCIIHexDecode >>\nstream\n68656c6c6f>\nendstream"},
    };
    for (const Case& c : cases) {
        objs[3] = "<< /Type /Page " + c.contents + " >>";
        auto doc = must_open_bytes(build_pdf(objs), c.contents);
        ASSERT_TRUE(doc);
        auto r = PDFPage::parse_contents(page_at(*doc, 0).attrs, *doc);
        // Success must match the expectation before the loop skips failed calls; otherwise an
        // unexpected error would pass unnoticed at the continue.
        ASSERT_EQ(bool(r), !c.fails) << c.contents;
        if (!r) continue;
        std::vector<std::string> got;
        for (const PdfBytes& b : *r) got.emplace_back(as_chars(b.view()));
        EXPECT_EQ(got, c.want) << c.contents;
    }
}

// A page whose annotations hold streams written inside the page's Annots: the page parses, the
// streams read as their dictionaries (their data skipped), the same whether the page is read at
// its offset, out of an object stream or through the object scan.
TEST(PageBuild, StreamsInsideTheAnnotsArray) {
    for (const char* file : {"annots_direct_stream.pdf", "annots_direct_stream_objstm.pdf",
                             "annots_direct_stream_scan.pdf"}) {
        SCOPED_TRACE(file);
        auto doc = open_pages_fixture(file);
        ASSERT_TRUE(doc);
        const bool scanned = std::string_view(file).ends_with("_scan.pdf");
        // A file read through the object scan has a single cross-reference section, marked as
        // fallback. Checking this for all three files shows that each one really takes its
        // intended way of reading.
        EXPECT_EQ(doc->xrefs().size() == 1 && doc->xrefs()[0].is_fallback, scanned);
        EXPECT_EQ(index_objids(*doc), std::vector<uint32_t>{3});
        PDFPage page = page_at(*doc, 0);
        EXPECT_EQ(page.pageid, 3u);
        EXPECT_EQ(contents_text(*doc, page),
                  std::vector<std::string>{"BT /F1 18 Tf 72 700 Td (Text beside two inline appearances) Tj ET"});
        ASSERT_TRUE(page.annots);
        const PDFArray* annots = page.annots->array_if();
        ASSERT_TRUE(annots);
        ASSERT_EQ(annots->size(), 2u);
        std::vector<std::string> subtypes;
        for (const PDFObject& a : *annots) {
            const PDFDict* annot = a.dict_if();
            ASSERT_TRUE(annot);
            const PDFObject* ap = annot->get("AP");
            ASSERT_TRUE(ap && ap->dict_if());
            const PDFObject* normal = ap->dict_if()->get("N");
            ASSERT_TRUE(normal);
            const PDFDict* form = normal->dict_if();
            ASSERT_TRUE(form) << "a plain dictionary, not a stream";
            subtypes.push_back(form->get("Subtype")->name_if()->str());
        }
        EXPECT_EQ(subtypes, (std::vector<std::string>{"Form", "Form"}));
        // Length is still in the dictionary although the three bytes it counts are not kept, so
        // its presence does not mean that there is data to read.
        EXPECT_EQ(*(*annots)[0].dict_if()->get("AP")->dict_if()->get("N")->dict_if()->get("Length")->as_int(), 3);
        // This annotation comes after one that holds a stream. Reading its text correctly shows
        // that parsing resumed at the right place behind the stream data.
        EXPECT_EQ((*annots)[1].dict_if()->get("T")->as_string().value(), "after");
        // Only streams written directly inside the page are reduced to dictionaries. The page's
        // Contents is a reference and stays one, so its stream can still be fetched and decoded.
        const PDFObject* contents = page.attrs.get("Contents");
        ASSERT_TRUE(contents && contents->ref_if());
        EXPECT_EQ(contents->ref_if()->objid, 4u);
    }
}

// The index and the iterator must give the same pages in the same order for each tree, whether the
// pages come from the walk or from the object scan.
TEST(PageTree, Walks) {
    struct Case {
        const char* file;
        std::vector<uint32_t> objids;
    };
    const Case cases[] = {
        {"deep.pdf", {1002, 1003, 1004, 1005, 1006}},
        // Cycles and repeats end; an integer kid is an object number; the lower-case type of the
        // root and of a page is read; kids of other kinds are skipped.
        {"cycle.pdf", {5, 7, 4}},
        // The tree yields nothing: object scan in ascending number, exact /Type /Page only.
        {"broken_tree.pdf", {6, 7}},
        {"no_pages.pdf", {3, 4}},
        {"pages_direct.pdf", {3, 4}},
        {"inherit.pdf", {4, 5, 6, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        auto doc = open_pages_fixture(c.file);
        ASSERT_TRUE(doc) << c.file;
        EXPECT_EQ(index_objids(*doc), c.objids) << c.file;
        EXPECT_EQ(iterator_objids(*doc), c.objids) << c.file;
        EXPECT_EQ(doc->page_index().len(), c.objids.size());
        // The page count is the first invalid index. Building a page reports it as an error, while
        // the index's own get returns a null pointer.
        auto out_of_range = PDFPage::get_page_by_index(*doc, c.objids.size());
        ASSERT_FALSE(out_of_range);
        EXPECT_EQ(out_of_range.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(out_of_range.error().text(), "page index out of range");
        EXPECT_EQ(doc->page_index().get(c.objids.size()), nullptr);
    }
}

TEST(PageTree, ScannedPagesInheritNothing) {
    auto doc = open_pages_fixture("pages_direct.pdf");
    ASSERT_TRUE(doc);
    // The scan finds pages without passing through their parents, so there is no node to inherit
    // from. The boxes below can only come from the page dictionaries themselves.
    for (const PageRef& r : doc->page_index().pages) EXPECT_EQ(r.inherited, nullptr);
    auto boxes = doc->page_mediaboxes();
    ASSERT_TRUE(boxes);
    EXPECT_EQ(*boxes, (std::vector<PageBox>{{0, 0, 30, 30}, {0, 0, 40, 40}}));
}

TEST(PageTree, DeepTreeInheritsFromNearestNode) {
    auto doc = open_pages_fixture("deep.pdf");
    ASSERT_TRUE(doc);
    auto boxes = doc->page_mediaboxes();
    ASSERT_TRUE(boxes) << boxes.error().message();
    const std::vector<PageBox> want = {{0, 0, 100, 200}, {0, 0, 350, 450}, {0, 0, 600, 700}, {0, 0, 850, 950},
                                       {0, 0, 850, 950}};
    EXPECT_EQ(*boxes, want);
    PageIterator it = PDFPage::create_pages(*doc);
    for (const PageBox& b : want) {
        auto page = it.next();
        ASSERT_TRUE(page && *page);
        EXPECT_EQ((*page)->mediabox, b);
    }
    // The end is an empty outer value, not an error, and comes right after the fifth page.
    EXPECT_FALSE(it.next());
}

// The iterator and access by index are two ways to build the same page, so a change to
// inheritance, boxes or labels in one has to show up in the other.
TEST(PageTree, IteratorMatchesIndexPages) {
    for (const char* file : {"inherit.pdf", "many_pages.pdf", "cycle.pdf", "broken_tree.pdf"}) {
        auto doc = open_pages_fixture(file);
        ASSERT_TRUE(doc);
        PageIterator it = PDFPage::create_pages(*doc);
        size_t i = 0;
        while (auto page = it.next()) {
            ASSERT_TRUE(*page);
            PDFPage byindex = page_at(*doc, i);
            EXPECT_EQ((*page)->pageid, byindex.pageid) << file << " " << i;
            EXPECT_EQ((*page)->mediabox, byindex.mediabox) << file << " " << i;
            EXPECT_EQ((*page)->cropbox, byindex.cropbox) << file << " " << i;
            EXPECT_EQ((*page)->rotate, byindex.rotate) << file << " " << i;
            EXPECT_EQ((*page)->label, byindex.label) << file << " " << i;
            // Equal sizes show that both ways merged the same number of inherited entries into the
            // page dictionary.
            EXPECT_EQ((*page)->attrs.size(), byindex.attrs.size()) << file << " " << i;
            ++i;
        }
        // The loop alone would also pass if the iterator stopped early; the count rules that out.
        EXPECT_EQ(i, doc->page_index().len()) << file;
    }
}

TEST(PageTree, LabelsAndMediaboxes) {
    auto doc = open_pages_fixture("many_pages.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->page_index().len(), 70u);
    const auto& pages = doc->page_index().pages;
    // The first four pages have roman labels, then decimal numbering starts at 1. From index 4 on
    // the label is the index less 3, so index 69 reads 66.
    EXPECT_EQ(pages[0].label, "i");
    EXPECT_EQ(pages[3].label, "iv");
    EXPECT_EQ(pages[4].label, "1");
    EXPECT_EQ(pages[69].label, "66");
    EXPECT_EQ(page_at(*doc, 2).label, "iii");
    auto boxes = doc->page_mediaboxes();
    ASSERT_TRUE(boxes);
    ASSERT_EQ(boxes->size(), 70u);
    // Each page is one unit wider than the one before, so the box identifies the page. The cache
    // tests rely on this to notice a wrong page.
    for (size_t i = 0; i < 70; ++i) EXPECT_EQ((*boxes)[i], (PageBox{0, 0, double(i + 1), 100}));
}

TEST(PageCache, LeastRecentlyUsedOut) {
    auto doc = open_pages_fixture("many_pages.pdf");
    ASSERT_TRUE(doc);
    auto get = [&](size_t i) {
        auto r = doc->get_page_cached(i);
        EXPECT_TRUE(r);
        return r ? *r : nullptr;
    };
    PDFPage::Ptr first = get(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mediabox, (PageBox{0, 0, 1, 100}));
    // With page 0 this makes 65 different pages for a cache of 64, so the last request pushes out
    // page 0, the one unused for longest.
    for (size_t i = 1; i <= 64; ++i) get(i);
    // get_cached_page only looks and does not build a missing page, so it can show an eviction
    // without undoing it.
    EXPECT_FALSE(doc->get_cached_page(0));  // evicted by page 64
    PDFPage::Ptr again = get(0);
    // Comparing addresses is sound only because first still holds the old page: its memory cannot
    // be reused for the new one while both pointers live.
    EXPECT_NE(again.get(), first.get());  // built a second time
    EXPECT_EQ(first->pageid, again->pageid);  // the evicted page stays valid for its holder

    // Now pages 2..64 and 0 are cached (1 was evicted by 0). Touch 32, then 0 again; a new page
    // evicts the least recently used one, page 2.
    PDFPage::Ptr p32 = get(32);
    // The same pointer as before proves a cache hit. The hit also makes page 0 recent again, which
    // a cache ordered by insertion alone would not do.
    EXPECT_EQ(get(0).get(), again.get());
    get(65);
    EXPECT_FALSE(doc->get_cached_page(2));
    EXPECT_TRUE(doc->get_cached_page(0));
    EXPECT_EQ(get(32).get(), p32.get());

    auto bad = doc->get_page_cached(70);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "page index out of range");

    // A page stored by hand replaces what the cache held.
    auto replacement = std::make_shared<const PDFPage>(PDFPage{});
    doc->cache_page(5, replacement);
    // The stored page is a default one, unlike the real page 5, and is returned as it is: the
    // cache does not compare it with the document.
    EXPECT_EQ(get(5).get(), replacement.get());
}

// Fills the cache to exactly 64 pages, so nothing is evicted until page 64 is requested. The held
// pointers keep every page alive, which makes the address comparisons below reliable.
TEST(PageCache, SpecExample) {
    auto doc = open_pages_fixture("many_pages.pdf");
    ASSERT_TRUE(doc);
    std::vector<PDFPage::Ptr> held;
    for (size_t i = 0; i < 64; ++i) held.push_back(*doc->get_page_cached(i));
    // Page 0 again after page 32: still cached; the next new page evicts page 1 instead.
    EXPECT_EQ(doc->get_page_cached(32)->get(), held[32].get());
    EXPECT_EQ(doc->get_page_cached(0)->get(), held[0].get());
    // Pages 32 and 0 have just been used, which leaves page 1 as the oldest. Without the renewed
    // use of page 0, that page would be the one to go.
    doc->get_page_cached(64);
    EXPECT_TRUE(doc->get_cached_page(0));
    EXPECT_FALSE(doc->get_cached_page(1));
}

TEST(PageCache, ConcurrentUse) {
    auto doc = open_pages_fixture("many_pages.pdf");
    ASSERT_TRUE(doc);
    // The threads only count failures, and the test reads the total after joining them. The
    // counter is atomic because several threads may add to it at once.
    std::atomic<size_t> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The document
        // and the counter are captured by reference and outlive the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < 300; ++k) {
                // Steps of 7 modulo 70 repeat after ten calls, so each thread goes round ten pages
                // thirty times. Thread 1, for example, starts with 13, 20 and 27.
                const size_t i = (k * 7 + static_cast<size_t>(t) * 13) % 70;
                auto r = doc->get_page_cached(i);
                // The error test comes first, so a failed result is not dereferenced. The width
                // then shows whether the page belongs to the requested index.
                if (!r || (*r)->mediabox != PageBox{0, 0, double(i + 1), 100}) ++failures;
            }
        });
    }
    // All threads must end before the total is read and before the objects they refer to go out of
    // scope. Destroying a thread that is still joinable would also terminate the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(doc->page_index().len(), 70u);
}
