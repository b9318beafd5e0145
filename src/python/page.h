// The Python PDFPage: one page of a document with its boxes, rotation and label as plain
// values, and its attributes, annotations and resources converted on first use.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/document/document.h"
#include "core/document/page.h"

namespace kestune::python {

namespace py = pybind11;

struct PyPDFPage {
    uint32_t pageid = 0;
    std::optional<document::PageBox> mediabox, cropbox, bleedbox, trimbox, artbox;
    int64_t rotate = 0;
    std::optional<std::string> label;
    size_t page_index = 0;  // position in the document the page was obtained at
    document::PDFPage::Ptr core;
    document::PDFDocument::Ptr doc;
    // Built on first access; the first build stored wins.
    py::object attrs_dict, annots_list, resources_dict;
    py::object py_doc;  // the Python PDFDocument the page came from, or None

    static PyPDFPage from_core(document::PDFPage::Ptr page, size_t page_index, document::PDFDocument::Ptr doc,
                               py::handle py_doc);

    template <class V>
    int traverse(V&& visit) {
        for (py::object* o : {&attrs_dict, &annots_list, &resources_dict, &py_doc}) {
            if (*o) {
                if (int r = visit(o->ptr())) return r;
            }
        }
        return 0;
    }
    void clear() {
        py::object a = std::move(attrs_dict), b = std::move(annots_list), c = std::move(resources_dict),
                   d = std::move(py_doc);
    }
};

// A page box as the tuple (x0, y0, x1, y1).
py::tuple page_box_to_py(const document::PageBox& box);

// Adds the PDFPage class.
void register_page(py::module_& m);

}  // namespace kestune::python
