// PDFPageInterpreter: runs a page's content streams against a device. It keeps the graphics
// state, the text state and the current path, and reports matrices, painted paths, shown strings,
// images, figures and marked-content tags to the device. One instance per device type, bound at
// build time; the operators live in interp/ops/, one header per family.
//
// Content never makes it fail: an operator with missing or mistyped operands is skipped (or takes
// its documented defaults), unknown operators are consumed, and the operand stack is emptied after
// every operator.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/page.h"
#include "core/error.h"
#include "core/interp/content.h"
#include "core/interp/device.h"
#include "core/interp/operands.h"
#include "core/interp/page_budget.h"
#include "core/interp/resources.h"
#include "core/interp/types.h"
#include "core/model/color.h"
#include "core/model/objects.h"
#include "core/model/state.h"
#include "core/utils/limits.h"
#include "core/utils/matrix.h"

namespace kestune::interp {

// The page's media box (0 0 612 792 when it has none) and its initial matrix: the rotation
// (exactly 90, 180 or 270; anything else is none), then the user unit applied first.
struct PageSetup {
    utils::Rect mediabox;
    utils::Matrix matrix;
};
PageSetup page_setup(const document::PDFPage& page);

// A marked-content property value from a PDF object; references are followed through `doc`
// (without one, or when resolution fails, they give nothing). Null and streams give nothing. A
// reference met again inside its own conversion gives nothing, and so does nesting past a fixed
// depth or values past a fixed total, so hostile property lists cannot make it run away.
std::optional<PDFStackValue> pdfobject_to_stackvalue(const PDFObject& obj, const document::PDFDocument* doc);

// The property list `name` of the resources' Properties dictionary, converted; empty when there is
// none, it cannot be resolved, or it is not a dictionary.
PDFStackDict properties_dict(const PDFDict& resources, std::string_view name, const document::PDFDocument* doc);

// The properties of a BDC operand: a dictionary converted entry by entry, a name looked up in the
// resources, anything else (or none) an empty list.
PDFStackDict props_from_token(const parser::PSToken* operand, const PDFDict& resources,
                              const document::PDFDocument* doc);

// The stream of an inline image: its dictionary converted to PDF objects with the abbreviated keys
// W, H, F, CS, IM, DP and BPC expanded, and its data as is (not decoded, not copied).
PDFStream inline_image_stream(InlineImage image);

// The predefined DeviceGray, DeviceRGB and DeviceCMYK colour spaces.
const PDFColorSpace& device_gray_space();
const PDFColorSpace& device_rgb_space();
const PDFColorSpace& device_cmyk_space();

// Whether a value of KESTUNE_DEBUG_XOBJ turns the XObject trace on: exactly "1".
bool xobj_trace_value_enables(const char* value);
// Whether the XObject trace is on. The environment is read once, on first use: reading it at
// every trace point would race with a host that changes its environment while pages run.
bool xobj_trace_enabled();
// The trace line `prefix` + `name` + `suffix` + newline, written to standard error when the trace is on.
void xobj_trace(std::string_view prefix, std::string_view name, std::string_view suffix = {});

// A Form XObject's BBox: the first four entries of an array of at least four numbers (not
// resolved); none for anything else.
std::optional<utils::Rect> parse_bbox(const PDFObject* value);
// A Form XObject's Matrix: the first six entries of an array of at least six numbers (not
// resolved); the identity for anything else, also a missing entry.
utils::Matrix parse_matrix(const PDFObject* value);
// The content streams of a page dictionary, decoded through the page's budget, in their order.
// Array elements that are null or no stream are skipped; a stream that fails to resolve or decode
// fails the call, and so does content past the page's bounds (then `budget` holds the error).
Result<std::vector<PdfBytes>> decode_page_contents(const PDFDict& attrs, const document::PDFDocument& doc,
                                                   PageBudget& budget);

// Bounds on Form XObjects within one page: forms nested deeper than kMaxFormDepth are skipped, and
// a run past kMaxFormRunsPerPage fails the page with the error of that bound in its budget
// (PageLimits::form_runs): a form drawing the next level twice would otherwise take time
// exponential in its depth.
using utils::limits::kMaxFormDepth;
using utils::limits::kMaxFormRunsPerPage;

template <class Device>
    requires std::derived_from<Device, PDFDevice>
class PDFPageInterpreter {
public:
    // What q saves and Q restores.
    struct SavedState {
        utils::Matrix ctm;
        PDFTextState textstate;
        PDFGraphicState graphicstate;
    };
    // Everything of the caller that a Form XObject run replaces.
    struct InterpreterState {
        std::vector<SavedState> gstack;
        utils::Matrix ctm;
        PDFTextState textstate;
        PDFGraphicState graphicstate;
        std::vector<PathSegment> curpath;
        std::optional<utils::Point> current_point;
        std::shared_ptr<LoadedResources> res;
    };

