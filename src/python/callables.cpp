#include "python/callables.h"

#include <Python.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "python/arguments.h"
#include "python/casting.h"

namespace kestune::python {

namespace {

using py::detail::function_record;

// The C signature of every entry point (METH_FASTCALL | METH_KEYWORDS).
using Entry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// pybind11's dispatcher, the one entry point of all its functions (taken from the first function
// replaced, so no private member of pybind11 is named).
using Dispatcher = PyObject* (*)(PyObject*, PyObject* const*, size_t, PyObject*);
Dispatcher g_dispatcher = nullptr;

// The function behind one entry point.
struct Target {
    PyObject* record = nullptr;  // pybind11's function record object (a reference kept for the process)
    const function_record* rec = nullptr;
    std::string name;       // the PyMethodDef's
    std::string doc;        // the PyMethodDef's, starting with the text signature
    std::string qualname;   // for argument errors
    bool pass_self = false;  // the bound object (instance or class) is the function's first argument
};

// The pool: more than twice the functions the module has.
constexpr size_t kEntryCount = 1024;
std::array<Target, kEntryCount> g_targets;
std::array<PyMethodDef, kEntryCount> g_defs{};
size_t g_used = 0;

// A call that failed, or an operator's NotImplemented: the argument errors of arguments.h.
[[gnu::noinline, gnu::cold]] PyObject* after_call(const Target& t, PyObject* result, Py_ssize_t nargs,
                                                  PyObject* kwnames) {
    if (result != nullptr) return check_operator_result(*t.rec, t.qualname, result, nargs, kwnames);
    if (PyErr_Occurred() != nullptr) explain_failed_call(*t.rec, t.qualname, nargs, kwnames);
    return nullptr;
}

inline PyObject* call(const Target& t, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* result = g_dispatcher(t.record, args, static_cast<size_t>(nargs), kwnames);
    if (result != nullptr && result != Py_NotImplemented) [[likely]] return result;
    return after_call(t, result, nargs, kwnames);
}

// pybind11 takes a method's bound object as its first argument: it goes in front of the others, on
// the stack but for calls with very many arguments.
[[gnu::noinline]] PyObject* call_with_self(const Target& t, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
    const Py_ssize_t given = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
    constexpr Py_ssize_t kOnStack = 16;
    PyObject* on_stack[kOnStack];
    std::unique_ptr<PyObject*[]> on_heap;
    PyObject** all = on_stack;
    if (given + 1 > kOnStack) {
        on_heap.reset(new (std::nothrow) PyObject*[static_cast<size_t>(given) + 1]);
        if (!on_heap) return PyErr_NoMemory();
        all = on_heap.get();
    }
    all[0] = self;
    std::copy_n(args, given, all + 1);
    return call(t, all, nargs + 1, kwnames);
}

// The one body of every entry point. A call with no arguments (a property read among them) passes
// the bound object alone.
[[gnu::noinline]] PyObject* enter(const Target& t, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    if (!t.pass_self) return call(t, args, nargs, kwnames);
    if (nargs == 0 && kwnames == nullptr) return call(t, &self, 1, nullptr);
    return call_with_self(t, self, args, nargs, kwnames);
}

// The interpreter's own call of a method descriptor, which checks the object the call is made on
// (kept for the calls that do not fit).
vectorcallfunc g_descriptor_vectorcall = nullptr;

}  // namespace

void set_descriptor_call(PyObject* descr, vectorcallfunc call) {
    auto* d = reinterpret_cast<PyMethodDescrObject*>(descr);
    if (!Py_IS_TYPE(descr, &PyMethodDescr_Type) || d->d_method->ml_flags != (METH_FASTCALL | METH_KEYWORDS)) {
        throw std::logic_error("not a method descriptor of a fast call");
    }
    if (g_descriptor_vectorcall == nullptr) g_descriptor_vectorcall = d->vectorcall;
    if (d->vectorcall != g_descriptor_vectorcall) throw std::logic_error("method descriptor with a call of its own");
    d->vectorcall = call;
}

PyObject* descriptor_default_call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return g_descriptor_vectorcall(callable, args, nargsf, kwnames);
}

namespace {

// A method descriptor called on an object of a subclass, or on something else (the interpreter's error).
[[gnu::noinline]] PyObject* descriptor_call_checked(PyObject* callable, PyObject* const* args, size_t nargsf,
                                                    PyObject* kwnames) {
    auto* descr = reinterpret_cast<PyMethodDescrObject*>(callable);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs < 1 || !PyObject_TypeCheck(args[0], PyDescr_TYPE(descr))) {
        return descriptor_default_call(callable, args, nargsf, kwnames);
    }
    return call(g_targets[static_cast<size_t>(descr->d_method - g_defs.data())], args, nargs, kwnames);
}

