/*
 * Publishes five final Python classes that render layout pages or marked content into a Python
 * file object. Each is an Output, which owns a PyWriter over that file object, the core object
 * that writes through it, and a busy flag shared by the methods. A call first converts its Python
 * arguments, then takes a Borrow on the flag, runs the core, and finally turns a recorded write
 * failure into a Python exception. The four layout converters may write a document head at
 * construction, take pages through _receive_layout and end with close; the tag extractor instead
 * runs an interpreter over a page itself.
 */
#include "python/converter.h"

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/device/hocr_converter.h"
#include "core/device/html_converter.h"
#include "core/device/text_converter.h"
#include "core/device/xml_converter.h"
#include "core/interp/interpreter.h"
#include "core/interp/resources.h"
#include "core/interp/tag_extractor.h"
#include "core/utils/num.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/gc.h"
#include "python/layout.h"
#include "python/page.h"
#include "python/params.h"
#include "python/writer.h"

namespace kestune::python {

namespace {

// ---- arguments ----

std::optional<layout::LAParams> core_laparams(py::handle obj) {
    const std::optional<PyLAParams> p = laparams_arg(obj, "laparams");
    // No parameters stay "none" rather than becoming a default LAParams, so the core can tell the
    // two cases apart.
    if (!p) return std::nullopt;
    return laparams_to_core(*p);
}

// None, or a dict whose keys and values are all str.
std::optional<device::ColorTable> colour_table_arg(py::handle obj, const char* arg) {
    // None and an empty dict differ: None gives no table at all, while {} gives an empty table
    // that the caller still passes to the core.
    if (obj.is_none()) return std::nullopt;
    // Subclasses of dict pass this check, other mappings do not. The loop below reads the stored
    // entries directly, so an `__iter__` or `items` overridden in a subclass has no effect.
    if (!PyDict_Check(obj.ptr())) raise_argument_error(arg, conversion_reason(obj, "PyDict"));
    device::ColorTable table;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(obj.ptr(), &pos, &key, &value)) {
        // Keep both alive: converting may run code that changes the dict.
        py::object k = py::reinterpret_borrow<py::object>(key), v = py::reinterpret_borrow<py::object>(value);
        std::string ks = arg_str(k, arg);
        // Should two keys convert to the same text, the one met later replaces the earlier.
        // `std::move(ks)` is only a cast here, so `ks` is still whole while the value is
        // converted; if that conversion throws, the partly filled table is simply dropped.
        table.insert_or_assign(std::move(ks), arg_str(v, arg));
    }
    return table;
}

// ---- objects ----

// Exclusive use of an object for one call: a call made on the same object while one runs (from
// the file object's write, or from another thread while write runs) fails instead of changing
// output that is half written.
class Borrow {
public:
    explicit Borrow(bool& busy) : busy_(busy) {
        // Throwing from the constructor means the destructor of this guard never runs, so the flag
        // stays set for the outer call that owns it. A refused inner call therefore cannot unlock
        // the object early.
        if (busy) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            throw py::error_already_set();
        }
        busy = true;
    }
    // A copy would clear the flag when the first of the two guards died, while the other still
    // counted on it.
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { busy_ = false; }

private:
    // Refers to the flag inside the guarded object, so that object must outlive the guard.
    bool& busy_;
};

// A core writer over the PyWriter it owns.
template <class Core>
struct Output {
    // Must stay declared before `core`: members are constructed in declaration order, and `core`
    // receives `writer` in its constructor and may write to it there. Destruction runs the other
    // way, so `core` is gone before the writer it uses.
    PyWriter writer;
    Core core;
    // Set for the length of one call by Borrow. It is a plain bool, not an atomic, so it must be
    // read and changed with the GIL held.
    bool busy = false;

    template <class... A>
    explicit Output(py::object outfp, A&&... args) : writer(std::move(outfp)), core(writer, std::forward<A>(args)...) {}

    template <class V>
    int traverse(V&& visit) {
        // Reports the Python references held by the writer to the garbage collector. Without it, a
        // file object that refers back to this converter would form a cycle the collector cannot
        // see.
        return writer.traverse(std::forward<V>(visit));
    }
    void clear() { writer.clear(); }

    // Raises what the last call left behind.
    void check(const Result<void>& status) { raise_write_failure(writer, status); }
};