    PDFPageInterpreter(PDFResourceManager& rsrcmgr, Device& device) : rsrcmgr(rsrcmgr), device(device) {}
    PDFPageInterpreter(const PDFPageInterpreter&) = delete;
    PDFPageInterpreter& operator=(const PDFPageInterpreter&) = delete;

    // Runs one page through the device: begin_page, resources, state reset, the content streams
    // (the preloaded ones, else those of the page dictionary read through `doc`), end_page. The
    // errors are those of reading the content streams and of content past the page's bounds or
    // its call's budget (see PageBudget); then end_page is not called.
    Result<void> process_page(const document::PDFPage& page, const document::PDFDocument* doc);
    // Makes a resource dictionary (copied) the resources in force, for a new page: the resources
    // of the forms run before are dropped.
    void init_resources(const PDFDict& resources, const document::PDFDocument* doc) {
        form_resources_.clear();
        res = LoadedResources::of_copy(resources, doc);
    }
    // Resets the graphics-state stack, matrix (told to the device), text state, graphics state and
    // path for a new content run. Resources, the inline-image count and the form stack stay.
    void init_state(const utils::Matrix& new_ctm);
    // Runs the operators of the content streams, read as one sequence. Stops early only when the
    // page's budget runs out (the budget then holds the page's error).
    void execute(const std::vector<PdfBytes>& streams);

    std::optional<PDFStackValue> to_stackvalue(const PDFObject& obj) const { return pdfobject_to_stackvalue(obj, doc); }

    // --- state, as the operators leave it ---
    PDFResourceManager& rsrcmgr;
    Device& device;
    std::vector<SavedState> gstack;
    utils::Matrix ctm = utils::kIdentityMatrix;
    PDFTextState textstate;
    PDFGraphicState graphicstate;
    std::vector<PathSegment> curpath;
    std::optional<utils::Point> current_point;
    // The resources in force: their dictionary, fonts and XObjects (never null).
    std::shared_ptr<LoadedResources> res = std::make_shared<LoadedResources>();
    size_t inline_image_id = 0;
    std::vector<StreamKey> xobj_stack;  // the streams of the forms being run, outermost first
    const document::PDFDocument* doc = nullptr;
    PageBudget budget;                    // what the current page may still cost (reset by process_page)

    // --- operators (interp/ops/) ---
    // Carries out one operator; the caller empties the operand stack afterwards.
    void dispatch(parser::KeywordKind kind, OperandStack& ops);

    // graphics state
    SavedState get_current_state() const { return {ctm, textstate.copy(), graphicstate.copy()}; }
    void set_current_state(SavedState state);
    void do_q();
    void do_Q();
    void do_cm(OperandStack& ops);
    void do_w(OperandStack& ops);
    void do_J(OperandStack& ops);
    void do_j(OperandStack& ops);
    void do_M(OperandStack& ops);
    void do_d(OperandStack& ops);
    void do_ri(OperandStack& ops);
    void do_i(OperandStack& ops);
    void do_gs(OperandStack& ops);

    // path construction and painting
    void do_m(OperandStack& ops);
    void do_l(OperandStack& ops);
    void do_c(OperandStack& ops);
    void do_v(OperandStack& ops);
    void do_y(OperandStack& ops);
    void do_h();
    void do_re(OperandStack& ops);
    // Appends a segment to the current path, counted in the page's budget.
    void push_segment(const PathSegment& segment) {
        if (budget.count_graphics(1)) curpath.push_back(segment);
    }
    // Hands the whole current path (also an empty one) to the device, then empties it.
    void paint_path(bool close, bool stroke, bool fill, bool evenodd);
    void do_n();

