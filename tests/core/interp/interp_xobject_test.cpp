// Form XObjects, image XObjects and marked content through whole pages of script-made PDFs
// (tests/fixtures/make_xobject_fixtures.py): nested forms with their matrices, boxes and
// resources, each resource dictionary loaded once per page, the recursion guard (by form, whatever
// its name), the bounds on depth and on runs per page (a form bomb fails its page), a page's work
// linear in its forms, pages of hundreds of thousands of form runs read whole, images reaching the
// device, and the Form helpers on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document.h"
#include "core/document/page.h"
#include "core/interp/interpreter.h"
#include "support/fixtures.h"
#include "support/pdf_builder.h"
#include "support/recording_device.h"
#include "support/timing.h"

using namespace kestune;
using namespace kestune::interp;
using document::PDFDocument;
using document::PDFPage;
using kestune::testing::nums_text;
using kestune::testing::RecordingDevice;

namespace {

// The recording device, with shown text decoded through the current font instead of the bytes,
// and the fill colour of painted paths.
struct TextDevice : RecordingDevice {
    void render_string(PDFTextState& ts, std::span<const PDFTextSeqItem> seq, const PDFColorSpace&,
                       const PDFGraphicState&) {
        std::string text;
        for (const auto& item : seq) {
            const std::string* b = item.bytes_if();
            if (!b) continue;
            if (!ts.font) {
                text += "nofont:" + *b;
                continue;
            }
            for (uint32_t cid : ts.font->decode(as_bytes(*b))) text += ts.font->to_unichr(cid).value_or("?");
        }
        log.push_back("text(" + text + " " + kestune::testing::num_text(ts.fontsize) + ")");
    }
    void paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd, std::span<const PathSegment> path) {
        RecordingDevice::paint_path(gs, stroke, fill, evenodd, path);
        log.back() += " " + kestune::testing::color_text(gs.ncolor);
    }
    std::string lines() const {
        std::string s;
        for (const auto& l : log) s += l + "\n";
        return s;
    }
};

// Figures as their names with what they hold in brackets, a painted path as a dot:
// "A(B(.))" is a form A running a form B that paints one path.
struct NestingDevice : PDFDevice {
    std::string calls;
    void begin_figure(std::string_view name, const utils::Rect&, const utils::Matrix&) {
        calls += name;
        calls += '(';
    }
    void end_figure(std::string_view) { calls += ')'; }
    void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment>) { calls += '.'; }
};

// A Form XObject's object: a unit BBox, the resource dictionary (none when empty) and the content.
std::string form_object(const std::string& resources, const std::string& content) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1]" +
           (resources.empty() ? std::string() : " /Resources " + resources) +
           " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// A one-page document: the page's XObject dictionary and content, and forms numbered from 10.
PDFDocument::Ptr forms_document(const std::string& page_xobjects, const std::string& page_content,
                                const std::vector<std::pair<std::string, std::string>>& forms) {
    std::map<uint32_t, std::string> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject " + page_xobjects +
                " >> /Contents 4 0 R >>"},
        {4, "<< /Length " + std::to_string(page_content.size()) + " >>\nstream\n" + page_content + "\nendstream"},
    };
    uint32_t num = 10;
    for (const auto& [resources, content] : forms) objects[num++] = form_object(resources, content);
    return kestune::testing::open_built_pdf(objects);
}

// Counts figures and painted paths only.
struct CountingDevice : PDFDevice {
    size_t figures = 0, paths = 0, open = 0, max_open = 0;
    void begin_figure(std::string_view, const utils::Rect&, const utils::Matrix&) {
        ++figures;
        max_open = std::max(max_open, ++open);
    }
    void end_figure(std::string_view) { --open; }
    void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment>) { ++paths; }
};

PDFDocument::Ptr open_fixture(const std::string& name) {
    static std::map<std::string, std::vector<uint8_t>> files;  // the documents borrow these bytes
    auto& bytes = files[name];
    if (bytes.empty()) bytes = kestune::testing::read_fixture("xobjects", name);
    return kestune::testing::must_open_bytes(bytes, name);
}

template <class Device>
Result<void> run_page(PDFPageInterpreter<Device>& interp, const PDFDocument& doc, size_t index) {
    auto page = doc.get_page_cached(index);
    if (!page) return fail(page.error());
    return interp.process_page(**page, &doc);
}

// An interpreter without a document over the text device, with XObjects put in by hand.
struct FormHarness {
    TextDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<TextDevice> interp{rsrc, dev};

