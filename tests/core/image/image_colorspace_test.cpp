// The colour space of an image as export reads it: the components of a sample for every family,
// through references and the ColorSpace resources in force, what cannot be resolved, the device
// grey and RGB spaces however named, and the palettes of Indexed spaces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "core/image/colorspace.h"
#include "core/parser/pdf_parser.h"
#include "support/pdf_builder.h"

using namespace kestune;
using namespace kestune::image;

namespace {

std::string flate(const std::string& in) {
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
    out.resize(n);
    return out;
}

std::string stream(const std::string& attrs, const std::string& data) {
    return "<< " + attrs + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page whose ColorSpace resources name CS0 (an ICCBased RGB space), CS1 (DeviceRGB) and a
// loop of names; the spaces and profiles are objects 20 and up.
document::PDFDocument::Ptr spaces_document() {
    return kestune::testing::open_built_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /ColorSpace 4 0 R >> >>"},
        {4, "<< /CS0 20 0 R /CS1 /DeviceRGB /LoopA /LoopB /LoopB /LoopA /CMYK /DeviceGray >>"},
        {20, "[/ICCBased 21 0 R]"},
        {21, stream("/N 3", "profile")},
        {22, stream("/N 1", "profile")},
        {23, stream("/N 4", "profile")},
        {24, stream("/N 2 /Alternate /DeviceGray", "profile")},
        {25, stream("/Alternate [/ICCBased 21 0 R]", "profile")},
        {26, stream("", "profile")},
        {27, "<< /N 3 >>"},
        {28, "[/A /B]"},
        {29, stream("/Filter /FlateDecode", flate(std::string("\xff\x00\x00\x00\x00\xff", 6)))},
        {30, "<< /FunctionType 2 /Domain [0 1] /N 1 >>"},
        {31, stream("/N 32 0 R", "profile")},
        {32, "3"},
        {33, stream("/N 34 0 R /Alternate /DeviceGray", "profile")},
        {34, "/Three"},
        {35, "/DeviceGray"},
    });
}

// The document of spaces_document, its page, and the scope of the page's images.
struct PageScope {
    document::PDFDocument::Ptr doc = spaces_document();
    document::PDFPage::Ptr page = doc ? doc->get_page_cached(0).value_or(nullptr) : nullptr;
    ColorSpaceScope scope{doc.get(), page ? &page->resources : nullptr};
};

PDFObject parse(const std::string& text) {
    auto obj = parser::PDFParser(as_bytes(text)).parse_object();
    EXPECT_TRUE(obj) << text;
    return obj ? *obj : PDFObject();
}

}  // namespace

TEST(ImageColorSpace, ComponentsOfEverySpace) {
    const PageScope page;
    ASSERT_TRUE(page.page);
    const ColorSpaceScope& scope = page.scope;
    const struct {
        const char* cs;
        uint64_t components;
        bool known;
    } cases[] = {
        {"/DeviceGray", 1, true},
        {"/G", 1, true},
        {"/DeviceRGB", 3, true},
        {"/rgb", 3, true},
        {"/DeviceCMYK", 4, true},
        {"/CMYK", 4, true},  // the abbreviation before a resource of that name
        {"[/DeviceRGB]", 3, true},
        {"[/CalGray << >>]", 1, true},
        {"[/CalRGB << >>]", 3, true},
        {"[/Lab << >>]", 3, true},
        {"[/Separation /Spot /DeviceCMYK 30 0 R]", 1, true},
        {"[/DeviceN [/A /B /C /D /E] /DeviceCMYK 30 0 R]", 5, true},
        {"[/DeviceN 28 0 R /DeviceCMYK 30 0 R]", 2, true},
        {"[/DeviceN [] /DeviceCMYK 30 0 R]", 4, false},
        {"[/ICCBased 21 0 R]", 3, true},
        {"[/ICCBased 22 0 R]", 1, true},
        {"[/ICCBased 23 0 R]", 4, true},
        {"[/ICCBased 24 0 R]", 1, true},   // N 2 is no ICC space of a PDF: its Alternate
        {"[/ICCBased 25 0 R]", 3, true},   // no N: its Alternate, itself ICCBased
        {"[/ICCBased 31 0 R]", 3, true},   // N by reference
        {"[/ICCBased 33 0 R]", 1, true},   // N by reference to a name: its Alternate
        {"[/ICCBased 26 0 R]", 4, false},  // neither
        {"[/ICCBased 27 0 R]", 4, false},  // not a stream
        {"[/ICCBased 99 0 R]", 4, false},  // missing
        {"[/ICCBased]", 4, false},
        {"20 0 R", 3, true},
        {"/CS0", 3, true},
        {"/CS1", 3, true},
        {"/Nope", 4, false},
        {"/LoopA", 4, false},
        {"[/Pattern]", 4, false},
        {"[]", 4, false},
        {"[5]", 4, false},
        {"7", 4, false},
        {"[/Indexed /DeviceRGB 1 <ff0000>]", 1, true},
    };
    for (const auto& c : cases) {
        const ImageColorSpace cs = image_colorspace(parse(c.cs), scope);
        EXPECT_EQ(cs.components, c.components) << c.cs;
        EXPECT_EQ(cs.known, c.known) << c.cs;
    }
    // Without a document or resources, references and resource names cannot be followed.
    for (const char* cs : {"20 0 R", "/CS0", "[/ICCBased 21 0 R]"}) {
        const ImageColorSpace alone = image_colorspace(parse(cs), {});
        EXPECT_EQ(alone.components, 4u) << cs;
        EXPECT_FALSE(alone.known) << cs;
    }
}

