// Graphics-state operators of the page interpreter: q, Q, cm, w, J, j, M, d, ri, i, gs.
#pragma once

#include <cmath>

#include "core/interp/interpreter.h"

namespace kestune::interp {

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::set_current_state(SavedState state) {
    ctm = state.ctm;
    textstate = std::move(state.textstate);
    graphicstate = std::move(state.graphicstate);
    device.set_ctm(ctm);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_q() {
    gstack.push_back(get_current_state());
}

// An unmatched Q does nothing (and tells the device nothing). The path is not part of the state.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_Q() {
    if (gstack.empty()) return;
    SavedState state = std::move(gstack.back());
    gstack.pop_back();
    set_current_state(std::move(state));
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_cm(OperandStack& ops) {
    auto m = ops.pop_matrix();
    if (!m) return;
    ctm = utils::mult_matrix(*m, ctm);
    device.set_ctm(ctm);
}

// The width is stored in device scale: multiplied by the x-axis scale of the ctm in force now, so a
// later cm does not change it.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_w(OperandStack& ops) {
    auto width = ops.pop_number();
    if (!width) return;
    graphicstate.linewidth = *width * std::hypot(ctm[0], ctm[1]);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_J(OperandStack& ops) {
    if (auto cap = ops.pop_int()) graphicstate.linecap = *cap;
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_j(OperandStack& ops) {
    if (auto join = ops.pop_int()) graphicstate.linejoin = *join;
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_M(OperandStack& ops) {
    if (auto limit = ops.pop_number()) graphicstate.miterlimit = *limit;
}

// Two operands needed; a phase that is not a number counts as 0, an array that is not one as [].
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_d(OperandStack& ops) {
    if (ops.size() < 2) return;
    const double phase = ops.pop_number_or(0.0);
    std::vector<double> array = ops.pop_array().value_or(std::vector<double>{});
    graphicstate.dash = std::make_pair(std::move(array), phase);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_ri(OperandStack& ops) {
    if (auto intent = ops.pop_name()) graphicstate.intent = intent->str();
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_i(OperandStack& ops) {
    if (auto flatness = ops.pop_number()) graphicstate.flatness = *flatness;
}

// Named graphics-state parameters are not applied; the name is only consumed.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_gs(OperandStack& ops) {
    (void)ops.pop_name();
}

}  // namespace kestune::interp