    void add_form(const std::string& name, std::string content, std::string_view extra = {}) {
        PDFDict attrs;
        attrs.set(Name("Subtype"), PDFObject(Name("Form")));
        attrs.set(Name("BBox"), PDFObject(PDFArray{PDFObject(0), PDFObject(0), PDFObject(1), PDFObject(1)}));
        if (extra == "matrix") {
            attrs.set(Name("Matrix"), PDFObject(PDFArray{PDFObject(1), PDFObject(0), PDFObject(0), PDFObject(1),
                                                         PDFObject(50), PDFObject(0)}));
        }
        // Put into the resource dictionary in force and loaded from there, so that forms without
        // Resources find them too.
        PDFStream form(std::move(attrs), PdfBytes::copy_of(as_bytes(content)));
        edit_xobjects([&](PDFDict& xobjects) { xobjects.set(Name(name), PDFObject(std::move(form))); });
    }
    // `name` for the very stream `existing` names (a copy of the object, sharing its data).
    void alias(const std::string& name, const std::string& existing) {
        edit_xobjects([&](PDFDict& xobjects) {
            const PDFObject same = *xobjects.get(existing);
            xobjects.set(Name(name), same);
        });
    }
    // The stream `name` holds decoded data.
    void set_data(const std::string& name, std::vector<uint8_t> data) {
        edit_xobjects([&](PDFDict& xobjects) { xobjects.get_mut(name)->stream_if()->data = std::move(data); });
    }
    // Loads the resources in force again, their XObjects changed by `edit`.
    template <class F>
    void edit_xobjects(F edit) {
        PDFDict resources = interp.res->dict();
        PDFDict xobjects;
        if (const PDFObject* x = resources.get("XObject")) xobjects = *x->dict_if();
        edit(xobjects);
        resources.set(Name("XObject"), PDFObject(std::move(xobjects)));
        interp.init_resources(resources, nullptr);
    }
    std::string run(std::string_view content) {
        dev.log.clear();
        interp.execute({PdfBytes::copy_of(as_bytes(content))});
        return dev.lines();
    }
};

}  // namespace

TEST(FormXObjects, NestedFormsImagesAndGuards) {
    auto doc = open_fixture("forms.pdf");
    ASSERT_TRUE(doc);
    TextDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<TextDevice> interp(rsrc, dev);
    ASSERT_TRUE(run_page(interp, *doc, 0));
    const char* expected =
        "begin_page(3 (0,0,200,200) (1,0,0,1,0,0))\n"
        "set_ctm(1,0,0,1,0,0)\n"
        "set_ctm(2,0,0,2,0,0)\n"
        // Fm0: its own matrix in front of the ctm; begin_figure gets the form's own matrix.
        "begin_figure(Fm0 (0,0,100,50) (1,0,0,1,50,0))\n"
        "set_ctm(2,0,0,2,100,0)\n"
        "paint_path(s--: M(0,0) L(10,0)) Rgb(1,0,0)\n"
        "set_ctm(2,0,0,2,100,0)\n"
        // Fm1 inside Fm0, resources by reference, a Type0 font with ToUnicode.
        "begin_figure(Fm1 (-1,-2,3.5,4) (2,0,0,2,0,0))\n"
        "set_ctm(4,0,0,4,100,0)\n"
        "text(Hi 12)\n"
        "paint_path(s--: M(1,1) L(2,2)) Gray(0)\n"  // fresh state: not the caller's 0.5 g
        "end_figure(Fm1)\n"
        "set_ctm(2,0,0,2,100,0)\n"
        "text(Z 5)\n"  // Fm0's own F1 (Courier with Differences) is back after Fm1
        "end_figure(Fm0)\n"
        "set_ctm(2,0,0,2,0,0)\n"
        // The caller's path and colour are intact.
        "paint_path(s--: M(5,5) L(6,6)) Gray(0.5)\n"
        "text(A 10)\n"
        // Fm2 has no Resources: the page's font and image.
        "begin_figure(Fm2 (0,0,10,10) (1,0,0,1,0,0))\n"
        "set_ctm(2,0,0,2,0,0)\n"
        "text(C 7)\n"
        "begin_figure(Im0 (0,0,1,1) (1,0,0,1,0,0))\n"
        "render_image(Im0 <<Type: /XObject Subtype: /Image Width: 2 Height: 2 ColorSpace: /DeviceGray "
        "BitsPerComponent: 8 Length: 4>> 4 bytes)\n"
        "end_figure(Im0)\n"
        "end_figure(Fm2)\n"
        "set_ctm(2,0,0,2,0,0)\n"
        "begin_figure(Im0 (0,0,1,1) (1,0,0,1,0,0))\n"
        "render_image(Im0 <<Type: /XObject Subtype: /Image Width: 2 Height: 2 ColorSpace: /DeviceGray "
        "BitsPerComponent: 8 Length: 4>> 4 bytes)\n"
        "end_figure(Im0)\n"
        // ImNoH (no Height) draws nothing; Self draws itself once.
        "begin_figure(Self (0,0,1,1) (1,0,0,1,0,0))\n"
        "set_ctm(2,0,0,2,0,0)\n"
        "paint_path(s--: M(0,0) L(1,1)) Gray(0)\n"
        "end_figure(Self)\n"
        "set_ctm(2,0,0,2,0,0)\n"
        "begin_figure(inline0 (0,0,1,1) (1,0,0,1,0,0))\n"
        "render_image(inline0 <<Width: 1 Height: 1 BitsPerComponent: 8 ColorSpace: /G>> 2 bytes)\n"
        "end_figure(inline0)\n"
        // Box3, BoxRef, Bad (undecodable), NoBox, Odd and Missing draw nothing; the font of the
        // page is still current.
        "text(B 10)\n"
        "end_page(3)\n";
    EXPECT_EQ(dev.lines(), expected);
    EXPECT_TRUE(interp.xobj_stack.empty());
    EXPECT_EQ(interp.budget.form_runs(), 4u);  // Fm0, Fm1, Fm2, Self
}