using PyTextConverter = Output<device::TextConverter>;
using PyXMLConverter = Output<device::XMLConverter>;
using PyHTMLConverter = Output<device::HTMLConverter>;
using PyHOCRConverter = Output<device::HOCRConverter>;
using PyTagExtractor = Output<interp::TagExtractor>;

// ---- converters ----

template <class T>
py::none receive_layout(T& self, py::handle ltpage) {
    // The type check comes before the borrow, so a wrong argument raises without touching the flag
    // or the output.
    const PyLTPage& page = arg_instance<PyLTPage>(ltpage, "ltpage", "LTPage");
    Borrow borrow(self.busy);
    // The finished page is shared, never changed: rendered where it is, not copied.
    const std::shared_ptr<const layout::LTPage> core = page.core;
    // The local shared pointer keeps the layout alive through the whole render, whatever Python
    // code the file object's write runs in the meantime.
    self.check(self.core.receive_layout(*core));
    return py::none();
}

template <class T>
py::none close_output(T& self) {
    Borrow borrow(self.busy);
    // Decided at compile time for each T: a core type without a close() has only its output
    // flushed. The test works because `self` depends on the template parameter, so the discarded
    // branch is never compiled for such a type.
    if constexpr (requires { self.core.close(); }) {
        if (auto r = self.core.close(); !r) {
            // A failure while writing the ending is raised here, ahead of the flush, so the first
            // error is the one the caller sees.
            self.check(r);
        }
    }
    self.check(self.core.flush());
    return py::none();
}

// A constructor cannot return a Result, so its outcome is read from status() afterwards. When
// check throws, the unique_ptr destroys the object and Python never receives a converter whose
// head failed to write.
template <class T>
std::unique_ptr<T> checked(std::unique_ptr<T> made) {
    made->check(made->core.status());  // the document head, written at construction
    return made;
}

constexpr const char* kReceiveDoc =
    "_receive_layout($self, ltpage)\n--\n\nRender one LTPage into the output. A write that the file object "
    "refuses raises its exception here.";
constexpr const char* kCloseDoc = "close($self)\n--\n\nWrite the end of the document and flush the output.";

// Shared by the four layout converters; the tag extractor defines its own methods, including a
// close that only flushes.
template <class T>
void def_methods(py::class_<T>& cls) {
    cls.def("_receive_layout", &receive_layout<T>, py::arg("ltpage"), kReceiveDoc)
        .def("close", &close_output<T>, kCloseDoc);
}

// The arguments every converter starts with, converted in order (the resource manager is not used).
struct OutputArgs {
    py::object outfp;
    std::string codec;
    int32_t pageno = 1;
    std::optional<layout::LAParams> laparams;
};

// The order decides which error is raised when several arguments are wrong: with both codec and
// pageno unusable, the caller hears about codec. Nothing is written yet at this point.
OutputArgs output_args(py::handle outfp, py::handle codec, py::handle pageno, py::handle laparams) {
    OutputArgs a;
    a.outfp = py::reinterpret_borrow<py::object>(outfp);
    a.codec = arg_str(codec, "codec");
    a.pageno = arg_i32(pageno, "pageno");
    a.laparams = core_laparams(laparams);
    return a;
}

void add_text_converter(py::module_& m) {
    py::class_<PyTextConverter> cls(
        m, "TextConverter",
        "TextConverter(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, showpageno=False, imagewriter=None)"
        "\n--\n\nRenders layout pages as plain UTF-8 text into a binary file object: each text box's text and a "
        "line end, every page ended by a form feed.",
        py::is_final(), gc_type_setup<PyTextConverter>());
    // Parameters are plain handles, which pybind11 fills with any object. Type errors thus come
    // from the arg_ helpers, which know the argument's name, instead of from a failed overload
    // match. The unnamed first and last handles are rsrcmgr and imagewriter, accepted and ignored.
    cls.def(py::init([](py::handle, py::handle outfp, py::handle codec, py::handle pageno, py::handle laparams,
                        py::handle showpageno, py::handle) {
                OutputArgs a = output_args(outfp, codec, pageno, laparams);
                const bool show = arg_bool(showpageno, "showpageno");
                return checked(std::make_unique<PyTextConverter>(std::move(a.outfp), std::move(a.codec), a.pageno,
                                                                 std::move(a.laparams), show));
            }),
            py::arg("rsrcmgr"), py::arg("outfp"), py::arg("codec") = py::str("utf-8"), py::arg("pageno") = py::int_(1),
            py::arg("laparams") = py::none(), py::arg("showpageno") = py::bool_(false),
            py::arg("imagewriter") = py::none(),
            "__init__(self, rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, showpageno=False, "
            "imagewriter=None)\n--\n\n");
    def_methods(cls);
}

