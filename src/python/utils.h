// Small Python helpers over the core utilities: the safe casts (loose values to numbers and
// numeric tuples, None instead of an error), the matrix, numbering, padding and text functions,
// and the Plane spatial index over arbitrary Python objects with boxes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "core/model/objects.h"
#include "core/utils/bbox.h"
#include "core/utils/plane.h"

namespace kestune::python {

namespace py = pybind11;

// A Python value as a PDF object for the safe casts: None, bool, int, float, bytes, str (as a
// string), dicts with str keys and sequences, nested; none for anything else, for a container
// holding anything else, and for nesting deeper than the converter follows. Never raises.
std::optional<PDFObject> obj_to_pdf(py::handle obj);

// One entry of a Python Plane: the object (held), its box as read when it was added. Entries are
// equal when they hold the same object.
struct PyPlaneItem {
    py::object obj;
    utils::BBox bbox;

    double x0() const noexcept { return bbox.x0; }
    double y0() const noexcept { return bbox.y0; }
    double x1() const noexcept { return bbox.x1; }
    double y1() const noexcept { return bbox.y1; }
    friend bool operator==(const PyPlaneItem& a, const PyPlaneItem& b) { return a.obj.ptr() == b.obj.ptr(); }
};

// Binding type of `Plane`: the index and the plane's own box (what `len` and `iter` cover).
struct PyPlane {
    utils::Plane<PyPlaneItem> inner;
    utils::BBox bbox;

    template <class V>
    int traverse(V&& visit) {
        for (size_t id = 0; id < inner.total_count(); ++id) {
            if (int r = visit(inner.item(id).obj.ptr())) return r;
        }
        return 0;
    }
    void clear() {
        utils::Plane<PyPlaneItem> dropped = std::move(inner);
        inner = utils::Plane<PyPlaneItem>();
    }
};

// Iterator over the objects of a Plane taken when the iterator was made.
struct PyPlaneIter {
    std::vector<py::object> items;
    size_t index = 0;

    template <class V>
    int traverse(V&& visit) {
        for (const py::object& o : items) {
            if (int r = visit(o.ptr())) return r;
        }
        return 0;
    }
    void clear() {
        std::vector<py::object> dropped = std::move(items);
        items.clear();
        index = 0;
    }
};

// Adds safe_int, safe_float, safe_matrix, safe_rgb, safe_cmyk, safe_rect, safe_rect_list.
void register_safe_casts(py::module_& m);

// Adds Plane, mult_matrix, translate_matrix, apply_matrix_pt, apply_matrix_rect, format_int_alpha,
// format_int_roman, shorten_str, reorder_text_for_output, unpad_aes.
void register_utils(py::module_& m);

}  // namespace kestune::python
