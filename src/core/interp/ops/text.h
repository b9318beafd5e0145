// Text operators of the page interpreter: BT, Tc, Tw, Tz, TL, Tf, Tr, Ts, Td, TD, Tm, T*, Tj, TJ,
// ' and ". The interpreter keeps the text state and hands every shown string, undecoded, to the
// device, which places the glyphs and advances the text state.
#pragma once

#include <cmath>

#include "core/interp/interpreter.h"

namespace kestune::interp {

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_BT() {
    textstate.reset();
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Tc(OperandStack& ops) {
    if (auto v = ops.pop_number()) textstate.charspace = *v;
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Tw(OperandStack& ops) {
    if (auto v = ops.pop_number()) textstate.wordspace = *v;
}

// The percentage as written: 100 is normal width.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Tz(OperandStack& ops) {
    if (auto v = ops.pop_number()) textstate.scaling = *v;
}

// `leading` holds the vertical move of a new line, the negated PDF leading.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_TL(OperandStack& ops) {
    if (auto v = ops.pop_number()) textstate.leading = -*v;
}

// Two operands needed; a size that is not a number counts as 12, a font that is not a name as the
// empty name. A name missing from the fonts keeps the current font but still sets name and size.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Tf(OperandStack& ops) {
    if (ops.size() < 2) return;
    const double size = ops.pop_number_or(12.0);
    kestune::Name name = ops.pop_name().value_or(kestune::Name());
    // The name in force already stands for the font in force: only Tf sets either, always both,
    // with the fonts of the resources in force (q/Q and forms save and restore them together).
    if (!textstate.fontname || *textstate.fontname != name.view()) {
        if (const FontRef& font = res->font(name.view())) textstate.font = font;
        textstate.fontname = name.str();
    }
    textstate.fontsize = size;
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Tr(OperandStack& ops) {
    if (auto v = ops.pop_int()) textstate.render = *v;
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Ts(OperandStack& ops) {
    if (auto v = ops.pop_number()) textstate.rise = *v;
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Td(OperandStack& ops) {
    auto t = ops.pop_point();
    if (!t) return;
    textstate.matrix = utils::translate_matrix(textstate.matrix, *t);
    textstate.linematrix = {0.0, 0.0};
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_TD(OperandStack& ops) {
    auto t = ops.pop_point();
    if (!t) return;
    textstate.matrix = utils::translate_matrix(textstate.matrix, *t);
    textstate.leading = (*t)[1];
    textstate.linematrix = {0.0, 0.0};
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Tm(OperandStack& ops) {
    auto m = ops.pop_matrix();
    if (!m) return;
    textstate.matrix = *m;
    textstate.linematrix = {0.0, 0.0};
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_T_star() {
    auto& m = textstate.matrix;
    m[4] = std::fma(textstate.leading, m[2], m[4]);
    m[5] = std::fma(textstate.leading, m[3], m[5]);
    textstate.linematrix = {0.0, 0.0};
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::show_text() {
    size_t bytes = 0;
    for (const PDFTextSeqItem& item : seq_) {
        if (const std::string* b = item.bytes_if()) bytes += b->size();
    }
    if (!budget.count_text(bytes)) return;
    device.render_string(textstate, std::span<const PDFTextSeqItem>(seq_), graphicstate.ncs, graphicstate);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Tj(OperandStack& ops) {
    auto s = ops.pop_string();
    if (!s) return;
    seq_.clear();
    seq_.push_back(PDFTextSeqItem::bytes(std::move(*s)));
    show_text();
}

// An empty array is still shown (an empty sequence); an operand that is not an array is skipped.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_TJ(OperandStack& ops) {
    if (!ops.pop_text_seq(seq_)) return;
    show_text();
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::show_on_next_line(std::string bytes) {
    do_T_star();
    seq_.clear();
    seq_.push_back(PDFTextSeqItem::bytes(std::move(bytes)));
    show_text();
}

// ' with an operand that is not a string does nothing, not even the line move.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_quote(OperandStack& ops) {
    auto s = ops.pop_string();
    if (!s) return;
    show_on_next_line(std::move(*s));
}

// " needs three operands; spacings that are not numbers count as 0 and a string that is not one as
// the empty string, which is still shown on the next line.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_doublequote(OperandStack& ops) {
    if (ops.size() < 3) return;
    std::string s = ops.pop_string().value_or(std::string());
    const double ac = ops.pop_number_or(0.0);
    const double aw = ops.pop_number_or(0.0);
    textstate.wordspace = aw;
    textstate.charspace = ac;
    show_on_next_line(std::move(s));
}

}  // namespace kestune::interp