TEST(FormXObjects, CallerStateSurvivesTheForm) {
    struct Case {
        const char* form;
        const char* page;
        const char* calls;
    };
    for (const Case& c : std::vector<Case>{
             // A path built before Do is still there afterwards; the form's path is its own.
             {"5 5 m 6 6 l S", "0 0 m /Fm Do 1 1 l S",
              "begin_figure(Fm (0,0,1,1) (1,0,0,1,0,0))\nset_ctm(1,0,0,1,0,0)\n"
              "paint_path(s--: M(5,5) L(6,6)) Gray(0)\nend_figure(Fm)\nset_ctm(1,0,0,1,0,0)\n"
              "paint_path(s--: M(0,0) L(1,1)) Gray(0.5)\n"},
             // A q left open inside the form does not leak: the caller's Q restores its own q.
             {"q 3 0 0 3 0 0 cm", "q 2 0 0 2 0 0 cm /Fm Do Q 0 0 m S",
              "set_ctm(2,0,0,2,0,0)\nbegin_figure(Fm (0,0,1,1) (1,0,0,1,0,0))\nset_ctm(2,0,0,2,0,0)\n"
              "set_ctm(6,0,0,6,0,0)\nend_figure(Fm)\nset_ctm(2,0,0,2,0,0)\nset_ctm(1,0,0,1,0,0)\n"
              "paint_path(s--: M(0,0)) Gray(0.5)\n"},
             // The text state starts afresh inside and comes back after.
             {"BT (x) Tj ET 9 Tz", "3 Tc /Fm Do BT (y) Tj ET",
              "begin_figure(Fm (0,0,1,1) (1,0,0,1,0,0))\nset_ctm(1,0,0,1,0,0)\ntext(nofont:x 0)\n"
              "end_figure(Fm)\nset_ctm(1,0,0,1,0,0)\ntext(nofont:y 0)\n"},
         }) {
        FormHarness h;
        h.add_form("Fm", c.form);
        h.interp.graphicstate.ncolor = Color::gray(0.5);
        EXPECT_EQ(h.run(c.page), c.calls) << c.page;
        EXPECT_EQ(h.interp.graphicstate.ncolor, Color::gray(0.5)) << c.page;
    }
    FormHarness h;
    h.add_form("Fm", "BT 7 Tc ET");
    h.run("3 Tc 0 0 m /Fm Do");
    EXPECT_EQ(h.interp.textstate.charspace, 3.0);
    EXPECT_EQ(kestune::testing::path_text(h.interp.curpath), "M(0,0)");
}

