/*
 * Turns the words the engine finds on one page into a Python list of dicts. The binding converts
 * its Python arguments first, then drains the engine's word stream inside run_interruptible,
 * keeping the entry whose index is the requested page, and builds Python objects from the plain
 * C++ result afterwards. A page the stream does not yield gives None, while a page without words
 * gives an empty list. Failures in the stream travel as Result values and are raised once the run
 * is over.
 */
#include "python/words.h"

#include <Python.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/engine/options.h"
#include "core/extract.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/extract.h"
#include "python/interrupt.h"
#include "python/params.h"

namespace kestune::python {

namespace {

// One word as a dict with the keys text, x0, x1, top, doctop, bottom, upright, height, width,
// direction, in that order. Each dict is a copy of a template holding the keys in that order, so
// the keys are laid out once (no growth while filling) and every value is set in place.
py::dict word_to_dict(const layout::table::WordObj& w) {
    enum { kText, kX0, kX1, kTop, kDoctop, kBottom, kUpright, kHeight, kWidth, kDirection, kKeys };
    static PyObject* keys[kKeys];
    static PyObject* directions[4];
    static PyObject* layout_template = nullptr;  // guarded by the GIL; made once, kept for the process
    if (!layout_template) {
        const char* names[kKeys] = {"text", "x0", "x1", "top", "doctop", "bottom", "upright", "height", "width",
                                    "direction"};
        for (int i = 0; i < kKeys; ++i) keys[i] = interned_str(names[i]).ptr();
        const char* dirs[4] = {"ttb", "btt", "ltr", "rtl"};
        for (int i = 0; i < 4; ++i) directions[i] = interned_str(dirs[i]).ptr();
        PyObject* d = PyDict_New();
        if (!d) throw py::error_already_set();
        for (PyObject* key : keys) {
            if (PyDict_SetItem(d, key, Py_None) != 0) {
                Py_DECREF(d);
                throw py::error_already_set();
            }
        }
        // Stored only when all the keys are in, so a failure midway leaves the pointer null and
        // the next call builds the template afresh.
        layout_template = d;
    }
    // The copy is shallow and starts with None under each key; replacing the value of an existing
    // key keeps its position.
    py::dict d = py::reinterpret_steal<py::dict>(PyDict_Copy(layout_template));
    if (!d) throw py::error_already_set();
    // PyDict_SetItem takes a reference of its own, so the one passed in is dropped whether or not
    // the call succeeded.
    auto set = [&](int key, PyObject* value) {  // takes the new reference `value`
        if (!value) throw py::error_already_set();
        const int r = PyDict_SetItem(d.ptr(), keys[key], value);
        Py_DECREF(value);
        if (r != 0) throw py::error_already_set();
    };
    set(kText, utf8_to_py(w.text).release().ptr());
    set(kX0, PyFloat_FromDouble(w.x0));
    set(kX1, PyFloat_FromDouble(w.x1));
    set(kTop, PyFloat_FromDouble(w.top));
    set(kDoctop, PyFloat_FromDouble(w.doctop));
    set(kBottom, PyFloat_FromDouble(w.bottom));
    set(kUpright, PyBool_FromLong(w.upright ? 1 : 0));
    set(kHeight, PyFloat_FromDouble(w.height));
    set(kWidth, PyFloat_FromDouble(w.width));
    // The mask keeps the index within the four names: 0 gives "ttb", 3 gives "rtl". The
    // enumerators must keep the order of dirs.
    PyObject* direction = directions[static_cast<size_t>(w.direction) & 3];
    // The array keeps its own reference to the shared string; this extra one is what set gives up.
    Py_INCREF(direction);
    set(kDirection, direction);
    return d;
}

py::object extract_words_for_page_indexed(py::handle doc_obj, py::handle page_index_obj, py::handle geometry_obj,
                                          py::handle text_settings_obj, py::handle laparams_obj,
                                          py::handle caching_obj) {
    // The page arguments are converted before the text settings, and these before the geometry, so
    // the first bad one in that order decides which error the caller sees.
    const PageIndexedArgs a = convert_page_indexed_args(doc_obj, page_index_obj, laparams_obj, caching_obj);
    layout::table::TextSettings settings = parse_text_settings(text_settings_obj);
    layout::table::PageGeometry geometry = parse_page_geometry(geometry_obj);
    // Built (and its layout parameters checked) while the GIL is held.
    engine::ExtractOptions options = a.options();
    const uint64_t page_index = a.page_index;
    // The lambda moves options and settings out of the enclosing frame, so it can be run only
    // once.
    Result<std::optional<extract::PageWords>> words =
        run_interruptible([&](engine::Interrupt& interrupt) -> Result<std::optional<extract::PageWords>> {
            std::optional<extract::PageWords> found;
            std::optional<PdfError> failure = drain_stream(
                extract::extract_words_stream_from_doc_with_geometries(
                    a.doc, std::move(options), std::move(settings), std::vector<layout::table::PageGeometry>{geometry}),
                interrupt, [&](std::pair<uint64_t, extract::PageWords> item) {
                    // Words of any other page are dropped here.
                    if (item.first == page_index) found = std::move(item.second);
                });
            // A failure discards words already found, so the caller never gets a result from a
            // broken stream.
            if (failure) return fail(std::move(*failure));
            return found;
        });
    if (!words) raise_core_error("Failed to extract words", words.error());
    // The Result was tested above; this tests the optional inside it, which is empty when no entry
    // had the requested index.
    if (!*words) return py::none();
    const extract::PageWords& page_words = **words;
    py::list out(page_words.size());
    for (size_t i = 0; i < page_words.size(); ++i) out[i] = word_to_dict(page_words[i]);
    return out;
}

}  // namespace

void add_words(py::module_& m) {
    const py::object none = py::none();
    // Taking plain handles leaves type checks to the convert and parse functions instead of
    // pybind11.
    m.def("_extract_words_for_page_indexed", &extract_words_for_page_indexed, py::arg("doc"), py::arg("page_index"),
          py::arg("geometry"), py::arg("text_settings") = none, py::arg("laparams") = none,
          py::arg("caching") = py::bool_(true),
          "_extract_words_for_page_indexed(doc, page_index, geometry, text_settings=None, laparams=None, "
          "caching=True)\n--\n\nExtract words for a single indexed page.");
}

}  // namespace kestune::python
