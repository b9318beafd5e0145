// Colour operators of the page interpreter: G, g, RG, rg, K, k set the device colour space and the
// colour of one side; SC, SCN, sc, scn set the colour from the operand count alone. CS and cs do
// nothing, so a named colour space never becomes current.
#pragma once

#include "core/interp/interpreter.h"

namespace kestune::interp {

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_G(OperandStack& ops) {
    auto g = ops.pop_number();
    if (!g) return;
    graphicstate.scs = device_gray_space();
    graphicstate.scolor = Color::gray(*g);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_g(OperandStack& ops) {
    auto g = ops.pop_number();
    if (!g) return;
    graphicstate.ncs = device_gray_space();
    graphicstate.ncolor = Color::gray(*g);
}

// RG/rg need three operands and K/k four; operands that are not numbers count as 0.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_RG(OperandStack& ops) {
    if (ops.size() < 3) return;
    const double b = ops.pop_number_or(0), g = ops.pop_number_or(0), r = ops.pop_number_or(0);
    graphicstate.scs = device_rgb_space();
    graphicstate.scolor = Color::rgb(r, g, b);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_rg(OperandStack& ops) {
    if (ops.size() < 3) return;
    const double b = ops.pop_number_or(0), g = ops.pop_number_or(0), r = ops.pop_number_or(0);
    graphicstate.ncs = device_rgb_space();
    graphicstate.ncolor = Color::rgb(r, g, b);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_K(OperandStack& ops) {
    if (ops.size() < 4) return;
    const double k = ops.pop_number_or(0), y = ops.pop_number_or(0);
    const double m = ops.pop_number_or(0), c = ops.pop_number_or(0);
    graphicstate.scs = device_cmyk_space();
    graphicstate.scolor = Color::cmyk(c, m, y, k);
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_k(OperandStack& ops) {
    if (ops.size() < 4) return;
    const double k = ops.pop_number_or(0), y = ops.pop_number_or(0);
    const double m = ops.pop_number_or(0), c = ops.pop_number_or(0);
    graphicstate.ncs = device_cmyk_space();
    graphicstate.ncolor = Color::cmyk(c, m, y, k);
}

// In a space named Pattern the top operand must be the pattern's name: alone it gives a coloured
// pattern, with 1, 3 or 4 numbers below it an uncoloured one. Elsewhere the numbers among all
// operands (bottom to top) give a grey, RGB or CMYK colour by their count, whatever the space.
// Any other shape leaves the colour unchanged.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::set_color_from_operands(OperandStack& ops, const PDFColorSpace& space, Color& color) {
    if (space.name == "Pattern") {
        const parser::PSToken* top = ops.top();
        if (!top || !top->literal_if()) return;
        std::string name = ops.pop_name()->str();
        if (ops.empty()) {
            color = Color::pattern_colored(std::move(name));
            return;
        }
        auto base = parse_color_components(ops.tokens());
        if (base) color = Color::pattern_uncolored(std::move(*base), std::move(name));
        return;
    }
    if (auto c = parse_color_components(ops.tokens())) color = std::move(*c);
}

}  // namespace kestune::interp