TEST(FormXObjects, MatrixAndDataWithoutDocument) {
    FormHarness h;
    h.add_form("Fm", "0 0 m S", "matrix");
    EXPECT_EQ(h.run("2 0 0 2 0 0 cm /Fm Do"),
              "set_ctm(2,0,0,2,0,0)\nbegin_figure(Fm (0,0,1,1) (1,0,0,1,50,0))\nset_ctm(2,0,0,2,100,0)\n"
              "paint_path(s--: M(0,0)) Gray(0)\nend_figure(Fm)\nset_ctm(2,0,0,2,0,0)\n");
    // Decoded data held by the stream are used in place of its raw bytes.
    h.set_data("Fm", std::vector<uint8_t>{'1', ' ', '1', ' ', 'm', ' ', 'S'});
    EXPECT_NE(h.run("/Fm Do").find("paint_path(s--: M(1,1))"), std::string::npos);
}

// Images reach the device with the resources in force where they are drawn: the page's, a form's
// own, or for a form without resources those it runs with.
TEST(FormXObjects, ImagesComeWithTheResourcesInForce) {
    // Each image as its name and what CS1 stands for in the resources it came with.
    struct ResourcesDevice : PDFDevice {
        std::vector<std::string> images;
        void render_image(std::string_view name, const PDFStream&, const PDFDict& resources) {
            const PDFObject* spaces = resources.get("ColorSpace");
            const PDFDict* dict = spaces ? spaces->dict_if() : nullptr;
            const PDFObject* cs1 = dict ? dict->get("CS1") : nullptr;
            const kestune::Name* n = cs1 ? cs1->name_if() : nullptr;
            images.push_back(std::string(name) + ":" + (n ? n->str() : "-"));
        }
    };
    const std::string draw = "/Im Do BI /W 1 /H 1 /BPC 8 /CS /CS1 ID x EI";
    const auto stream = [](const std::string& attrs, const std::string& data) {
        return "<< " + attrs + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    auto doc = kestune::testing::open_built_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /ColorSpace << /CS1 /DeviceRGB >>"
         " /XObject << /Im 5 0 R /Own 10 0 R /Bare 11 0 R >> >> /Contents 4 0 R >>"},
        {4, stream("", draw + " /Own Do /Bare Do")},
        {5, stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /CS1 /BitsPerComponent 8", "x")},
        {10, stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /ColorSpace << /CS1 /DeviceGray >>"
                    " /XObject << /Im 5 0 R >> >>",
                    draw)},
        {11, stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", draw)},
    });
    ASSERT_TRUE(doc);
    ResourcesDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<ResourcesDevice> interp(rsrc, dev);
    ASSERT_TRUE(run_page(interp, *doc, 0));
    EXPECT_EQ(dev.images, (std::vector<std::string>{"Im:DeviceRGB", "inline0:DeviceRGB", "Im:DeviceGray",
                                                    "inline1:DeviceGray", "Im:DeviceRGB", "inline2:DeviceRGB"}));
}

