// PDF values across the Python boundary, both ways: core objects and tokens to Python values,
// Python values to core objects, the interned literal and keyword objects of the module, and the
// binding records behind the module's PSLiteral, PSKeyword and PDFStream classes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/document/document.h"
#include "core/model/objects.h"
#include "core/parser/token.h"

namespace kestune::python {

namespace py = pybind11;

// The module's literal name object (`PSLiteral`): a name's bytes, compared by identity.
struct PyPSLiteral {
    std::string name;
};

// The module's keyword object (`PSKeyword`).
struct PyPSKeyword {
    std::string name;
};

// The module's stream object (`PDFStream`): the core stream, the Python dictionary shown as
// `attrs`, and the Python document it belongs to (None when unbound).
struct PyPDFStream {
    PDFStream stream;
    py::object attrs;
    py::object doc;

    template <class V>
    int traverse(V&& visit) {
        if (attrs) {
            if (int r = visit(attrs.ptr())) return r;
        }
        return doc ? visit(doc.ptr()) : 0;
    }
    void clear() {
        py::object a = std::move(attrs), d = std::move(doc);
    }
};

// How names and references come out of a conversion.
struct ConvertFlags {
    bool name_as_psliteral = false;  // names as lumbrake PSLiteral objects, else str
    bool resolve_refs = false;       // references replaced by their objects, else lumbrake PDFObjRef
};

// Converts core objects of one document for the document and page API. One converter is one
// conversion, however many top-level values it is given (the values of a page's attributes, the
// elements of its annotations): every resolved reference is converted at most once. A reference
// to an object whose conversion is still in progress (a cycle) gives None; a reference to an
// object already converted gives that same Python object. Time and memory are linear in the
// objects and references reached, and the result holds no reference cycle. Nesting is bounded:
// RecursionError. A fetch that fails gives None, unless memory ran out (MemoryError).
class ObjectConverter {
public:
    ObjectConverter(const document::PDFDocument& doc, ConvertFlags flags, py::handle py_doc)
        : doc_(doc), flags_(flags), py_doc_(py_doc) {}

    py::object convert(const PDFObject& obj);
    // A dictionary as a Python dict with str keys.
    py::dict convert_dict(const PDFDict& dict);

private:
    friend struct ConvertAccess;
    py::object value(const PDFObject& obj);
    py::object reference(const PDFObjRef& ref);
    py::object stream(const PDFStream& s);
    py::dict dict(const PDFDict& d);

    const document::PDFDocument& doc_;
    ConvertFlags flags_;
    py::handle py_doc_;
    py::object objref_class_;     // lumbrake.pdftypes.PDFObjRef, looked up on first use
    py::object psliteral_class_;  // lumbrake.psparser.PSLiteral, looked up on first use
    // Every reference resolved so far, by (object number, generation): its converted value, or
    // no object while its conversion is in progress.
    std::unordered_map<uint64_t, py::object> resolved_;
    int depth_ = 0;
};

// Conversion without a document, for the compatibility PDFParser: names and dict keys as the
// module's interned PSLiteral, references as lumbrake PDFObjRef(None, objid, genno), streams None.
py::object pdf_object_to_py_simple(const PDFObject& obj);

// A PostScript token: names as interned PSLiteral, keywords as interned PSKeyword.
py::object pstoken_to_py(const parser::PSToken& token);

// Python value to core object. Raises TypeError "unsupported PDF object type" for anything that
// has no PDF form, and "bytes are not a sequence".
PDFObject py_to_pdf_object(py::handle obj);
// The same, after calling `obj.resolve()` when the object has such a method (falling back to the
// object itself when the call raises).
PDFObject py_to_pdf_object_resolving_refs(py::handle obj);

// The one module PSLiteral / PSKeyword object for a name (the GIL guards the tables).
py::object intern_psliteral(std::string_view name);
py::object intern_pskeyword(std::string_view name);

// lumbrake.psparser.PSLiteral(name as UTF-8 bytes), not interned.
py::object name_to_psliteral(std::string_view name);

// The name of a module PSLiteral or PSKeyword, or the `name` attribute (bytes or str) of any
// other object; none otherwise.
std::optional<std::string> psliteral_name(py::handle obj);

// bytes, bytearray or a sequence of ints 0..255 give their bytes; a str its UTF-8 bytes.
std::string ps_name_to_bytes(py::handle obj, const char* arg);

// UTF-8 text (invalid sequences replaced) as a Python str.
py::str utf8_to_py(std::string_view s);
py::bytes bytes_to_py(std::string_view s);
inline py::bytes bytes_to_py(ByteView b) { return bytes_to_py(as_chars(b)); }

}  // namespace kestune::python