void add_html_converter(py::module_& m) {
    py::class_<PyHTMLConverter> cls(
        m, "HTMLConverter",
        "HTMLConverter(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, scale=1.0, fontscale=1.0, "
        "layoutmode='normal', showpageno=True, pagemargin=50, imagewriter=None, debug=0, rect_colors=None, "
        "text_colors=None)\n--\n\nRenders layout pages as one HTML document of absolutely positioned elements, "
        "pages stacked from the top.",
        py::is_final(), gc_type_setup<PyHTMLConverter>());
    cls.def(py::init([](py::handle, py::handle outfp, py::handle codec, py::handle pageno, py::handle laparams,
                        py::handle scale, py::handle fontscale, py::handle layoutmode, py::handle showpageno,
                        py::handle pagemargin, py::handle, py::handle debug, py::handle rect_colors,
                        py::handle text_colors) {
                // Every argument is converted before the head is written.
                OutputArgs a = output_args(outfp, codec, pageno, laparams);
                const double sc = arg_f64(scale, "scale");
                const double fsc = arg_f64(fontscale, "fontscale");
                std::string mode = arg_str(layoutmode, "layoutmode");
                const bool show = arg_bool(showpageno, "showpageno");
                const int32_t margin = arg_i32(pagemargin, "pagemargin");
                const int32_t dbg = arg_i32(debug, "debug");
                auto rects = colour_table_arg(rect_colors, "rect_colors");
                auto texts = colour_table_arg(text_colors, "text_colors");
                // Only the debug value goes in through the constructor besides the common
                // arguments; the other settings follow through setters, before any page can be
                // received.
                auto made = std::make_unique<PyHTMLConverter>(std::move(a.outfp), std::move(a.codec), a.pageno,
                                                              std::move(a.laparams), dbg);
                device::HTMLConverter& conv = made->core;
                conv.set_layoutmode(std::move(mode));
                conv.set_showpageno(show);
                conv.set_pagemargin(margin);
                conv.set_scale(sc);
                conv.set_fontscale(fsc);
                // With None the setter is not called and the core keeps its own colours. An empty
                // dict does reach the setter, as an empty table.
                if (rects) conv.set_rect_colors(std::move(*rects));
                if (texts) conv.set_text_colors(std::move(*texts));
                // Checked last, since the setters return nothing to test: a head that failed to
                // write during construction surfaces here.
                return checked(std::move(made));
            }),
            py::arg("rsrcmgr"), py::arg("outfp"), py::arg("codec") = py::str("utf-8"), py::arg("pageno") = py::int_(1),
            py::arg("laparams") = py::none(), py::arg("scale") = py::float_(1.0),
            py::arg("fontscale") = py::float_(1.0), py::arg("layoutmode") = py::str("normal"),
            py::arg("showpageno") = py::bool_(true), py::arg("pagemargin") = py::int_(50),
            py::arg("imagewriter") = py::none(), py::arg("debug") = py::int_(0), py::arg("rect_colors") = py::none(),
            py::arg("text_colors") = py::none(),
            "__init__(self, rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, scale=1.0, fontscale=1.0, "
            "layoutmode='normal', showpageno=True, pagemargin=50, imagewriter=None, debug=0, rect_colors=None, "
            "text_colors=None)\n--\n\n");
    def_methods(cls);
}

// The XML and hOCR converters: the common arguments and `stripcontrol`; `make` builds the object.
template <class T, class Make>
void add_markup_converter(py::module_& m, const char* name, const char* doc, Make make) {
    py::class_<T> cls(m, name, doc, py::is_final(), gc_type_setup<T>());
    // `make` is captured by value because pybind11 keeps this lambda with the class, long after
    // add_markup_converter has returned.
    cls.def(py::init([make](py::handle, py::handle outfp, py::handle codec, py::handle pageno, py::handle laparams,
                            py::handle stripcontrol, py::handle) {
                OutputArgs a = output_args(outfp, codec, pageno, laparams);
                const bool strip = arg_bool(stripcontrol, "stripcontrol");
                return checked(make(std::move(a), strip));
            }),
            py::arg("rsrcmgr"), py::arg("outfp"), py::arg("codec") = py::str("utf-8"), py::arg("pageno") = py::int_(1),
            py::arg("laparams") = py::none(), py::arg("stripcontrol") = py::bool_(false),
            py::arg("imagewriter") = py::none(),
            "__init__(self, rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, stripcontrol=False, "
            "imagewriter=None)\n--\n\n");
    def_methods(cls);
}