// Each resource dictionary is loaded once on a page and serves every run under it: a form without
// resources runs with the very fonts of its caller, a form's own dictionary serves all its runs,
// and a dictionary given by reference every form naming it. A font given directly (not by
// reference) is built at each loading, so its objects tell the loadings apart.
TEST(FormXObjects, EachResourceDictionaryIsLoadedOncePerPage) {
    // Each shown string with the number of its font object, numbered in the order met, and the
    // font's name.
    struct FontsDevice : PDFDevice {
        std::map<const font::PDFCIDFont*, size_t> fonts;
        std::string shown, names;
        void render_string(PDFTextState& ts, std::span<const PDFTextSeqItem> seq, const PDFColorSpace&,
                           const PDFGraphicState&) {
            for (const auto& item : seq) {
                if (const std::string* b = item.bytes_if()) shown += *b;
            }
            shown += ":" + std::to_string(fonts.try_emplace(ts.font.get(), fonts.size()).first->second) + " ";
            names += ts.font->fontname().value_or("?") + " ";
        }
    };
    const auto font = [](const char* base) {
        return std::string("<< /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /") + base + " >> >> >>";
    };
    const auto show = [](const char* text) { return std::string("BT /F 1 Tf (") + text + ") Tj ET"; };
    std::map<uint32_t, std::string> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /Font << /F << /Type /Font "
            "/Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /Bare1 10 0 R /Bare2 11 0 R /Own 12 0 R "
            "/Ref1 13 0 R /Ref2 14 0 R /Own2 15 0 R /Outer 16 0 R >> >> /Contents 4 0 R >>"},
        {5, font("Courier")},
        {10, form_object("", show("a"))},
        {11, form_object("", show("b"))},
        {12, form_object(font("Times-Roman"), show("o"))},
        {13, form_object("5 0 R", show("r"))},
        {14, form_object("5 0 R", show("s"))},
        {15, form_object(font("Times-Roman"), show("t"))},
        // A form without resources drawn inside a form with its own: it runs with the outer form's.
        {16, form_object("<< /Font << /F 17 0 R >> /XObject << /Bare1 10 0 R >> >>", show("u") + " /Bare1 Do")},
        {17, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"},
    };
    const std::string content = show("p") + " /Bare1 Do /Bare2 Do /Own Do /Own Do /Ref1 Do /Ref2 Do /Ref1 Do "
                                "/Own2 Do /Outer Do /Outer Do " + show("q");
    objects[4] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    auto doc = kestune::testing::open_built_pdf(objects);
    ASSERT_TRUE(doc);
    FontsDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<FontsDevice> interp(rsrc, dev);
    // A second run of the page loads its resources again and gives the same.
    for (int run = 0; run < 2; ++run) {
        dev = FontsDevice();
        ASSERT_TRUE(run_page(interp, *doc, 0));
        EXPECT_EQ(dev.shown, "p:0 a:0 b:0 o:1 o:1 r:2 s:2 r:2 t:3 u:4 a:4 u:4 a:4 q:0 ") << run;
        EXPECT_EQ(dev.names, "Helvetica Helvetica Helvetica Times-Roman Times-Roman Courier Courier Courier "
                             "Times-Roman Symbol Symbol Symbol Symbol Helvetica ")
            << run;
    }
    // What a page loaded is not kept for the next: the same interpreter on another document,
    // whose object 5 is another dictionary, runs the forms with that one.
    objects[5] = font("Times-Bold");
    auto other = kestune::testing::open_built_pdf(objects);
    ASSERT_TRUE(other);
    dev = FontsDevice();
    ASSERT_TRUE(run_page(interp, *other, 0));
    EXPECT_EQ(dev.names, "Helvetica Helvetica Helvetica Times-Roman Times-Roman Times-Bold Times-Bold Times-Bold "
                         "Times-Roman Symbol Symbol Symbol Symbol Helvetica ");
}

// Recursion is cut by the form itself, not by the name it is drawn under: each form names its
// XObjects in its own resources, so one name may stand for a different form at every level.
TEST(FormXObjects, RecursionGuardComparesForms) {
    struct Case {
        const char* what;
        const char* page_xobjects;
        const char* page_content;
        std::vector<std::pair<std::string, std::string>> forms;  // objects 10, 11, ...
        const char* calls;
    };
    for (const Case& c : std::vector<Case>{
             {"one name at every level, a different form at each",
              "<< /Fx 10 0 R >>",
              "/Fx Do",
              {{"<< /XObject << /Fx 11 0 R >> >>", "/Fx Do"},
               {"<< /XObject << /Fx 12 0 R >> >>", "/Fx Do"},
               // No Resources: the caller's, in which /Fx is this form itself.
               {"", "0 0 m 1 1 l S /Fx Do"}},
              "Fx(Fx(Fx(.)))"},
             {"a form drawing itself under its own name",
              "<< /Fx 10 0 R >>",
              "/Fx Do",
              {{"<< /XObject << /Fx 10 0 R >> >>", "/Fx Do 0 0 m S"}},
              "Fx(.)"},
             {"a form drawing itself under another name",
              "<< /A 10 0 R >>",
              "/A Do",
              {{"<< /XObject << /B 10 0 R >> >>", "/B Do 0 0 m S"}},
              "A(.)"},
             {"a cycle A -> B -> A under one name",
              "<< /Fx 10 0 R >>",
              "/Fx Do",
              {{"<< /XObject << /Fx 11 0 R >> >>", "0 0 m S /Fx Do"},
               {"<< /XObject << /Fx 10 0 R >> >>", "0 0 m S /Fx Do"}},
              "Fx(.Fx(.))"},
             {"a cycle A -> B -> A under three names",
              "<< /A 10 0 R >>",
              "/A Do",
              {{"<< /XObject << /B 11 0 R >> >>", "/B Do"}, {"<< /XObject << /C 10 0 R >> >>", "/C Do"}},
              "A(B())"},
             {"a form drawn again once it has ended",
              "<< /Fx 10 0 R >>",
              "/Fx Do /Fx Do",
              {{"<< /XObject << /G 11 0 R >> >>", "/G Do /G Do"}, {"", "0 0 m S"}},
              "Fx(G(.)G(.))Fx(G(.)G(.))"},
         }) {
        auto doc = forms_document(c.page_xobjects, c.page_content, c.forms);
        ASSERT_TRUE(doc) << c.what;
        NestingDevice dev;
        PDFResourceManager rsrc;
        PDFPageInterpreter<NestingDevice> interp(rsrc, dev);
        ASSERT_TRUE(run_page(interp, *doc, 0)) << c.what;
        EXPECT_EQ(dev.calls, c.calls) << c.what;
        EXPECT_TRUE(interp.xobj_stack.empty()) << c.what;
    }
}

