// Marked-content operators of the page interpreter: BMC and BDC open a tag on the device (BDC
// with its property list), EMC closes one. The interpreter does not match them; the device does.
#pragma once

#include <utility>

#include "core/interp/interpreter.h"

namespace kestune::interp {

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_BMC(OperandStack& ops) {
    auto tag = ops.pop_name();
    if (!tag) return;
    device.begin_tag(parser::PSLiteral(std::move(*tag)), std::nullopt);
}

// The top operand is the property operand, whatever its kind; without a tag name below it the
// operator does nothing. Unresolvable properties give an empty list, never a skipped tag.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_BDC(OperandStack& ops) {
    std::optional<parser::PSToken> operand = ops.pop_any();
    auto tag = ops.pop_name();
    if (!tag) return;
    PDFStackDict props = props_from_token(operand ? &*operand : nullptr, res->dict(), doc);
    device.begin_tag(parser::PSLiteral(std::move(*tag)), std::move(props));
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_EMC() {
    device.end_tag();
}

}  // namespace kestune::interp
