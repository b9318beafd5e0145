// Garbage-collection support for binding classes that hold Python references: the class takes
// part in the collector's traversal and can be cleared, so reference cycles through it (a
// document, its cached objects and the PDFObjRefs pointing back at it) are collected.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// `T` provides `template <class V> int traverse(V&& visit)` calling visit(PyObject*) for each
// held reference (stopping at a non-zero result), and `void clear()` dropping them.
template <class T>
void enable_gc(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
        Py_VISIT(Py_TYPE(self));
        if (!py::detail::is_holder_constructed(self)) return 0;
        T& v = py::cast<T&>(py::handle(self));
        return v.traverse([&](PyObject* o) -> int {
            Py_VISIT(o);
            return 0;
        });
    };
    type->tp_clear = [](PyObject* self) -> int {
        if (py::detail::is_holder_constructed(self)) py::cast<T&>(py::handle(self)).clear();
        return 0;
    };
}

// The class option that enables collector support for `T` (see enable_gc).
template <class T>
py::custom_type_setup gc_type_setup() {
    return py::custom_type_setup([](PyHeapTypeObject* heap_type) { enable_gc<T>(heap_type); });
}

}  // namespace kestune::python