// Without a document, forms are told apart by their stream object too: the same content in two
// streams is two forms, one stream under two names is one.
TEST(FormXObjects, RecursionGuardWithoutDocument) {
    auto figures = [](const FormHarness& h) {
        std::string out;
        for (const auto& l : h.dev.log) {
            if (l.rfind("begin_figure(", 0) == 0) out += l.substr(13, 1);
        }
        return out;
    };
    FormHarness two;
    two.add_form("A", "/B Do 0 0 m S");
    two.add_form("B", "/B Do 0 0 m S");
    two.run("/A Do");
    EXPECT_EQ(figures(two), "AB");
    EXPECT_TRUE(two.interp.xobj_stack.empty());

    FormHarness one;
    one.add_form("A", "/B Do 0 0 m S");
    one.alias("B", "A");
    one.run("/A Do /B Do");
    EXPECT_EQ(figures(one), "AB");  // each once, from the page
    EXPECT_TRUE(one.interp.xobj_stack.empty());
}

TEST(FormXObjects, DepthAndRunsAreBounded) {
    auto doc = open_fixture("bomb.pdf");
    ASSERT_TRUE(doc);
    CountingDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<CountingDevice> interp(rsrc, dev);
    // 31 levels drawing the next twice: 2^31 - 1 runs without the budget. The run past it fails
    // the page with the bound's error; the forms open at that moment are closed.
    const double t0 = kestune::testing::thread_cpu_seconds();
    const auto bombed = run_page(interp, *doc, 0);
    const double secs = kestune::testing::thread_cpu_seconds() - t0;
    ASSERT_FALSE(bombed);
    EXPECT_EQ(bombed.error().message(),
              "decode error: page content exceeds the limit of " + std::to_string(kMaxFormRunsPerPage) + " form runs");
    EXPECT_LT(secs, 30.0);
    EXPECT_EQ(dev.figures, kMaxFormRunsPerPage);
    EXPECT_EQ(interp.budget.form_runs(), kMaxFormRunsPerPage);
    EXPECT_EQ(dev.max_open, 31u);
    EXPECT_EQ(dev.open, 0u);
    EXPECT_GT(dev.paths, 0u);
    // The budget is per page; a chain of 100 distinct names stops at the depth bound.
    dev = CountingDevice();
    ASSERT_TRUE(run_page(interp, *doc, 1));
    EXPECT_EQ(dev.figures, kMaxFormDepth);
    EXPECT_EQ(dev.max_open, kMaxFormDepth);
    EXPECT_EQ(dev.paths, kMaxFormDepth);
    EXPECT_EQ(dev.open, 0u);

    // So does a chain of 100 distinct forms all drawn under one name.
    std::vector<std::pair<std::string, std::string>> chain;
    for (int k = 0; k < 100; ++k) {
        chain.emplace_back("<< /XObject << /X " + std::to_string(11 + k) + " 0 R >> >>", "0 0 m 1 1 l S /X Do");
    }
    auto same_name = forms_document("<< /X 10 0 R >>", "/X Do", chain);
    ASSERT_TRUE(same_name);
    CountingDevice chain_dev;
    PDFPageInterpreter<CountingDevice> chain_interp(rsrc, chain_dev);
    ASSERT_TRUE(run_page(chain_interp, *same_name, 0));
    EXPECT_EQ(chain_dev.figures, kMaxFormDepth);
    EXPECT_EQ(chain_dev.max_open, kMaxFormDepth);
    EXPECT_EQ(chain_dev.paths, kMaxFormDepth);
    EXPECT_EQ(chain_dev.open, 0u);
}

