#include "python/arguments.h"

#include <Python.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "python/casting.h"
#include "python/classmethod.h"

namespace kestune::python {

namespace {

using py::detail::function_record;

// pybind11's dispatcher, the one entry point of all its functions (taken from the first
// function patched, so no private member of pybind11 is named).
using Dispatcher = PyObject* (*)(PyObject*, PyObject* const*, size_t, PyObject*);
Dispatcher g_pybind11_dispatcher = nullptr;

// A function's parameters as CPython sees those of a Python function.
struct Param {
    std::string name;
    bool has_default = false;
};

struct Shape {
    std::string qualname;           // "extract_text", "PDFDocument.getobj"
    std::vector<Param> positional;  // positional-or-keyword parameters, `self` included
    size_t positional_only = 0;     // how many of them are positional-only
    std::vector<Param> keyword_only;
    bool varargs = false;
    bool varkw = false;
};

std::string qualname_of(const function_record& rec) {
    std::string name = rec.name ? rec.name : "";
    PyObject* scope = rec.scope.ptr();
    if (scope == nullptr || !PyType_Check(scope)) return name;
    py::object qual = py::reinterpret_steal<py::object>(PyObject_GetAttrString(scope, "__qualname__"));
    if (!qual || !PyUnicode_Check(qual.ptr())) {
        PyErr_Clear();
        return reinterpret_cast<PyTypeObject*>(scope)->tp_name + std::string(".") + name;
    }
    const char* q = PyUnicode_AsUTF8(qual.ptr());
    if (q == nullptr) {
        PyErr_Clear();
        return name;
    }
    return std::string(q) + "." + name;
}

Shape shape_of(const function_record& rec) {
    Shape s;
    s.qualname = qualname_of(rec);
    s.varargs = rec.has_args;
    s.varkw = rec.has_kwargs;
    const size_t total = rec.nargs;
    const size_t npos = rec.nargs_pos;
    // Records of *args and **kwargs, when present, sit right after the positional parameters
    // and at the very end.
    const size_t varargs_at = rec.has_args ? npos : total;
    const size_t varkw_at = rec.has_kwargs ? total - 1 : total;
    // Parameters bound without py::arg may have no record: pybind11 calls them self (a method's
    // first), then arg0, arg1, ...
    auto param = [&](size_t i) {
        Param p;
        if (i < rec.args.size() && rec.args[i].name != nullptr && rec.args[i].name[0] != '\0') {
            p.name = rec.args[i].name;
            p.has_default = static_cast<bool>(rec.args[i].value);
        } else if (rec.is_method && i == 0) {
            p.name = "self";
        } else {
            p.name = "arg" + std::to_string(i - (rec.is_method ? 1 : 0));
        }
        return p;
    };
    for (size_t i = 0; i < npos && i < total; ++i) s.positional.push_back(param(i));
    for (size_t i = npos; i < total; ++i) {
        if (i != varargs_at && i != varkw_at) s.keyword_only.push_back(param(i));
    }
    s.positional_only = rec.nargs_pos_only;
    return s;
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
std::string name_list(const std::vector<std::string>& names) {
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " and " + quoted(names[1]);
    std::string out;
    for (size_t i = 0; i + 2 < names.size(); ++i) out += quoted(names[i]) + ", ";
    return out + quoted(names[names.size() - 2]) + ", and " + quoted(names.back());
}

std::string missing(const Shape& s, const char* kind, const std::vector<std::string>& names) {
    return s.qualname + "() missing " + std::to_string(names.size()) + " required " + kind + " argument" +
           (names.size() == 1 ? "" : "s") + ": " + name_list(names);
}

std::string too_many_positional(const Shape& s, size_t given, size_t keyword_only_given) {
    const size_t argcount = s.positional.size();
    size_t defaults = 0;
    for (const Param& p : s.positional) defaults += p.has_default ? 1 : 0;
    std::string sig;
    bool plural = true;
    if (defaults > 0) {
        sig = "from " + std::to_string(argcount - defaults) + " to " + std::to_string(argcount);
    } else {
        plural = argcount != 1;
        sig = std::to_string(argcount);
    }
    std::string kwonly_sig;
    if (keyword_only_given > 0) {
        kwonly_sig = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                     std::to_string(keyword_only_given) + " keyword-only argument" +
                     (keyword_only_given != 1 ? "s" : "") + ")";
    }
    return s.qualname + "() takes " + sig + " positional argument" + (plural ? "s" : "") + " but " +
           std::to_string(given) + kwonly_sig + " " + (given == 1 && keyword_only_given == 0 ? "was" : "were") +
           " given";
}

std::string utf8_of(PyObject* str) { return try_text(str).value_or(std::string()); }

// What CPython says of this call to a Python function of shape `s`, in CPython's order (each
// keyword in turn, then the positional count, then missing positional and keyword-only
// arguments); none when the call fits the shape.
std::optional<std::string> misfit(const Shape& s, Py_ssize_t nargs, PyObject* kwnames) {
    const size_t npos = s.positional.size();
    const size_t given = static_cast<size_t>(nargs);
    std::vector<bool> filled(npos + s.keyword_only.size(), false);
    for (size_t i = 0; i < given && i < npos; ++i) filled[i] = true;

    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        const std::string key = utf8_of(PyTuple_GET_ITEM(kwnames, k));
        std::optional<size_t> slot;
        for (size_t i = s.positional_only; i < npos && !slot; ++i) {
            if (s.positional[i].name == key) slot = i;
        }
        for (size_t i = 0; i < s.keyword_only.size() && !slot; ++i) {
            if (s.keyword_only[i].name == key) slot = npos + i;
        }
        if (!slot) {
            if (s.varkw) continue;
            std::vector<std::string> posonly_given;
            for (size_t i = 0; i < s.positional_only; ++i) {
                for (Py_ssize_t k2 = 0; k2 < nkw; ++k2) {
                    if (utf8_of(PyTuple_GET_ITEM(kwnames, k2)) == s.positional[i].name) {
                        posonly_given.push_back(s.positional[i].name);
                    }
                }
            }
            if (!posonly_given.empty()) {
                std::string joined;
                for (const std::string& n : posonly_given) joined += (joined.empty() ? "" : ", ") + n;
                return s.qualname + "() got some positional-only arguments passed as keyword arguments: '" +
                       joined + "'";
            }
            return s.qualname + "() got an unexpected keyword argument '" + key + "'";
        }
        if (filled[*slot]) return s.qualname + "() got multiple values for argument '" + key + "'";
        filled[*slot] = true;
    }

    if (given > npos && !s.varargs) {
        size_t keyword_only_given = 0;
        for (size_t i = npos; i < filled.size(); ++i) keyword_only_given += filled[i] ? 1 : 0;
        return too_many_positional(s, given, keyword_only_given);
    }
    if (given < npos) {
        std::vector<std::string> names;
        for (size_t i = given; i < npos; ++i) {
            if (!filled[i] && !s.positional[i].has_default) names.push_back(s.positional[i].name);
        }
        if (!names.empty()) return missing(s, "positional", names);
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < s.keyword_only.size(); ++i) {
        if (!filled[npos + i] && !s.keyword_only[i].has_default) names.push_back(s.keyword_only[i].name);
    }
    if (!names.empty()) return missing(s, "keyword-only", names);
    return std::nullopt;
}

// The call failed. When pybind11 refused it (a TypeError) because the arguments do not fit the
// function's parameters, or when a method was called on an object of another type (whatever
// the error its body then met), the error becomes CPython's.
void explain_failed_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const function_record* rec = py::detail::function_record_ptr_from_PyObject(self);
    if (rec == nullptr || rec->next != nullptr) return;  // overloads: no one shape to explain
    const bool refused = PyErr_ExceptionMatches(PyExc_TypeError) != 0;
    // The error is held aside while the explanation calls into the interpreter.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    std::optional<std::string> msg;
    try {
        if (refused) msg = misfit(shape_of(*rec), nargs, kwnames);
        PyObject* scope = rec->scope.ptr();
        if (!msg && rec->is_method && !rec->is_constructor && nargs >= 1 && scope && PyType_Check(scope) &&
            !PyObject_TypeCheck(args[0], reinterpret_cast<PyTypeObject*>(scope))) {
            msg = std::string("descriptor '") + rec->name + "' for '" + reinterpret_cast<PyTypeObject*>(scope)->tp_name +
                  "' objects doesn't apply to a '" + Py_TYPE(args[0])->tp_name + "' object";
        }
    } catch (...) {
        msg.reset();  // no memory to explain it: the error stays as it is
    }
    PyErr_Clear();
    if (msg) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        PyErr_SetString(PyExc_TypeError, msg->c_str());
    } else {
        PyErr_Restore(type, value, traceback);
    }
}

