/*
 * Presents one document page to Python. The boxes, rotation and label are copied out of the core
 * page when the object is made, while attributes, annotations and resources stay in the core page
 * until a getter asks for them. Those three getters share one caching helper: each gives it a
 * closure that runs an ObjectConverter over the core data, and the container it builds is kept in
 * a slot of the page object.
 */
#include "python/page.h"

#include <string>
#include <utility>

#include "core/utils/float_format.h"
#include "python/convert.h"
#include "python/gc.h"

namespace kestune::python {

PyPDFPage PyPDFPage::from_core(document::PDFPage::Ptr page, size_t page_index, document::PDFDocument::Ptr doc,
                               py::handle py_doc) {
    PyPDFPage p;
    p.pageid = page->pageid;
    p.mediabox = page->mediabox;
    p.cropbox = page->cropbox;
    p.bleedbox = page->bleedbox;
    p.trimbox = page->trimbox;
    p.artbox = page->artbox;
    p.rotate = page->rotate;
    p.label = page->label;
    p.page_index = page_index;
    // `page` is read by the lines above, so it is moved only after them.
    p.core = std::move(page);
    p.doc = std::move(doc);
    // A null handle becomes None. The borrow takes a reference of its own, so the Python document
    // lives at least as long as the page refers to it.
    p.py_doc = py::reinterpret_borrow<py::object>(py_doc ? py_doc : py::handle(Py_None));
    return p;
}

py::tuple page_box_to_py(const document::PageBox& box) { return py::make_tuple(box[0], box[1], box[2], box[3]); }

namespace {

py::object box_to_py(const std::optional<document::PageBox>& box) {
    if (!box) return py::none();
    return page_box_to_py(*box);
}

// The member is null once clear() has moved it out, and None stands in for it then.
py::handle py_doc_of(const PyPDFPage& self) { return self.py_doc ? py::handle(self.py_doc) : py::handle(Py_None); }

// The slot's container, built by `build` on first use. A build that fails on the page's data
// gives an empty container that is not stored, so the next access tries again; running out of
// memory (MemoryError) or an interruption (an exception that is not an Exception, such as
// KeyboardInterrupt) is raised, never passed off as an empty container. Building may run Python
// code and let another thread fill the slot first: its container is kept.
template <class Container, class Build>
py::object lazily(py::object& slot, Build build) {
    // The stored object itself is handed out, not a copy, so what a caller changes in it shows up
    // in later accesses.
    if (slot) return slot;
    Container built;
    try {
        built = build();
    } catch (py::error_already_set& e) {
        // MemoryError is itself an Exception, so it needs its own test. A ValueError ends in the
        // empty container, a KeyboardInterrupt is rethrown.
        if (e.matches(PyExc_MemoryError) || !e.matches(PyExc_Exception)) throw;
        return Container();
    }
    if (!slot) slot = built;
    return slot;
}

py::object page_attrs(py::handle py_self) {
    PyPDFPage& self = py_self.cast<PyPDFPage&>();
    // Capturing by reference holds because lazily() runs the closure before it returns and does
    // not keep it.
    return lazily<py::dict>(self.attrs_dict, [&] {
        ObjectConverter conv(*self.doc, {.name_as_psliteral = false, .resolve_refs = true}, py_doc_of(self));
        return conv.convert_dict(self.core->attrs);
    });
}

py::object page_resources(py::handle py_self) {
    PyPDFPage& self = py_self.cast<PyPDFPage&>();
    return lazily<py::dict>(self.resources_dict, [&] {
        ObjectConverter conv(*self.doc, {.name_as_psliteral = false, .resolve_refs = false}, py_doc_of(self));
        return conv.convert_dict(self.core->resources);
    });
}

py::object page_annots(py::handle py_self) {
    PyPDFPage& self = py_self.cast<PyPDFPage&>();
    return lazily<py::list>(self.annots_list, [&] {
        py::list out;
        // This empty list is a normal result, so it is stored, unlike the one that follows a
        // failed build.
        if (!self.core->annots) return out;
        const PDFObject* value = &*self.core->annots;
        // Declared outside the `if` because it owns the fetched object that `value` then points
        // into.
        document::SharedObject fetched;
        if (const PDFObjRef* ref = value->ref_if()) {
            if (auto r = self.doc->getobj_shared(ref->objid)) {
                fetched = std::move(*r);
                value = fetched.get();
            }
        }
        // If the reference could not be fetched, `value` is still the reference, which is no
        // array, and the result is an empty list.
        const PDFArray* arr = value->array_if();
        if (!arr) return out;
        ObjectConverter conv(*self.doc, {.name_as_psliteral = false, .resolve_refs = true}, py::handle());
        for (const PDFObject& e : *arr) {
            py::object v = conv.convert(e);
            // Entries that convert to None are dropped, so list positions need not match those of
            // the PDF array.
            if (!v.is_none()) out.append(v);
        }
        return out;
    });
}

// Page 7 without a media box, turned by 90, reads "PDFPage(pageid=7, mediabox=None, rotate=90)".
std::string page_repr(const PyPDFPage& self) {
    std::string out = "PDFPage(pageid=" + std::to_string(self.pageid) + ", mediabox=";
    if (!self.mediabox) {
        out += "None";
    } else {
        out += "Some((";
        for (size_t i = 0; i < 4; ++i) {
            if (i) out += ", ";
            utils::append_float_repr(out, (*self.mediabox)[i]);
        }
        out += "))";
    }
    out += ", rotate=" + std::to_string(self.rotate) + ")";
    return out;
}

}  // namespace

void register_page(py::module_& m) {
    py::class_<PyPDFPage>(m, "PDFPage", py::is_final(), gc_type_setup<PyPDFPage>())
        .def_property_readonly("pageid", [](const PyPDFPage& s) { return s.pageid; }, "Page object ID")
        .def_property_readonly("mediabox", [](const PyPDFPage& s) { return box_to_py(s.mediabox); },
                               "Media box (physical page size) as (x0, y0, x1, y1)")
        .def_property_readonly("cropbox", [](const PyPDFPage& s) { return box_to_py(s.cropbox); },
                               "Crop box (if different from mediabox)")
        .def_property_readonly("bleedbox", [](const PyPDFPage& s) { return box_to_py(s.bleedbox); },
                               "Bleed box (printing bleed area)")
        .def_property_readonly("trimbox", [](const PyPDFPage& s) { return box_to_py(s.trimbox); },
                               "Trim box (finished page size)")
        .def_property_readonly("artbox", [](const PyPDFPage& s) { return box_to_py(s.artbox); },
                               "Art box (meaningful content area)")
        .def_property_readonly("rotate", [](const PyPDFPage& s) { return s.rotate; }, "Page rotation in degrees")
        .def_property_readonly(
            "label", [](const PyPDFPage& s) -> py::object { return s.label ? py::object(utf8_to_py(*s.label)) : py::none(); },
            "Page label (logical page number)")
        .def_property_readonly("attrs", &page_attrs, "Get page attributes dict (resolved)")
        .def_property_readonly("annots", &page_annots, "Get page annotations as list of dicts")
        .def_property_readonly("resources", &page_resources, "Get page resources dict (resolved)")
        .def("__repr__", &page_repr);
}

}  // namespace kestune::python