namespace {

// A page drawing `n` distinct forms once each, all listed in its resources (object 5: fonts and
// XObjects by reference, objects 7 and 8), between two strings of text. Each form's Resources
// entry is `resources`: none (the shape of the saved crasher
// slow-page-2000-distinct-forms-drawn-once.pdf), the page's dictionary by reference, or a
// dictionary of its own naming the page's categories.
PDFDocument::Ptr many_forms(size_t n, const std::string& resources) {
    std::string xobjects, content = "BT /F1 12 Tf 72 700 Td (first) Tj ET";
    std::map<uint32_t, std::string> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R /Contents 4 0 R >>"},
        {5, "<< /Font 7 0 R /XObject 8 0 R >>"},
        {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {7, "<< /F1 6 0 R >>"},
    };
    for (size_t i = 0; i < n; ++i) {
        const uint32_t num = static_cast<uint32_t>(1000 + i);
        xobjects += " /F" + std::to_string(i) + " " + std::to_string(num) + " 0 R";
        content += " /F" + std::to_string(i) + " Do";
        objects[num] = form_object(resources, "0 0 m 1 1 l S");
    }
    content += " BT /F1 12 Tf 72 600 Td (last) Tj ET";
    objects[4] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    objects[8] = "<<" + xobjects + " >>";
    return kestune::testing::open_built_pdf(objects);
}

// A run of the first page of `doc`, which draws every one of its `forms` forms.
auto run_page_of_forms(const PDFDocument& doc, size_t forms) {
    return [&doc, forms] {
        CountingDevice dev;
        PDFResourceManager rsrc;
        PDFPageInterpreter<CountingDevice> interp(rsrc, dev);
        EXPECT_TRUE(run_page(interp, doc, 0));
        EXPECT_EQ(dev.figures, forms);
        EXPECT_EQ(dev.paths, forms);
    };
}

}  // namespace

TEST(FormXObjects, APageOfManyFormsTakesTimeLinearInThem) {
    // A form runs with the resources in force, or with its own loaded once, and a form or font
    // is found by its name when first drawn or selected: the page's work grows with its forms,
    // not with forms times the entries of the dictionary they run with (which each Do loaded
    // anew before: 11 s for 2,000 forms without resources, 88 s for 4,000).
    constexpr size_t kForms = 2000;
    static_assert(4 * kForms <= kMaxFormRunsPerPage);
    for (const char* resources : {"", "5 0 R", "<< /Font 7 0 R /XObject 8 0 R >>"}) {
        SCOPED_TRACE(std::string("forms with resources: ") + resources);
        auto some = many_forms(kForms, resources);
        auto more = many_forms(4 * kForms, resources);
        ASSERT_TRUE(some && more);
        // Linear work takes 4 times as long, quadratic 16 times: generous against noise.
        const auto g =
            kestune::testing::cpu_growth(run_page_of_forms(*some, kForms), run_page_of_forms(*more, 4 * kForms), 9.0);
        EXPECT_LT(g.ratio(), 9.0) << kForms << " forms, then " << 4 * kForms << ": " << g;
    }
}

namespace {

// A page whose resources list `groups` forms, drawn once each; each draws `leaves` forms of its own
// once each (its resources name them), and each of those paints a path.
PDFDocument::Ptr nested_forms(size_t groups, size_t leaves) {
    std::string page_xobjects = "<<", content;
    std::vector<std::pair<std::string, std::string>> forms;  // objects 10, 11, ...
    for (size_t g = 0; g < groups; ++g) {
        page_xobjects += " /G" + std::to_string(g) + " " + std::to_string(10 + g) + " 0 R";
        content += " /G" + std::to_string(g) + " Do";
        std::string names = "<< /XObject <<", draws;
        for (size_t k = 0; k < leaves; ++k) {
            names += " /L" + std::to_string(k) + " " + std::to_string(10 + groups + g * leaves + k) + " 0 R";
            draws += " /L" + std::to_string(k) + " Do";
        }
        forms.emplace_back(names + " >> >>", draws);
    }
    for (size_t i = 0; i < groups * leaves; ++i) forms.emplace_back("", "0 0 m 1 1 l S");
    return forms_document(page_xobjects + " >>", content, forms);
}

// One form drawn `n` times by the page.
PDFDocument::Ptr one_form_drawn(size_t n) {
    std::string content;
    content.reserve(n * 6);
    for (size_t i = 0; i < n; ++i) content += "/S Do\n";
    return forms_document("<< /S 10 0 R >>", content, {{"", "0 0 m 1 1 l S"}});
}

}  // namespace