TEST(ImageColorSpace, DeviceGreyAndRgbHoweverNamed) {
    const PageScope page;
    ASSERT_TRUE(page.page);
    const struct {
        const char* cs;
        bool gray;
        bool rgb;
    } cases[] = {
        {"/DeviceGray", true, false},
        {"/G", true, false},
        {"[/DeviceGray]", true, false},
        {"35 0 R", true, false},
        {"/DeviceRGB", false, true},
        {"/CS1", false, true},
        {"[/DeviceRGB]", false, true},
        {"/CMYK", false, false},
        {"/CS0", false, false},  // ICCBased
        {"[/CalGray << >>]", false, false},
        {"[/Indexed /DeviceGray 1 <00ff>]", false, false},
        {"[/Separation /Spot /DeviceGray 30 0 R]", false, false},
        {"/Nope", false, false},
    };
    for (const auto& c : cases) {
        const ImageColorSpace cs = image_colorspace(parse(c.cs), page.scope);
        EXPECT_EQ(cs.device_gray, c.gray) << c.cs;
        EXPECT_EQ(cs.device_rgb, c.rgb) << c.cs;
    }
}

TEST(ImageColorSpace, PalettesOfIndexedSpaces) {
    const PageScope page;
    ASSERT_TRUE(page.page);
    const ColorSpaceScope& scope = page.scope;
    const struct {
        const char* cs;
        std::optional<std::vector<uint8_t>> table;  // none: no palette
        uint32_t base = 0;
    } cases[] = {
        {"[/Indexed /DeviceRGB 1 <ff000000ff00>]", std::vector<uint8_t>{0xff, 0, 0, 0, 0xff, 0}, 3},
        {"[/I /RGB 1 <ff000000ff00ffffff>]", std::vector<uint8_t>{0xff, 0, 0, 0, 0xff, 0}, 3},  // longer: cut
        {"[/Indexed /DeviceGray 2 <0080ff>]", std::vector<uint8_t>{0, 0x80, 0xff}, 1},
        {"[/Indexed /DeviceRGB 1 29 0 R]", std::vector<uint8_t>{0xff, 0, 0, 0, 0, 0xff}, 3},  // a Flate stream
        {"[/Indexed /CS1 0 <102030>]", std::vector<uint8_t>{0x10, 0x20, 0x30}, 3},          // base by name
        {"[/Indexed /DeviceRGB 1 <ff0000>]", std::nullopt},                                   // short
        {"[/Indexed /DeviceRGB 256 <ff0000>]", std::nullopt},                                 // hival past 255
        {"[/Indexed /DeviceRGB -1 <>]", std::nullopt},
        {"[/Indexed /DeviceRGB 1.0 <ff000000ff00>]", std::nullopt},
        {"[/Indexed /DeviceCMYK 0 <00000000>]", std::nullopt},  // a base that is not grey or RGB
        {"[/Indexed 20 0 R 0 <102030>]", std::nullopt},         // an ICCBased base
        {"[/Indexed /DeviceRGB 0 99 0 R]", std::nullopt},       // a missing lookup stream
        {"[/Indexed /DeviceRGB]", std::nullopt},
    };
    for (const auto& c : cases) {
        const ImageColorSpace cs = image_colorspace(parse(c.cs), scope);
        EXPECT_TRUE(cs.indexed) << c.cs;
        EXPECT_EQ(cs.components, 1u) << c.cs;
        ASSERT_EQ(cs.palette.has_value(), c.table.has_value()) << c.cs;
        if (!c.table) continue;
        const ByteView t = cs.palette->table.view();
        EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.end()), *c.table) << c.cs;
        EXPECT_EQ(cs.palette->base_components, c.base) << c.cs;
        EXPECT_EQ(cs.palette->entries, c.table->size() / c.base) << c.cs;
    }
    // A lookup stream needs the document.
    EXPECT_FALSE(image_colorspace(parse("[/Indexed /DeviceRGB 1 29 0 R]"), {}).palette);
}