    // text
    void do_BT();
    void do_Tc(OperandStack& ops);
    void do_Tw(OperandStack& ops);
    void do_Tz(OperandStack& ops);
    void do_TL(OperandStack& ops);
    void do_Tf(OperandStack& ops);
    void do_Tr(OperandStack& ops);
    void do_Ts(OperandStack& ops);
    void do_Td(OperandStack& ops);
    void do_TD(OperandStack& ops);
    void do_Tm(OperandStack& ops);
    void do_T_star();
    void do_Tj(OperandStack& ops);
    void do_TJ(OperandStack& ops);
    void do_quote(OperandStack& ops);
    void do_doublequote(OperandStack& ops);
    // The next line, then the string shown.
    void show_on_next_line(std::string bytes);
    // One render_string call with the reusable sequence buffer.
    void show_text();

    // colour
    void do_G(OperandStack& ops);
    void do_g(OperandStack& ops);
    void do_RG(OperandStack& ops);
    void do_rg(OperandStack& ops);
    void do_K(OperandStack& ops);
    void do_k(OperandStack& ops);
    // SC/SCN (stroking) and sc/scn (non-stroking): the colour only, never the colour space.
    void do_SC(OperandStack& ops) { set_color_from_operands(ops, graphicstate.scs, graphicstate.scolor); }
    void do_sc(OperandStack& ops) { set_color_from_operands(ops, graphicstate.ncs, graphicstate.ncolor); }
    void set_color_from_operands(OperandStack& ops, const PDFColorSpace& space, Color& color);
    void set_stroke_color(const PDFColorSpace& space, Color color) {
        graphicstate.scs = space;
        graphicstate.scolor = std::move(color);
    }
    void set_fill_color(const PDFColorSpace& space, Color color) {
        graphicstate.ncs = space;
        graphicstate.ncolor = std::move(color);
    }

    // XObjects and inline images
    void do_Do(OperandStack& ops);
    // Draws the XObject of that resource name: a form runs in place between begin_figure and
    // end_figure, an image is reported as a one-image figure.
    void draw_xobject(const std::string& name);
    // Moves the caller's state out (stack, path, resources) and copies the rest.
    InterpreterState snapshot_state();
    // Makes the saved state current again and tells the device the restored matrix.
    void restore_state(InterpreterState state);
    // Makes `resources` those in force, resets the state under `new_ctm` and runs the streams.
    void render_contents(std::shared_ptr<LoadedResources> resources, const std::vector<PdfBytes>& streams,
                         const utils::Matrix& new_ctm);
    void do_inline_image(InlineImage image);