// Pages of hundreds of thousands of form runs, far past the densest real pages (maps, plans and
// exported drawings draw each symbol as a form), read whole: every run reaches the device with
// its drawing, whether the forms are distinct, one symbol drawn again and again (up to the page's
// bound on runs), or forms inside forms.
TEST(FormXObjects, PagesOfManyFormRunsReadWhole) {
    struct Case {
        const char* what;
        PDFDocument::Ptr doc;
        size_t runs, paths, depth;
    };
    static_assert(kMaxFormRunsPerPage >= 200'000);
    const Case cases[] = {
        {"200,000 distinct forms drawn once, each with resources of its own", many_forms(200'000, "<< /Font 7 0 R >>"),
         200'000, 200'000, 1},
        {"one form drawn as many times as the page may run forms", one_form_drawn(kMaxFormRunsPerPage),
         kMaxFormRunsPerPage, kMaxFormRunsPerPage, 1},
        {"400 forms drawing 500 forms each, all drawn once", nested_forms(400, 500), 200'400, 200'000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.doc);
        CountingDevice dev;
        PDFResourceManager rsrc;
        PDFPageInterpreter<CountingDevice> interp(rsrc, dev);
        ASSERT_TRUE(run_page(interp, *c.doc, 0));
        EXPECT_EQ(interp.budget.form_runs(), c.runs);
        EXPECT_EQ(dev.figures, c.runs);
        EXPECT_EQ(dev.paths, c.paths);
        EXPECT_EQ(dev.max_open, c.depth);
        EXPECT_EQ(dev.open, 0u);
    }
}

TEST(FormXObjects, Helpers) {
    auto arr = [](std::vector<PDFObject> v) { return PDFObject(PDFArray(std::move(v))); };
    const PDFObject ref = PDFObject(PDFObjRef{2, 0});
    const PDFObject four = arr({0, 1.5, 2, 3});
    const PDFObject five = arr({0, 1, 2, 3, PDFObject(Name("x"))});
    const PDFObject three = arr({0, 1, 2});
    const PDFObject with_ref = arr({0, 1, ref, 3});
    EXPECT_EQ(parse_bbox(&four), (utils::Rect{0, 1.5, 2, 3}));
    EXPECT_EQ(parse_bbox(&five), (utils::Rect{0, 1, 2, 3}));
    EXPECT_FALSE(parse_bbox(&three));
    EXPECT_FALSE(parse_bbox(&with_ref));
    EXPECT_FALSE(parse_bbox(&ref));
    EXPECT_FALSE(parse_bbox(nullptr));

    const PDFObject six = arr({2, 0, 0, 2, 5, 6, PDFObject(Name("extra"))});
    const PDFObject short_m = arr({2, 0, 0, 2, 5});
    const PDFObject bad_m = arr({2, 0, 0, 2, 5, PDFObject(true)});
    EXPECT_EQ(parse_matrix(&six), (utils::Matrix{2, 0, 0, 2, 5, 6}));
    for (const PDFObject* m : {&short_m, &bad_m, &ref, static_cast<const PDFObject*>(nullptr)}) {
        EXPECT_EQ(parse_matrix(m), utils::kIdentityMatrix);
    }

    auto doc = kestune::testing::open_built_pdf({
        {1, "<< /Type /Catalog >>"},
        {2, "<< /Font << /F1 3 0 R >> >>"},
        {3, "[1 2]"},
        {4, "2 0 R"},
    });
    ASSERT_TRUE(doc);
    PDFDict direct;
    direct.set(Name("XObject"), PDFObject(PDFDict()));
    const PDFObject direct_obj(direct);
    const PDFObject to_array(PDFObjRef{3, 0});
    const PDFObject missing(PDFObjRef{9, 0});
    const PDFObject chain(PDFObjRef{4, 0});
    document::SharedObject hold;
    EXPECT_EQ(form_resources(&direct_obj, nullptr, hold)->size(), 1u);
    EXPECT_FALSE(hold);  // a dictionary given directly is the entry itself
    EXPECT_TRUE(form_resources(&ref, doc.get(), hold)->contains("Font"));
    EXPECT_TRUE(hold);
    EXPECT_TRUE(form_resources(&chain, doc.get(), hold));
    for (auto [value, with_doc] : {std::pair{&ref, false}, {&to_array, true}, {&missing, true}, {nullptr, true}}) {
        EXPECT_FALSE(form_resources(value, with_doc ? doc.get() : nullptr, hold));
    }
}
