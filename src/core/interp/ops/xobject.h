// XObjects and inline images in the page interpreter. Do looks the name up among the XObjects of
// the resources in force; an inline image reaches the device as a figure holding one image. Both
// kinds of image reach it with the resources in force where they are drawn.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/interp/interpreter.h"

namespace kestune::interp {

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Do(OperandStack& ops) {
    auto name = ops.pop_name();
    if (!name) return;
    draw_xobject(name->str());
}

// A name missing from the XObjects of the resources in force, a missing or non-name Subtype, a
// form without a usable BBox or whose content cannot be decoded, and an image without Width or
// Height are skipped. A form that is already running is skipped (recursion), whatever name it is
// met under; forms are told apart by their stream, not their name, since each form names its
// XObjects in its own resources and one name may stand for a different form at every level.
// Forms past the depth bound are skipped too. Every run of a form counts towards the page's bound
// on form runs, and one past it fails the page with that bound's error (a form drawing the next
// level twice, forty levels deep, would otherwise run 2^40 times), as a form whose content would
// take the page past its other bounds does.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::draw_xobject(const std::string& name) {
    xobj_trace("Do XObject: ", name);
    // Stays for the Do: the resources it comes from stay held (in the saved state while a form
    // runs), and a run may add to them, never take from them.
    const std::shared_ptr<const PDFStream>& found = res->xobject(name);
    if (!found) return;
    const PDFStream& xobj = *found;
    const PDFObject* subtype_obj = xobj.get("Subtype");
    const kestune::Name* subtype = subtype_obj ? subtype_obj->name_if() : nullptr;
    if (!subtype) return;

    if (*subtype == "Image") {
        if (!xobj.attrs.contains("Width") || !xobj.attrs.contains("Height")) return;
        if (!budget.count_graphics(1)) return;
        device.begin_figure(name, utils::Rect{0.0, 0.0, 1.0, 1.0}, utils::kIdentityMatrix);
        device.render_image(name, xobj, res->dict());
        device.end_figure(name);
        return;
    }
    if (*subtype != "Form" || !xobj.attrs.contains("BBox")) return;

    const StreamKey form = StreamKey::of(xobj);
    if (std::find(xobj_stack.begin(), xobj_stack.end(), form) != xobj_stack.end()) {
        xobj_trace("Skip recursive Form XObject: ", name);
        return;
    }
    if (xobj_stack.size() >= kMaxFormDepth) return;
    xobj_trace("Do Form XObject: ", name);
    const std::optional<utils::Rect> bbox = parse_bbox(xobj.get("BBox"));
    if (!bbox) return;
    const utils::Matrix matrix = parse_matrix(xobj.get("Matrix"));

    // Decoded once per page (content past the page's bounds ends the page there).
    std::vector<PdfBytes> streams;
    if (doc) {
        auto data = budget.decode(*doc, xobj);
        if (!data) {
            xobj_trace("Do Form XObject: ", name, " decode failed");
            return;
        }
        streams.push_back(std::move(*data));
    } else if (xobj.data) {
        streams.push_back(PdfBytes::copy_of(*xobj.data));
    } else {
        streams.push_back(xobj.rawdata);  // shared, not copied
    }
    if (xobj_trace_enabled()) xobj_trace("Do Form XObject: ", name, " data len " + std::to_string(streams[0].size()));
    if (!budget.run_content(streams[0].size(), &form) || !budget.count_graphics(1) || !budget.count_form_run()) return;

    // The form's own resources, loaded once on the page; without them it shares those in force.
    std::shared_ptr<LoadedResources> form_res = form_resources_.of(found, doc);
    if (!form_res) form_res = res;
    const utils::Matrix form_ctm = utils::mult_matrix(matrix, ctm);
    InterpreterState saved = snapshot_state();
    xobj_stack.push_back(form);
    device.begin_figure(name, *bbox, matrix);
    render_contents(std::move(form_res), streams, form_ctm);
    device.end_figure(name);
    xobj_stack.pop_back();
    restore_state(std::move(saved));
}

// The form's run resets the graphics and text state, so they are moved out rather than copied;
// the resources in force are handed over, not copied.
template <class D>
    requires std::derived_from<D, PDFDevice>
typename PDFPageInterpreter<D>::InterpreterState PDFPageInterpreter<D>::snapshot_state() {
    InterpreterState s{std::move(gstack), ctm,           std::move(textstate), std::move(graphicstate),
                       std::move(curpath), current_point, res};
    gstack.clear();
    curpath.clear();
    return s;
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::restore_state(InterpreterState state) {
    gstack = std::move(state.gstack);
    ctm = state.ctm;
    textstate = std::move(state.textstate);
    graphicstate = std::move(state.graphicstate);
    curpath = std::move(state.curpath);
    current_point = state.current_point;
    res = std::move(state.res);
    device.set_ctm(ctm);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::render_contents(std::shared_ptr<LoadedResources> resources,
                                            const std::vector<PdfBytes>& streams, const utils::Matrix& new_ctm) {
    res = std::move(resources);
    init_state(new_ctm);
    execute(streams);
}

// Inline images are named inline0, inline1, ... in the order this interpreter meets them, across
// pages and forms.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_inline_image(InlineImage image) {
    const PDFStream stream = inline_image_stream(std::move(image));
    const std::string name = "inline" + std::to_string(inline_image_id);
    ++inline_image_id;
    device.begin_figure(name, utils::Rect{0.0, 0.0, 1.0, 1.0}, utils::kIdentityMatrix);
    device.render_image(name, stream, res->dict());
    device.end_figure(name);
}

}  // namespace kestune::interp
