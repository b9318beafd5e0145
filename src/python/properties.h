// Settable properties of binding classes that refuse deletion: `del obj.name` raises
// AttributeError "can't delete attribute" instead of the interpreter's own wording.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace kestune::python {

namespace py = pybind11;

// Rebuilds each named property of `cls` with the same getter, setter and doc and a deleter that
// raises. Call after the properties are defined.
inline void forbid_property_deletion(py::handle cls, std::initializer_list<const char*> names) {
    py::object property = py::module_::import("builtins").attr("property");
    py::cpp_function deleter([](py::handle) -> void { throw py::attribute_error("can't delete attribute"); },
                             py::is_method(cls));
    py::object members = cls.attr("__dict__");
    for (const char* name : names) {
        py::object p = members[name];
        py::setattr(cls, name, property(p.attr("fget"), p.attr("fset"), deleter, p.attr("__doc__")));
    }
}

}  // namespace kestune::python