void add_xml_converter(py::module_& m) {
    add_markup_converter<PyXMLConverter>(
        m, "XMLConverter",
        "XMLConverter(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, stripcontrol=False, imagewriter=None)"
        "\n--\n\nRenders layout pages as an XML document: one page element per page with every layout item and "
        "its box.",
        [](OutputArgs a, bool strip) {
            auto made = std::make_unique<PyXMLConverter>(std::move(a.outfp), std::move(a.codec), a.pageno,
                                                         std::move(a.laparams));
            // Set after construction here, whereas the hOCR core takes the same option in its
            // constructor; `make` hides that difference from the shared code.
            made->core.set_stripcontrol(strip);
            return made;
        });
}

void add_hocr_converter(py::module_& m) {
    add_markup_converter<PyHOCRConverter>(
        m, "HOCRConverter",
        "HOCRConverter(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, stripcontrol=False, "
        "imagewriter=None)\n--\n\nRenders layout pages as hOCR: pages, blocks, lines and words with their boxes "
        "measured from the top of the page.",
        [](OutputArgs a, bool strip) {
            return std::make_unique<PyHOCRConverter>(std::move(a.outfp), std::move(a.codec), a.pageno,
                                                     std::move(a.laparams), strip);
        });
}

// ---- tag extractor ----

// The name of a module PSLiteral or PSKeyword, of any object with a bytes or str `name`, or a str.
parser::PSLiteral tag_from_py(py::handle tag) {
    // The `name` lookup goes first and plain text is the fallback. An object whose `name` is
    // b"Span" and the str "Span" both give the tag Span.
    if (std::optional<std::string> name = psliteral_name(tag)) return parser::PSLiteral(std::string_view(*name));
    const std::string text = py_text(tag);
    return parser::PSLiteral(std::string_view(text));
}

py::none process_page(PyTagExtractor& self, py::handle doc, py::handle page, py::handle rotate, py::handle caching) {
    const PyPDFDocument& d = arg_instance<PyPDFDocument>(doc, "doc", "PDFDocument");
    const PyPDFPage& p = arg_instance<PyPDFPage>(page, "page", "PDFPage");
    const std::optional<int64_t> r = arg_optional(rotate, "rotate", arg_i64);
    const bool c = arg_bool(caching, "caching");
    // The page's references are object numbers of its own document: read in another they would
    // name other objects (or none), and the page would be written as what they happen to be.
    if (p.doc != d.inner) raise_value_error("Failed to process page: the page belongs to a different document");
    Borrow borrow(self.busy);

    // Local shares of the document and page keep both alive during the run, since writing calls
    // back into Python code that may drop other references.
    const document::PDFDocument::Ptr document = d.inner;
    const document::PDFPage::Ptr shared = p.core;
    // Without a `rotate` argument the value comes from the Python page object, not from the core
    // page, and the two may differ.
    const int64_t rotation = utils::rotation_mod_360(r.value_or(p.rotate));
    std::optional<document::PDFPage> rotated;
    // The core page is shared, so a different rotation goes into a private copy. With a core
    // rotation of 0 and rotate=90, the copy carries 90 and the shared page keeps 0; with equal
    // values no copy is made.
    if (rotation != shared->rotate) {
        rotated.emplace(*shared);
        rotated->rotate = rotation;
    }
    // Created anew for each call, so whatever `caching` keeps lasts for this one page. The rsrcmgr
    // given to the Python constructor plays no part.
    interp::PDFResourceManager rsrcmgr(c, 0);
    interp::PDFPageInterpreter<interp::TagExtractor> interpreter(rsrcmgr, self.core);
    // The dump is written through Python as the page runs, so the GIL stays held.
    const Result<void> run = interpreter.process_page(rotated ? *rotated : *shared, document.get());
    // The order of these three checks matters. An exception raised by the file object comes first,
    // because it may be the very cause of a failed run and says more than the general core error.
    // The interpreter's own error follows, and last the extractor's status, which can hold a
    // failure even when the run reported success.
    self.writer.raise_pending();
    if (!run) raise_core_error("Failed to process page", run.error());
    self.check(self.core.status());
    return py::none();
}