    // marked content
    void do_BMC(OperandStack& ops);
    void do_BDC(OperandStack& ops);
    void do_EMC();

private:
    std::vector<PDFTextSeqItem> seq_;  // the sequence of the operator being shown, reused
    FormResources form_resources_;     // the resources of the page's forms, by dictionary
};

template <class Device>
    requires std::derived_from<Device, PDFDevice>
Result<void> PDFPageInterpreter<Device>::process_page(const document::PDFPage& page,
                                                      const document::PDFDocument* d) {
    doc = d;
    budget.reset();
    // A heavy page leaves its call's gate once its layout is done, whatever the outcome.
    struct Release {
        PageBudget& budget;
        ~Release() { budget.release(); }
    } release{budget};
    // A page of a call that has used up its content budget does not start.
    if (!budget.call_open()) return fail(*budget.error());
    const PageSetup setup = page_setup(page);
    device.begin_page(page.pageid, setup.mediabox, setup.matrix);
    init_resources(page.resources, doc);
    init_state(setup.matrix);
    if (!page.contents.empty()) {
        for (const PdfBytes& s : page.contents) {
            if (!budget.run_content(s.size())) return fail(*budget.error());
        }
        execute(page.contents);
    } else if (doc) {
        auto streams = decode_page_contents(page.attrs, *doc, budget);
        if (!streams) return fail(std::move(streams).error());
        execute(*streams);
    }
    if (budget.failed()) return fail(*budget.error());
    device.end_page(page.pageid);
    return {};
}

template <class Device>
    requires std::derived_from<Device, PDFDevice>
void PDFPageInterpreter<Device>::init_state(const utils::Matrix& new_ctm) {
    gstack.clear();
    ctm = new_ctm;
    device.set_ctm(ctm);
    textstate = PDFTextState();
    graphicstate = PDFGraphicState();
    curpath.clear();
    current_point.reset();
}

template <class Device>
    requires std::derived_from<Device, PDFDevice>
void PDFPageInterpreter<Device>::execute(const std::vector<PdfBytes>& streams) {
    if (streams.empty()) return;
    PDFContentParser parser(streams);
    OperandStack ops;
    std::optional<InlineImage> image;
    while (!budget.failed()) {
        const PDFContentParser::Command c = parser.next_op(ops.storage(), image);
        if (c.type == PDFContentParser::Command::Type::End) break;
        if (c.type == PDFContentParser::Command::Type::Operator) {
            // Past the page's operator budget the operator is not run and the loop ends.
            if (budget.count_operator()) dispatch(c.op, ops);
        } else {
            if (budget.count_operator() && budget.count_graphics(1)) do_inline_image(std::move(*image));
            image.reset();
        }
        ops.clear();
    }
}

template <class Device>
    requires std::derived_from<Device, PDFDevice>
void PDFPageInterpreter<Device>::dispatch(parser::KeywordKind kind, OperandStack& ops) {
    using K = parser::KeywordKind;
    switch (kind) {
        case K::Qq: return do_q();
        case K::Q: return do_Q();
        case K::Cm: return do_cm(ops);
        case K::Ww: return do_w(ops);
        case K::J: return do_J(ops);
        case K::Jj: return do_j(ops);
        case K::M: return do_M(ops);
        case K::D: return do_d(ops);
        case K::Ri: return do_ri(ops);
        case K::I: return do_i(ops);
        case K::Gs: return do_gs(ops);

        case K::Mm: return do_m(ops);
        case K::L: return do_l(ops);
        case K::C: return do_c(ops);
        case K::V: return do_v(ops);
        case K::Y: return do_y(ops);
        case K::H: return do_h();
        case K::Re: return do_re(ops);
        case K::S: return paint_path(false, true, false, false);
        case K::Ss: return paint_path(true, true, false, false);
        case K::F:
        case K::Ff: return paint_path(false, false, true, false);
        case K::FStar: return paint_path(false, false, true, true);
        case K::B: return paint_path(false, true, true, false);
        case K::BStar: return paint_path(false, true, true, true);
        case K::Bb: return paint_path(true, true, true, false);
        case K::BbStar: return paint_path(true, true, true, true);
        case K::N: return do_n();

        case K::BT: return do_BT();
        case K::Tc: return do_Tc(ops);
        case K::Tw: return do_Tw(ops);
        case K::Tz: return do_Tz(ops);
        case K::TL: return do_TL(ops);
        case K::Tf: return do_Tf(ops);
        case K::Tr: return do_Tr(ops);
        case K::Ts: return do_Ts(ops);
        case K::Td: return do_Td(ops);
        case K::TD: return do_TD(ops);
        case K::Tm: return do_Tm(ops);
        case K::TStar: return do_T_star();
        case K::Tj: return do_Tj(ops);
        case K::TJ: return do_TJ(ops);
        case K::Quote: return do_quote(ops);
        case K::DoubleQuote: return do_doublequote(ops);

        case K::G: return do_G(ops);
        case K::Gg: return do_g(ops);
        case K::RG: return do_RG(ops);
        case K::Rg: return do_rg(ops);
        case K::K: return do_K(ops);
        case K::Kk: return do_k(ops);
        case K::SC:
        case K::SCN: return do_SC(ops);
        case K::Sc:
        case K::Scn: return do_sc(ops);

        case K::Do: return do_Do(ops);
        case K::BMC: return do_BMC(ops);
        case K::BDC: return do_BDC(ops);
        case K::EMC: return do_EMC();

        // Clipping is not modelled; colour spaces are not selected; ET, marked-content points,
        // shadings, Type 3 glyph metrics, compatibility sections, the inline-image keywords (the
        // tokenizer delivers an image whole) and the words of other syntaxes do nothing.
        default: return;
    }
}

}  // namespace kestune::interp

#include "core/interp/ops/color.h"
#include "core/interp/ops/graphics_state.h"
#include "core/interp/ops/marked_content.h"
#include "core/interp/ops/path.h"
#include "core/interp/ops/text.h"
#include "core/interp/ops/xobject.h"
