// XObjects and inline images in the page interpreter. Do looks the name up among the XObjects of
// the resources in force; an inline image reaches the device as a figure holding one image.
#pragma once

#include <string>

#include "core/interp/interpreter.h"

namespace kestune::interp {

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Do(OperandStack& ops) {
    auto name = ops.pop_name();
    if (!name) return;
    draw_xobject(name->str());
}

// A name missing from the XObjects of the resources in force is skipped. Forms and images found
// there are not drawn yet.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::draw_xobject(const std::string& name) {
    xobj_trace("Do XObject: ", name);
    if (!res.xobjmap.contains(name)) return;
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
    device.render_image(name, stream);
    device.end_figure(name);
}

}  // namespace kestune::interp