// A method descriptor called as an object (what C code and unspecialised calls do: a property
// reading its getter, a type slot calling `__len__`, `Class.method(obj, ...)`): the arguments
// already start with the object the method is called on, as pybind11 takes them, and go on as
// they are. (Calls the interpreter specialises take the entry point.)
PyObject* descriptor_call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* descr = reinterpret_cast<PyMethodDescrObject*>(callable);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs < 1 || !Py_IS_TYPE(args[0], PyDescr_TYPE(descr))) [[unlikely]] {
        return descriptor_call_checked(callable, args, nargsf, kwnames);
    }
    return call(g_targets[static_cast<size_t>(descr->d_method - g_defs.data())], args, nargs, kwnames);
}

template <size_t I>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return enter(g_targets[I], self, args, nargs, kwnames);
}

template <size_t... I>
constexpr std::array<Entry, sizeof...(I)> make_entries(std::index_sequence<I...>) {
    return {&entry<I>...};
}

constexpr std::array<Entry, kEntryCount> kEntries = make_entries(std::make_index_sequence<kEntryCount>{});

bool is_pybind11_function(PyObject* f) {
    if (f == nullptr || !PyCFunction_Check(f)) return false;
    PyObject* self = PyCFunction_GET_SELF(f);
    return self != nullptr && py::detail::is_function_record_PyObject(self);
}

// Whether the interpreter reads a text signature of the function `name` at the start of `doc`:
// "name(" up to the first ")\n--\n\n", with no empty line before it.
bool has_text_signature(const std::string& doc, const std::string& name) {
    if (doc.compare(0, name.size(), name) != 0 || doc.size() <= name.size() || doc[name.size()] != '(') return false;
    for (size_t i = name.size(); i < doc.size(); ++i) {
        if (doc.compare(i, 6, ")\n--\n\n") == 0) return true;
        if (doc[i] == '\n' && i + 1 < doc.size() && doc[i + 1] == '\n') return false;
    }
    return false;
}

// The docstring of the replacement: the registered one when it starts with a text signature
// (whose first parameter, when it is the bound object, is marked `$`), else with one made from the
// function's parameters in front.
std::string doc_with_signature(const function_record& rec, const char* registered, const std::string& name,
                               bool pass_self) {
    std::string doc = registered != nullptr ? registered : "";
    if (!has_text_signature(doc, name)) return text_signature(rec, name, pass_self) + "\n--\n\n" + doc;
    const size_t first = name.size() + 1;
    if (pass_self && doc[first] != '$') {
        const std::string param = doc.substr(first, doc.find_first_of(",)", first) - first);
        if (param == "self" || param == "cls") doc.insert(first, "$");
    }
    return doc;
}

// A PyMethodDef of its own for the pybind11 function `f`, under `name`, whose entry calls it.
PyMethodDef* method_def(PyObject* f, const std::string& name, const std::string& qualname, int flags, bool pass_self) {
    if (g_used == kEntryCount) {
        throw std::runtime_error("_kestune has more functions than entry points: raise kEntryCount in callables.cpp");
    }
    const PyMethodDef* theirs = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
    const auto dispatcher = reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(theirs->ml_meth));
    if (g_dispatcher == nullptr) g_dispatcher = dispatcher;
    if (dispatcher != g_dispatcher || theirs->ml_flags != (METH_FASTCALL | METH_KEYWORDS)) {
        throw std::logic_error("pybind11 function with an entry point of its own: " + qualname);
    }
    PyObject* record = PyCFunction_GET_SELF(f);
    Target& t = g_targets[g_used];
    t.rec = py::detail::function_record_ptr_from_PyObject(record);
    t.name = name;
    t.doc = doc_with_signature(*t.rec, theirs->ml_doc, name, pass_self);
    t.qualname = qualname;
    t.pass_self = pass_self;
    Py_INCREF(record);
    t.record = record;
    PyMethodDef& def = g_defs[g_used];
    def = PyMethodDef{t.name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kEntries[g_used])),
                      METH_FASTCALL | METH_KEYWORDS | flags, t.doc.c_str()};
    ++g_used;
    return &def;
}

