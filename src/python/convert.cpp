/*
 * Converts values between the core's object model and Python, in both directions. ObjectConverter
 * serves the document API and can follow references, remembering every object it has resolved; two
 * compatibility functions build plainer trees in which names are interned objects. The way back
 * tests the Python type in a fixed order, and that order decides what an ambiguous object becomes.
 * Nested containers take a RecursionGuard on a depth counter that belongs to one conversion. All
 * of this creates or reads Python objects, so the GIL must be held throughout.
 */
#include "python/convert.h"

#include <Python.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <variant>

#include "core/utils/limits.h"
#include "python/casting.h"

namespace kestune::python {

namespace {

// Deeper nesting than kMaxConvertDepth raises RecursionError whatever the interpreter's own limit
// is, so a raised recursion limit cannot let file data exhaust the C stack.
using utils::limits::kMaxConvertDepth;

// Bounds one level of recursive conversion: the interpreter's recursion check plus our own cap.
class RecursionGuard {
public:
    // Both checks come before the count goes up, because the destructor does not run when a
    // constructor throws: a refused level must leave depth_ unchanged, and a failed
    // Py_EnterRecursiveCall needs no matching leave. The guard that brings depth_ up to
    // kMaxConvertDepth still passes, and the next one is refused.
    explicit RecursionGuard(int& depth) : depth_(depth) {
        if (depth_ >= kMaxConvertDepth) {
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting a PDF object");
            throw py::error_already_set();
        }
        if (Py_EnterRecursiveCall(" while converting a PDF object") != 0) throw py::error_already_set();
        ++depth_;
    }
    // Also runs while an exception unwinds, so the interpreter's recursion count is balanced again
    // when a nested conversion fails.
    ~RecursionGuard() {
        --depth_;
        Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

private:
    // The counter of the running conversion, shared by all its nested guards; it has to outlive
    // them.
    int& depth_;
};

// The object number goes into the high 32 bits and the generation into the low ones: objid 5 with
// genno 2 gives 0x0000000500000002. Widening before the shift matters, since shifting a 32-bit
// value by 32 is undefined.
uint64_t ref_key(const PDFObjRef& r) { return (uint64_t{r.objid} << 32) | r.genno; }

// Raises whatever the import or the lookup raises. The first import of a module runs its code, so
// callers must expect Python code to run here.
py::object import_attr(const char* module, const char* name) {
    return py::module_::import(module).attr(name);
}

// The interning tables live for the whole process (never destroyed, so no Python object is
// released after the interpreter is gone). Only touched with the GIL held.
using InternTable = std::unordered_map<std::string, PyObject*>;

// Returns the same object for equal names, so Python code can compare the results by identity. The
// table is passed by reference to its pointer because the first call creates it.
template <class Record>
py::object intern_in(InternTable*& table, std::string_view name) {
    if (!table) table = new InternTable();
    std::string key(name);
    if (auto it = table->find(key); it != table->end()) return py::reinterpret_borrow<py::object>(it->second);
    // Creating the object may run Python code and let another thread intern the same name; the
    // first stored object wins.
    py::object obj = py::cast(Record{key});
    // Leaves an entry that appeared in the meantime untouched; obj is then simply released at the
    // end of the function and the stored object is returned.
    auto [it, inserted] = table->try_emplace(std::move(key), obj.ptr());
    // This is the table's own reference. The map holds bare pointers, so without it the entry
    // would dangle once the caller's reference is gone.
    if (inserted) obj.inc_ref();
    return py::reinterpret_borrow<py::object>(it->second);
}

InternTable* g_literals = nullptr;
InternTable* g_keywords = nullptr;

}  // namespace

// Invalid UTF-8 does not raise: the offending bytes become U+FFFD, so different byte strings can
// give equal text, as b"\xfe" and b"\xff" do. Use bytes_to_py where the exact bytes matter.
py::str utf8_to_py(std::string_view s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

py::bytes bytes_to_py(std::string_view s) { return py::bytes(s.data(), s.size()); }

py::object intern_psliteral(std::string_view name) { return intern_in<PyPSLiteral>(g_literals, name); }
py::object intern_pskeyword(std::string_view name) { return intern_in<PyPSKeyword>(g_keywords, name); }

// Calls the Python class with the raw bytes and does not use the intern tables here, so whether
// equal names give the same object is up to that class.
py::object name_to_psliteral(std::string_view name) {
    return import_attr("lumbrake.psparser", "PSLiteral")(bytes_to_py(name));
}

namespace {

// The value types that read the same in every conversion: null, booleans, numbers and strings.
template <class T>
constexpr bool kPlainValue = std::is_same_v<T, Null> || std::is_same_v<T, bool> || std::is_same_v<T, int64_t> ||
                             std::is_same_v<T, double> || std::is_same_v<T, PdfString>;

template <class T>
py::object plain_value_to_py(const T& v) {
    if constexpr (std::is_same_v<T, Null>) {
        return py::none();
    } else if constexpr (std::is_same_v<T, bool>) {
        return py::bool_(v);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return py::int_(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return py::float_(v);
    } else {
        // Stops the build when a type is added to kPlainValue without a branch here. PDF strings
        // stay bytes and are not decoded.
        static_assert(std::is_same_v<T, PdfString>);
        return bytes_to_py(v.bytes);
    }
}

}  // namespace

// --- core to Python, document API ---

py::object ObjectConverter::convert(const PDFObject& obj) { return value(obj); }

py::dict ObjectConverter::convert_dict(const PDFDict& d) { return dict(d); }

// Takes no guard itself: nested dicts and streams come through value(), which already holds one.
// Keys that decode to the same text share one entry, and the last one visited wins.
py::dict ObjectConverter::dict(const PDFDict& d) {
    py::dict out;
    for (const auto& [k, v] : d) out[utf8_to_py(k.view())] = value(v);
    return out;
}

py::object ObjectConverter::value(const PDFObject& obj) {
    // By the alternative's type: a new alternative fails to compile here instead of taking a branch.
    return std::visit(
        [&](const auto& v) -> py::object {
            using T = std::decay_t<decltype(v)>;
            if constexpr (kPlainValue<T>) {
                return plain_value_to_py(v);
            } else if constexpr (std::is_same_v<T, Name>) {
                if (!flags_.name_as_psliteral) return utf8_to_py(v.view());
                // Looked up for the first name only and then kept in the converter, so a large
                // document does not repeat the import for each name.
                if (!psliteral_class_) psliteral_class_ = import_attr("lumbrake.psparser", "PSLiteral");
                return psliteral_class_(bytes_to_py(v.view()));
            } else if constexpr (std::is_same_v<T, PDFArray>) {
                RecursionGuard guard(depth_);
                py::list out(v.size());
                for (size_t i = 0; i < v.size(); ++i) {
                    py::object item = value(v[i]);
                    // The list starts with null slots, and release() gives the item's reference to
                    // the slot, which takes it over. If value() throws, the partly filled list is
                    // destroyed safely.
                    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
                }
                return out;
            } else if constexpr (std::is_same_v<T, PDFDict>) {
                RecursionGuard guard(depth_);
                return dict(v);
            } else if constexpr (std::is_same_v<T, Box<PDFStream>>) {
                RecursionGuard guard(depth_);
                return stream(*v);
            } else if constexpr (std::is_same_v<T, PDFObjRef>) {
                return reference(v);
            } else {
                // The condition depends on T, so it is evaluated only if some alternative really
                // reaches this branch.
                static_assert(sizeof(T) == 0, "a PDF object kind without a Python form");
            }
        },
        obj.variant());
}

// Without resolve_refs this only builds a PDFObjRef and fetches nothing. With it, each key is
// converted once and later references get the same Python object. A null entry in resolved_ marks
// a conversion in progress: if object 3 is a dict whose Parent refers back to 3, the inner lookup
// finds that entry and the result is {"Parent": None}.
py::object ObjectConverter::reference(const PDFObjRef& ref) {
    if (!flags_.resolve_refs) {
        if (!objref_class_) objref_class_ = import_attr("lumbrake.pdftypes", "PDFObjRef");
        py::handle doc = py_doc_ ? py_doc_ : py::handle(Py_None);
        return objref_class_(doc, ref.objid);
    }
    const uint64_t key = ref_key(ref);
    // Claims the key with a null object before anything is fetched; this is what stops a cycle
    // from recursing.
    auto [it, first] = resolved_.try_emplace(key);
    if (!first) return it->second ? it->second : py::none();  // converted, or in progress (a cycle)
    auto fetched = doc_.getobj_shared(ref.objid);
    if (!fetched) {
        // Running out of memory is not a property of the file, so it is raised rather than turned
        // into None.
        if (fetched.error().kind() == ErrorKind::OutOfMemory) throw std::bad_alloc();
        // Any other failure reads as None, and storing that spares another fetch when the same
        // reference turns up again.
        resolved_[key] = py::none();
        return py::none();
    }
    py::object out;
    try {
        // A reference counts as a level of its own: if the fetched object is itself a reference,
        // the recursion passes through no array or dict that would take a guard.
        RecursionGuard guard(depth_);
        out = value(**fetched);
    } catch (...) {
        resolved_.erase(key);  // the conversion is abandoned; leave no entry in progress
        throw;
    }
    resolved_[key] = out;  // `it` may have moved while the value was converted
    return out;
}

py::object ObjectConverter::stream(const PDFStream& s) {
    // Converted by the same converter, so references among the attributes follow the same flags
    // and share the same resolved objects.
    py::dict attrs = dict(s.attrs);
    // An owned reference, so the document object stays alive as long as the stream object that
    // carries it.
    py::object doc = py_doc_ ? py::reinterpret_borrow<py::object>(py_doc_) : py::none();
    return py::cast(PyPDFStream{s, std::move(attrs), std::move(doc)});
}

// --- core to Python, compatibility parsers ---

py::object pdf_object_to_py_simple(const PDFObject& obj) {
    // Holds the state of one conversion: the depth shared by all levels and the reference class,
    // looked up when the first reference appears.
    struct Simple {
        int depth = 0;
        py::object objref;
        py::object operator()(const PDFObject& o) {
            return std::visit(
                [&](const auto& v) -> py::object {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (kPlainValue<T>) {
                        return plain_value_to_py(v);
                    } else if constexpr (std::is_same_v<T, Name>) {
                        return intern_psliteral(v.view());
                    } else if constexpr (std::is_same_v<T, PDFArray>) {
                        RecursionGuard guard(depth);
                        py::list out;
                        for (const PDFObject& e : v) out.append((*this)(e));
                        return out;
                    } else if constexpr (std::is_same_v<T, PDFDict>) {
                        RecursionGuard guard(depth);
                        py::dict out;
                        // Keys are interned literal objects here, not str as in ObjectConverter,
                        // so a lookup in the result needs the literal.
                        for (const auto& [k, e] : v) out[intern_psliteral(k.view())] = (*this)(e);
                        return out;
                    } else if constexpr (std::is_same_v<T, Box<PDFStream>>) {
                        // Streams have no form in this conversion and read as None, whereas
                        // ObjectConverter wraps them in a stream object.
                        return py::none();
                    } else if constexpr (std::is_same_v<T, PDFObjRef>) {
                        if (!objref) objref = import_attr("lumbrake.pdftypes", "PDFObjRef");
                        // References are never followed here, so the result cannot loop and no
                        // record of visited objects is needed. The document is None, and the
                        // generation number is passed along.
                        return objref(py::none(), v.objid, v.genno);
                    } else {
                        static_assert(sizeof(T) == 0, "a PDF object kind without a Python form");
                    }
                },
                o.variant());
        }
    };
    return Simple{}(obj);
}

py::object pstoken_to_py(const parser::PSToken& token) {
    struct Tokens {
        int depth = 0;
        py::object operator()(const parser::PSToken& t) {
            return std::visit(
                [&](const auto& v) -> py::object {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (kPlainValue<T>) {
                        return plain_value_to_py(v);
                    } else if constexpr (std::is_same_v<T, Name>) {
                        return intern_psliteral(v.view());
                    } else if constexpr (std::is_same_v<T, parser::Keyword>) {
                        // Keywords are interned in a table separate from the literals, so a
                        // keyword and a literal with the same name stay different objects.
                        return intern_pskeyword(v.as_bytes());
                    } else if constexpr (std::is_same_v<T, parser::PSArray>) {
                        RecursionGuard guard(depth);
                        py::list out;
                        for (const parser::PSToken& e : v) out.append((*this)(e));
                        return out;
                    } else if constexpr (std::is_same_v<T, parser::PSDict>) {
                        RecursionGuard guard(depth);
                        py::dict out;
                        // Keys become text here, while name values in the same token become
                        // interned literals.
                        for (const auto& [k, e] : v) out[utf8_to_py(k.view())] = (*this)(e);
                        return out;
                    } else {
                        static_assert(sizeof(T) == 0, "a token kind without a Python form");
                    }
                },
                t.variant());
        }
    };
    return Tokens{}(token);
}

// --- Python to core ---

std::optional<std::string> psliteral_name(py::handle obj) {
    // Decodes through Python and encodes back, so the result is valid UTF-8 whatever the stored
    // bytes were: a lone 0xFF comes out as EF BF BD.
    auto decoded = [](std::string_view bytes) { return utf8_to_py(bytes).cast<std::string>(); };
    if (py::isinstance<PyPSLiteral>(obj)) return decoded(obj.cast<const PyPSLiteral&>().name);
    if (py::isinstance<PyPSKeyword>(obj)) return decoded(obj.cast<const PyPSKeyword&>().name);
    // Besides the two native classes, an object counts by its `name` attribute alone. A failed
    // lookup is cleared and means that obj is not a literal.
    PyObject* attr = PyObject_GetAttrString(obj.ptr(), "name");
    if (!attr) {
        PyErr_Clear();
        return std::nullopt;
    }
    py::object name = py::reinterpret_steal<py::object>(attr);
    if (PyBytes_Check(name.ptr())) return decoded(std::string_view(PyBytes_AS_STRING(name.ptr()),
                                                                   static_cast<size_t>(PyBytes_GET_SIZE(name.ptr()))));
    return try_text(name);
}

std::string ps_name_to_bytes(py::handle obj, const char* arg) {
    PyObject* o = obj.ptr();
    if (PyBytes_Check(o)) return std::string(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
    if (PyByteArray_Check(o)) {
        return std::string(PyByteArray_AS_STRING(o), static_cast<size_t>(PyByteArray_GET_SIZE(o)));
    }
    // A str is a sequence as well and is left to arg_str. Other sequences are read as byte values:
    // [65, 66] gives "AB" and an empty list gives an empty string. One item that is not an int in
    // 0..255 ends the attempt, and the whole object goes to arg_str.
    if (!PyUnicode_Check(o) && PySequence_Check(o)) {
        Py_ssize_t n = PySequence_Size(o);
        if (n >= 0) {
            std::string out;
            bool ok = true;
            for (Py_ssize_t i = 0; i < n && ok; ++i) {
                PyObject* item = PySequence_GetItem(o, i);
                if (!item) {
                    ok = false;
                    break;
                }
                // An int too large for long also gives -1, with an OverflowError pending; the
                // range test below rejects it and PyErr_Clear removes the error.
                long v = PyLong_Check(item) ? PyLong_AsLong(item) : -1;
                Py_DECREF(item);
                if (v < 0 || v > 255) ok = false;
                else out.push_back(static_cast<char>(v));
            }
            if (ok) return out;
        }
        // A failed size, item or integer read may have left an error pending, and arg_str must not
        // start with one set.
        PyErr_Clear();
    }
    return arg_str(obj, arg);
}

namespace {

// Python to core, with one depth counter for the whole tree. A str becomes a name and bytes become
// a PDF string: "abc" gives the name abc, b"abc" the string abc.
struct ToPdf {
    int depth = 0;

    PDFObject operator()(py::handle obj) {
        PyObject* o = obj.ptr();
        if (o == Py_None) return PDFObject();
        if (py::isinstance<PyPDFStream>(obj)) return PDFObject(obj.cast<const PyPDFStream&>().stream);
        // Comes before the integer test because bool is a subclass of int: True would otherwise be
        // at risk of being stored as 1.
        if (PyBool_Check(o)) return PDFObject(o == Py_True);
        // Tried before try_f64, so a value that reads as an integer stays one.
        if (std::optional<int64_t> i = try_i64(obj)) return PDFObject(*i);
        if (std::optional<double> d = try_f64(obj)) return PDFObject(*d);
        if (PyBytes_Check(o)) {
            return PDFObject::string(std::string(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o))));
        }
        // Placed before the str, dict and sequence tests, so an object with a usable `name`
        // attribute becomes a name even if it is also a container.
        if (auto name = psliteral_name(obj)) return PDFObject::name(*name);
        if (PyUnicode_Check(o)) return PDFObject::name(arg_str(obj, "name"));
        if (PyDict_Check(o)) {
            // Python containers can contain themselves; the guard ends such a loop with
            // RecursionError instead of exhausting the C stack.
            RecursionGuard guard(depth);
            PDFDict d;
            for (auto [k, v] : py::reinterpret_borrow<py::dict>(obj)) {
                std::string key = py_text(k);
                d.set(Name(std::move(key)), (*this)(v));
            }
            return PDFObject(std::move(d));
        }
        if (PySequence_Check(o)) {
            if (PyBytes_Check(o)) throw py::type_error("bytes are not a sequence");
            RecursionGuard guard(depth);
            Py_ssize_t n = PySequence_Size(o);
            if (n < 0) throw py::error_already_set();
            PDFArray a;
            a.reserve(std::min(static_cast<size_t>(n), kMaxArgReserve));  // the length is the object's claim
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject* item = PySequence_GetItem(o, i);
                if (!item) throw py::error_already_set();
                // Owned before the recursive call, so the item is released even if its conversion
                // throws.
                py::object held = py::reinterpret_steal<py::object>(item);
                a.push_back((*this)(held));
            }
            return PDFObject(std::move(a));
        }
        throw py::type_error("unsupported PDF object type");
    }
};

}  // namespace

PDFObject py_to_pdf_object(py::handle obj) { return ToPdf{}(obj); }

// Calls resolve() on the outermost object only. Items inside the result go through
// py_to_pdf_object, which does not call it.
PDFObject py_to_pdf_object_resolving_refs(py::handle obj) {
    PyObject* method = PyObject_GetAttrString(obj.ptr(), "resolve");
    if (!method) {
        // Only a missing attribute means there is nothing to resolve; any other error from the
        // lookup, such as one raised inside a property, is passed on.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py_to_pdf_object(obj);
    }
    py::object resolve = py::reinterpret_steal<py::object>(method);
    if (PyObject* r = PyObject_CallNoArgs(resolve.ptr())) {
        py::object resolved = py::reinterpret_steal<py::object>(r);
        return py_to_pdf_object(resolved);
    }
    PyErr_Clear();
    return py_to_pdf_object(obj);
}

}  // namespace kestune::python