// An operator answers NotImplemented for any call it cannot take, arguments that do not fit its
// parameters included; those are a TypeError as for any function. (The common case, positional
// arguments exactly filling the parameters, is told apart without building the shape.)
PyObject* check_operator_call(PyObject* self, PyObject* result, Py_ssize_t nargs, PyObject* kwnames) {
    const function_record* rec = py::detail::function_record_ptr_from_PyObject(self);
    if (rec == nullptr || rec->next != nullptr || !rec->is_operator) return result;
    const size_t keyword_only = rec->nargs - rec->nargs_pos - (rec->has_args ? 1 : 0) - (rec->has_kwargs ? 1 : 0);
    if ((kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0) && keyword_only == 0 &&
        static_cast<size_t>(nargs) == rec->nargs_pos) {
        return result;
    }
    std::optional<std::string> msg;
    try {
        msg = misfit(shape_of(*rec), nargs, kwnames);
    } catch (...) {
        PyErr_Clear();
        return result;
    }
    if (!msg) return result;
    Py_DECREF(result);
    PyErr_SetString(PyExc_TypeError, msg->c_str());
    return nullptr;
}

PyObject* dispatch(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* result = g_pybind11_dispatcher(self, args, nargsf, kwnames);
    if (result == nullptr) {
        if (PyErr_Occurred() != nullptr) explain_failed_call(self, args, PyVectorcall_NARGS(nargsf), kwnames);
    } else if (result == Py_NotImplemented) {
        result = check_operator_call(self, result, PyVectorcall_NARGS(nargsf), kwnames);
    }
    return result;
}