py::object checked(PyObject* made) {
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

class Replacer {
public:
    explicit Replacer(py::module_& m) : module_(m), module_name_(py::str(m.attr("__name__"))) {}

    void module() {
        std::vector<std::pair<py::object, py::object>> replaced;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(PyModule_GetDict(module_.ptr()), &pos, &key, &value)) {
            if (PyType_Check(value)) {
                types_.push_back(reinterpret_cast<PyTypeObject*>(value));
            } else if (is_pybind11_function(value)) {
                const std::string name = text_of(key);
                PyMethodDef* def = method_def(value, name, name, 0, false);
                replaced.emplace_back(py::reinterpret_borrow<py::object>(key),
                                      checked(PyCFunction_NewEx(def, module_.ptr(), module_name_.ptr())));
            }
        }
        for (auto& [name, function] : replaced) py::setattr(module_, name, function);
    }

    // A class of the module; classes registered but not exposed are given here too.
    void type(PyTypeObject* t) { types_.push_back(t); }

    void types() {
        for (PyTypeObject* t : types_) {
            if (visited_.insert(t).second && of_module(t)) members(t);
        }
    }

private:
    static std::string text_of(PyObject* str) { return try_text(str).value_or(std::string()); }

    bool of_module(PyTypeObject* t) const {
        py::object mod = py::getattr(reinterpret_cast<PyObject*>(t), "__module__", py::none());
        return PyUnicode_Check(mod.ptr()) && text_of(mod.ptr()) == text_of(module_name_.ptr());
    }

    // Every member of `t` in turn; the class is changed once its dictionary has been read.
    void members(PyTypeObject* t) {
        py::handle cls(reinterpret_cast<PyObject*>(t));
        const std::string prefix = py::str(cls.attr("__qualname__")).cast<std::string>() + ".";
        std::vector<std::pair<py::object, py::object>> changes;  // a null value: the member is removed
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(t->tp_dict, &pos, &key, &value)) {
            const std::string name = text_of(key);
            py::object change;
            if (name == "_pybind11_conduit_v1_") {
                changes.emplace_back(py::reinterpret_borrow<py::object>(key), py::object());
            } else if ((change = member(t, name, prefix + name, value))) {
#if PY_VERSION_HEX >= 0x030D0000
                if (name == "__init__") {
                    changes.emplace_back(py::str("__signature__"), constructor_signature(change));
                }
#endif
                changes.emplace_back(py::reinterpret_borrow<py::object>(key), std::move(change));
            }
        }
        for (auto& [name, change] : changes) {
            if (change) {
                py::setattr(cls, name, change);
            } else {
                py::delattr(cls, name);
            }
        }
    }

#if PY_VERSION_HEX >= 0x030D0000
    // From Python 3.13, inspect reads a class's signature from its `__init__` bound to the class
    // itself, which a method descriptor refuses (TypeError); a `__signature__` text on the class
    // comes first. It is the constructor's own text signature without the object constructed:
    // "($self, /, a, b=1)" gives "(a, b=1)".
    static py::object constructor_signature(const py::object& init) {
        const py::object text = py::getattr(init, "__text_signature__", py::none());
        if (!PyUnicode_Check(text.ptr())) return py::none();
        std::string sig = text_of(text.ptr());
        if (sig.size() < 2 || sig.front() != '(' || sig.back() != ')') return py::none();
        std::string rest = sig.substr(1, sig.size() - 2);
        const size_t comma = rest.find(',');
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        rest.erase(0, rest.find_first_not_of(' '));
        if (rest == "/") rest.clear();
        if (rest.rfind("/,", 0) == 0) rest.erase(0, rest.find_first_not_of(' ', 2));
        return py::str("(" + rest + ")");
    }
#endif

    // The replacement of one member, or null when it has no pybind11 function.
    py::object member(PyTypeObject* t, const std::string& name, const std::string& qualname, PyObject* value) {
        auto descriptor = [&](PyObject* f) {
            py::object made = checked(PyDescr_NewMethod(t, method_def(f, name, qualname, 0, true)));
            set_descriptor_call(made.ptr(), &descriptor_call);
            return made;
        };
        if (PyInstanceMethod_Check(value)) {
            PyObject* f = PyInstanceMethod_GET_FUNCTION(value);
            if (is_pybind11_function(f)) return descriptor(f);
        } else if (PyObject_TypeCheck(value, &PyClassMethod_Type) || PyObject_TypeCheck(value, &PyStaticMethod_Type)) {
            py::object f = py::handle(value).attr("__func__");
            if (!is_pybind11_function(f.ptr())) return {};
            if (PyObject_TypeCheck(value, &PyClassMethod_Type)) {
                return checked(PyDescr_NewClassMethod(t, method_def(f.ptr(), name, qualname, METH_CLASS, true)));
            }
            PyMethodDef* def = method_def(f.ptr(), name, qualname, 0, false);
            return checked(PyStaticMethod_New(
                checked(PyCFunction_NewEx(def, reinterpret_cast<PyObject*>(t), module_name_.ptr())).ptr()));
        } else if (Py_IS_TYPE(value, &PyProperty_Type)) {
            py::handle property(value);
            py::object accessors[] = {property.attr("fget"), property.attr("fset"), property.attr("fdel")};
            bool any = false;
            for (py::object& accessor : accessors) {
                PyObject* f = PyInstanceMethod_Check(accessor.ptr()) ? PyInstanceMethod_GET_FUNCTION(accessor.ptr())
                                                                     : accessor.ptr();
                if (is_pybind11_function(f)) {
                    accessor = descriptor(f);
                    any = true;
                }
            }
            if (any) {
                return py::handle(reinterpret_cast<PyObject*>(&PyProperty_Type))(accessors[0], accessors[1], accessors[2],
                                                                                 property.attr("__doc__"));
            }
        }
        return {};
    }

    py::module_& module_;
    py::object module_name_;
    std::vector<PyTypeObject*> types_;
    std::unordered_set<PyTypeObject*> visited_;
};

}  // namespace

size_t expose_native_callables(py::module_& m) {
    const size_t before = g_used;
    Replacer replacer(m);
    replacer.module();
    py::detail::with_internals([&](py::detail::internals& internals) {
        for (const auto& entry : internals.registered_types_py) replacer.type(entry.first);
    });
    replacer.types();
    return g_used - before;
}

}  // namespace kestune::python
