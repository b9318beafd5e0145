// Colour operators of the page interpreter: G, g, RG, rg, K, k set the device colour space and the
// colour of one side; SC, SCN, sc, scn set the colour from the operand count alone. CS and cs do
// nothing, so a named colour space never becomes current.
#pragma once

#include "core/interp/interpreter.h"

namespace kestune::interp {

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_G(OperandStack& ops) {
    if (auto g = ops.pop_number()) set_stroke_color(device_gray_space(), Color::gray(*g));
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_g(OperandStack& ops) {
    if (auto g = ops.pop_number()) set_fill_color(device_gray_space(), Color::gray(*g));
}

// RG/rg need three operands and K/k four; operands that are not numbers count as 0.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_RG(OperandStack& ops) {
    if (auto v = ops.pop_counted<3>()) set_stroke_color(device_rgb_space(), Color::rgb((*v)[0], (*v)[1], (*v)[2]));
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_rg(OperandStack& ops) {
    if (auto v = ops.pop_counted<3>()) set_fill_color(device_rgb_space(), Color::rgb((*v)[0], (*v)[1], (*v)[2]));
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_K(OperandStack& ops) {
    auto v = ops.pop_counted<4>();
    if (v) set_stroke_color(device_cmyk_space(), Color::cmyk((*v)[0], (*v)[1], (*v)[2], (*v)[3]));
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_k(OperandStack& ops) {
    auto v = ops.pop_counted<4>();
    if (v) set_fill_color(device_cmyk_space(), Color::cmyk((*v)[0], (*v)[1], (*v)[2], (*v)[3]));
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