// Routes one pybind11 function object through `dispatch`. Its PyMethodDef is its own (pybind11
// makes one per function) and CPython reads `ml_meth` at every call.
bool patch_function(PyObject* f) {
    if (f == nullptr || !PyCFunction_Check(f)) return false;
    PyObject* self = PyCFunction_GET_SELF(f);
    if (self == nullptr || !py::detail::is_function_record_PyObject(self)) return false;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
    const auto ours = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&dispatch));
    if (def->ml_meth == ours || (def->ml_flags & (METH_FASTCALL | METH_KEYWORDS)) != (METH_FASTCALL | METH_KEYWORDS)) {
        return false;
    }
    const auto theirs = reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(def->ml_meth));
    if (g_pybind11_dispatcher == nullptr) g_pybind11_dispatcher = theirs;
    if (theirs != g_pybind11_dispatcher) return false;
    def->ml_meth = ours;
    return true;
}

class Walker {
public:
    explicit Walker(std::string module_name) : module_(std::move(module_name)) {}

    size_t patched() const { return patched_; }

    void value(PyObject* v) {
        if (PyType_Check(v)) {
            type(reinterpret_cast<PyTypeObject*>(v));
        } else if (PyInstanceMethod_Check(v)) {
            function(PyInstanceMethod_GET_FUNCTION(v));
        } else if (PyObject_TypeCheck(v, &PyStaticMethod_Type) || PyObject_TypeCheck(v, &PyClassMethod_Type)) {
            attribute_function(v, "__func__");
        } else if (PyObject_TypeCheck(v, &PyProperty_Type)) {
            // Accessors are called by attribute access with exactly their arguments: left as they
            // are, so that reading an attribute costs nothing more.
        } else {
            function(v);
        }
    }

    // A class of this module and everything in its dictionary.
    void type(PyTypeObject* t) {
        if (!visited_.insert(t).second || !of_module(reinterpret_cast<PyObject*>(t))) return;
        PyObject* dict = t->tp_dict;
        if (dict == nullptr) return;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dict, &pos, &key, &item)) value(item);
    }

    void function(PyObject* f) { patched_ += patch_function(f) ? 1 : 0; }

private:
    void attribute_function(PyObject* holder, const char* name) {
        PyObject* f = PyObject_GetAttrString(holder, name);
        if (f == nullptr) {
            PyErr_Clear();
            return;
        }
        function(f);
        Py_DECREF(f);
    }

    bool of_module(PyObject* t) {
        PyObject* mod = PyObject_GetAttrString(t, "__module__");
        if (mod == nullptr) {
            PyErr_Clear();
            return false;
        }
        const bool ours = PyUnicode_Check(mod) && utf8_of(mod) == module_;
        Py_DECREF(mod);
        return ours;
    }

    std::string module_;
    std::unordered_set<PyTypeObject*> visited_;
    size_t patched_ = 0;
};

}  // namespace

std::optional<std::string> self_only_misfit(const std::string& qualname, Py_ssize_t nargs, PyObject* kwnames) {
    Shape s;
    s.qualname = qualname;
    s.positional.push_back(Param{"self", false});
    return misfit(s, nargs, kwnames);
}

size_t use_python_argument_errors(py::module_& m) {
    Walker walker(py::str(m.attr("__name__")).cast<std::string>());
    PyObject* dict = PyModule_GetDict(m.ptr());
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &item)) walker.value(item);
    // Classes registered but not exposed as module attributes (iterators and the like).
    std::vector<PyTypeObject*> registered;
    py::detail::with_internals([&](py::detail::internals& internals) {
        for (const auto& entry : internals.registered_types_py) registered.push_back(entry.first);
    });
    for (PyTypeObject* t : registered) walker.type(t);
    // Class methods are native descriptors over a pybind11 function of their own.
    for (PyObject* f : class_method_targets()) walker.function(f);
    return walker.patched();
}

}  // namespace kestune::python
