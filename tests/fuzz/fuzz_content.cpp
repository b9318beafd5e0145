// Fuzz target: the content tokenizer over the input cut into up to four streams, then the page
// interpreter over a device that records every call, with a font and a form in its resources.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/interp/content.h"
#include "core/interp/interpreter.h"

using namespace kestune;
using namespace kestune::interp;

namespace {

// Records every call as text, up to a bound, as a device that keeps what it is told would.
struct RecordingDevice : PDFDevice {
    std::string log;
    void note(std::string_view what) {
        if (log.size() < (size_t{1} << 20)) log.append(what).push_back('\n');
    }
    void set_ctm(const utils::Matrix& m) { note(std::to_string(m[0] + m[5])); }
    void begin_figure(std::string_view name, const utils::Rect&, const utils::Matrix&) { note(name); }
    void end_figure(std::string_view name) { note(name); }
    void paint_path(const PDFGraphicState& gs, bool, bool, bool, std::span<const PathSegment> path) {
        note("path " + std::to_string(path.size()) + " " + std::to_string(gs.linewidth));
    }
    void render_image(std::string_view name, const PDFStream& stream, const PDFDict& resources) {
        note(std::string(name) + " " + std::to_string(stream.rawdata.size()) + " " + std::to_string(resources.size()));
    }
    void render_string(PDFTextState& ts, std::span<const PDFTextSeqItem> seq, const PDFColorSpace&,
                       const PDFGraphicState&) {
        std::string text;
        for (const PDFTextSeqItem& item : seq) {
            const std::string* b = item.bytes_if();
            if (!b || !ts.font) continue;
            for (uint32_t cid : ts.font->decode(as_bytes(*b))) text += ts.font->to_unichr(cid).value_or("?");
        }
        note(text);
    }
    void begin_tag(const parser::PSLiteral& tag, std::optional<PDFStackDict> props) {
        note(std::string(tag.name.view()) + (props ? " props" : ""));
    }
    void end_tag() { note("end tag"); }
    void do_tag(const parser::PSLiteral& tag, std::optional<PDFStackDict>) { note(tag.name.view()); }
};

PDFDict resources_with(std::string_view form_content) {
    PDFDict font;
    font.set(Name("Type"), PDFObject(Name("Font")));
    font.set(Name("Subtype"), PDFObject(Name("Type1")));
    font.set(Name("BaseFont"), PDFObject(Name("Helvetica")));
    PDFDict fonts;
    fonts.set(Name("F1"), PDFObject(std::move(font)));
    PDFDict form;
    form.set(Name("Subtype"), PDFObject(Name("Form")));
    form.set(Name("BBox"), PDFObject(PDFArray{PDFObject(0), PDFObject(0), PDFObject(10), PDFObject(10)}));
    PDFDict image;
    image.set(Name("Subtype"), PDFObject(Name("Image")));
    image.set(Name("Width"), PDFObject(1));
    image.set(Name("Height"), PDFObject(1));
    PDFDict xobjects;
    xobjects.set(Name("Fm"), PDFObject(PDFStream(std::move(form), PdfBytes::copy_of(as_bytes(form_content)))));
    xobjects.set(Name("Im"), PDFObject(PDFStream(std::move(image), PdfBytes::copy_of(as_bytes("\xff")))));
    PDFDict resources;
    resources.set(Name("Font"), PDFObject(std::move(fonts)));
    resources.set(Name("XObject"), PDFObject(std::move(xobjects)));
    return resources;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Three cut points from the first bytes; the rest is the content.
    const ByteView content(data + 3, size - 3);
    std::vector<size_t> cuts{0};
    for (int i = 0; i < 3; ++i) cuts.push_back(content.size() * data[i] / 255);
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(content.size());
    std::vector<PdfBytes> streams;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        streams.push_back(PdfBytes::copy_of(content.subspan(cuts[i], cuts[i + 1] - cuts[i])));
    }

    // The tokens with their positions, as a reader of content would take them.
    {
        PDFContentParser parser(streams);
        size_t last = 0;
        for (int i = 0; i < 1000000; ++i) {
            auto token = parser.next_with_pos();
            if (!token) break;
            last = token->first;
            (void)token->second.debug_text();
        }
        (void)last;
    }

    // The interpreter: the content is also the form's, so Do runs it again inside itself.
    RecordingDevice device;
    PDFResourceManager rsrcmgr;
    PDFPageInterpreter<RecordingDevice> interpreter(rsrcmgr, device);
    interpreter.init_resources(resources_with(as_chars(content).substr(0, 4096)), nullptr);
    interpreter.init_state(utils::kIdentityMatrix);
    interpreter.execute(streams);
    return 0;
}