void add_tag_extractor(py::module_& m) {
    py::class_<PyTagExtractor> cls(
        m, "TagExtractor",
        "TagExtractor(rsrcmgr, outfp, codec='utf-8')\n--\n\nWrites the marked-content tags of pages, with the "
        "printable text shown inside them, as an XML-like dump into a binary file object.",
        py::is_final(), gc_type_setup<PyTagExtractor>());
    cls.def(py::init([](py::handle, py::handle outfp, py::handle codec) {
                std::string c = arg_str(codec, "codec");
                // The handle is only borrowed from the call, so a new reference is taken for the
                // writer to own.
                return std::make_unique<PyTagExtractor>(py::reinterpret_borrow<py::object>(outfp), std::move(c));
            }),
            py::arg("rsrcmgr"), py::arg("outfp"), py::arg("codec") = py::str("utf-8"),
            "__init__(self, rsrcmgr, outfp, codec='utf-8')\n--\n\n")
        .def("_process_page", &process_page, py::arg("doc"), py::arg("page"), py::arg("rotate") = py::none(),
             py::arg("caching") = py::bool_(true),
             "_process_page($self, doc, page, rotate=None, caching=True)\n--\n\nRun one page of the document "
             "through the interpreter into the dump. `rotate` replaces the page's rotation.")
        .def(
            "begin_tag",
            [](PyTagExtractor& self, py::handle tag, py::handle) {
                // Reading the tag can run Python code, such as a `name` property. Doing so before
                // the borrow lets that code use this same extractor without being refused.
                parser::PSLiteral lit = tag_from_py(tag);
                Borrow borrow(self.busy);
                self.core.begin_tag(lit, std::nullopt);
                // The result of begin_tag is not used, so a failed write is picked up from the
                // extractor's status instead.
                self.check(self.core.status());
                return py::none();
            },
            py::arg("tag"), py::arg("_props"),
            "begin_tag($self, tag, _props)\n--\n\nWrite an opening tag and keep it open. The properties are not "
            "written.")
        .def(
            "do_tag",
            [](PyTagExtractor& self, py::handle tag, py::handle) {
                parser::PSLiteral lit = tag_from_py(tag);
                Borrow borrow(self.busy);
                self.core.do_tag(lit, std::nullopt);
                self.check(self.core.status());
                return py::none();
            },
            py::arg("tag"), py::arg("_props"),
            "do_tag($self, tag, _props)\n--\n\nWrite an opening tag that is not kept open.")
        .def(
            "end_tag",
            [](PyTagExtractor& self) {
                Borrow borrow(self.busy);
                self.core.end_tag();
                self.check(self.core.status());
                return py::none();
            },
            "end_tag($self)\n--\n\nClose the innermost open tag (nothing when none is open).")
        .def(
            "write",
            [](PyTagExtractor& self, py::handle text) {
                const std::string t = arg_str(text, "text");
                Borrow borrow(self.busy);
                // Unlike the tag calls, write hands back its own Result, which is checked
                // directly.
                self.check(self.core.write(t));
                return py::none();
            },
            py::arg("text"), "write($self, text)\n--\n\nWrite the UTF-8 bytes of the text, unescaped.")
        .def("pageno", [](const PyTagExtractor& self) { return self.core.pageno(); },
             "pageno($self)\n--\n\nThe id the next page's element will carry.")
        .def(
            "increment_pageno",
            [](PyTagExtractor& self) {
                // Borrowed although nothing is written, so that the number cannot change while
                // _process_page is running. Reading it through pageno takes no borrow and works
                // even from inside the file object's write.
                Borrow borrow(self.busy);
                self.core.increment_pageno();
                return py::none();
            },
            "increment_pageno($self)\n--\n\n")
        .def(
            "close",
            [](PyTagExtractor& self) {
                Borrow borrow(self.busy);
                self.check(self.core.flush());
                return py::none();
            },
            "close($self)\n--\n\nFlush the output; open tags stay open.");
}

}  // namespace

// Call once per module: pybind11 raises an error when a C++ type is registered a second time. The
// five calls do not depend on each other's order.
void register_converters(py::module_& m) {
    add_text_converter(m);
    add_html_converter(m);
    add_xml_converter(m);
    add_hocr_converter(m);
    add_tag_extractor(m);
}

}  // namespace kestune::python
