/*
 * Binds the core PDF document to Python: it opens documents from buffers or paths, converts core
 * objects into Python ones, and walks number trees made of plain Python objects. Arguments are
 * converted to C++ values first, then the longer core work (parsing, page building, object
 * fetches, stream decoding) runs with the GIL released, and its result or error is carried out in
 * a local variable. Python objects and exceptions are made only once the GIL is held again. A
 * local copy of the shared document pointer keeps the core document alive during such a stretch.
 * `register_document` adds the classes, functions and constants to the module, in an order the
 * constants depend on.
 */
#include "python/document.h"

#include <Python.h>

#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "core/interp/resources.h"
#include "core/utils/limits.h"
#include "core/utils/text.h"
#include "python/casting.h"
#include "python/classmethod.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/gc.h"
#include "python/interrupt.h"
#include "python/page.h"
#include "python/parsers.h"
#include "python/python_access.h"

namespace kestune::python {

namespace {

// Keeps a caller's buffer view alive for as long as the document's bytes point into it. The last
// holder may be an engine or pool thread: the view is released with the GIL taken for that moment.
class PyBufferOwner {
public:
    explicit PyBufferOwner(ByteBuffer buf) : buf_(std::move(buf)) {}
    // The destructor gives the view back, so there must be exactly one owner of it. Holders share
    // that one object through a `shared_ptr` instead of copying it.
    PyBufferOwner(const PyBufferOwner&) = delete;
    PyBufferOwner& operator=(const PyBufferOwner&) = delete;
    ~PyBufferOwner() {
        PythonAccess python;
        if (python) {
            buf_.release();
        } else {
            buf_.abandon();  // the interpreter is exiting: nothing left to release into
        }
    }
    ByteView bytes() const { return buf_.bytes(); }

private:
    ByteBuffer buf_;
};

// True when nothing can change the memory behind the view: it is exported by a bytes object,
// directly or through memoryviews.
bool owner_is_immutable(PyObject* owner) {
    // A memoryview made from another memoryview names the original exporter as its base, so one
    // step is enough. The base is null for a view over bare memory, and the null test below then
    // answers false. A read-only memoryview over a bytearray also gives false: the view cannot
    // write, but the bytearray can still change.
    if (owner && PyMemoryView_Check(owner)) owner = PyMemoryView_GET_BASE(owner);
    return owner && PyBytes_Check(owner);
}

// Runs `open(stop)` with the GIL released; a signal handler that raises while the document opens
// (Ctrl-C) stops it, and its exception is raised.
template <class Open>
Result<document::PDFDocument::Ptr> open_interruptible(Open&& open) {
    // The stop callback handed to `open` refers to `interrupt` on this call's frame, so it must
    // not be kept or called after the open has returned.
    return run_interruptible([&](engine::Interrupt& interrupt) -> Result<document::PDFDocument::Ptr> {
        return open([&interrupt] { return interrupt.stop_requested(); });
    });
}

// Call this with the GIL held, after the open has finished: the failure branch creates a Python
// exception. On success the pointer is moved out of the result.
document::PDFDocument::Ptr parsed_or_raise(Result<document::PDFDocument::Ptr> r) {
    if (!r) raise_core_error("Failed to parse PDF", r.error(), CoreErrorStyle::ValueError);
    return std::move(*r);
}

}  // namespace

document::PDFDocument::Ptr open_document_from_input(py::handle data, const std::string& password, bool caching,
                                                    bool fallback) {
    std::optional<ByteBuffer> buf = ByteBuffer::acquire(data);
    if (!buf) throw py::type_error("data must be a bytes-like object");
    const size_t capacity = cache_capacity(caching);
    Result<document::PDFDocument::Ptr> r;
    // All three conditions are needed before the core may read the caller's memory directly.
    // `b"..."` passes. `memoryview(b"...")[::2]` is read-only and belongs to a bytes object, but
    // its bytes are not adjacent, so it is copied. A bytearray fails the owner test and is copied,
    // because Python code could change it while the parse runs without the GIL.
    if (buf->readonly() && buf->c_contiguous() && owner_is_immutable(buf->owner())) {
        // The order matters: the buffer moves into its shared owner first, the view is then taken
        // from that owner, and `bytes` carries a reference to the owner along with the pointer.
        // However long the core keeps `bytes`, the Python buffer stays exported.
        auto owner = std::make_shared<const PyBufferOwner>(std::move(*buf));
        ByteView view = owner->bytes();
        PdfBytes bytes(std::shared_ptr<const void>(owner), view.data(), view.size());
        r = open_interruptible([&](document::PDFDocument::OpenStop stop) {
            // `bytes` is captured by reference and moved from here, so this lambda can run only
            // once. The same holds for `copy` in the other branch.
            return document::PDFDocument::new_from_bytes_with_cache_and_fallback(std::move(bytes), password,
                                                                                 capacity, fallback, std::move(stop));
        });
    } else {
        // The copy is taken while the GIL is still held, so no other Python thread can alter the
        // buffer halfway through it.
        std::vector<uint8_t> copy = buf->copy();
        // Giving the view back before the parse frees the caller's object early: a bytearray, for
        // one, refuses to be resized while a view of it is exported.
        buf->release();
        r = open_interruptible([&](document::PDFDocument::OpenStop stop) {
            return document::PDFDocument::new_with_cache_and_fallback(std::move(copy), password, capacity, fallback,
                                                                      std::move(stop));
        });
    }
    return parsed_or_raise(std::move(r));
}

document::PDFDocument::Ptr open_document_from_path(const PathArg& path, const std::string& password, bool caching,
                                                   bool fallback) {
    // Declared outside the lambda because the result `r` can carry only a `PdfError`, while the
    // stage and the system error of a failed read are needed below to choose the exception.
    std::expected<PdfBytes, document::MapFileError> read;
    Result<document::PDFDocument::Ptr> r =
        open_interruptible([&](document::PDFDocument::OpenStop stop) -> Result<document::PDFDocument::Ptr> {
        // The read gets `stop` first and the open takes it over by move afterwards, so both phases
        // can be interrupted; swapping the uses would leave the read with a moved-from callback.
        read = document::read_file(path.path, stop);
        if (!read) return fail(PdfError::io_message("not read"));  // raised from `read` below
        return document::PDFDocument::new_with_cache_inner(std::move(*read), password, cache_capacity(caching),
                                                           fallback, std::move(stop));
    });
    // This test has to come before `r` is looked at: after a failed read, `r` holds just the
    // placeholder error and would be reported as a parse failure.
    if (!read) {
        const document::MapFileError& e = read.error();
        const char* context = e.stage == document::MapStage::Open ? "Failed to open PDF" : "Failed to mmap PDF";
        // The system's own words for the file and its name, without the kind's "io error: ": the
        // OSError of open() that is a ValueError too.
        if (const std::optional<int> err = system_errno(e.error)) {
            raise_exception(file_error(context, *err, path.given));
        }
        // Reached for a read error that carries no system error number, so there is no OSError to
        // build from it.
        raise_core_error(context, e.error, CoreErrorStyle::Payload);
    }
    return parsed_or_raise(std::move(r));
}

engine::ExtractOptions build_extract_options_with_rotation(const std::string& password,
                                                           engine::PageNumbers page_numbers, uint64_t maxpages,
                                                           bool caching, const std::optional<PyLAParams>& laparams,
                                                           int64_t rotation) {
    engine::ExtractOptions options;
    options.password = password;
    options.page_numbers = std::move(page_numbers);
    options.maxpages = maxpages;
    options.caching = caching;
    options.laparams = laparams ? laparams_to_core(*laparams) : layout::LAParams{};
    options.rotation = rotation;
    return options;
}

namespace {

// Takes the record and the Python object that wraps it, since the converter needs both the core
// document and its Python side. The callers differ in one flag: `info` has references resolved,
// while `getobj`, `catalog` and `xrefs` leave them as references.
ObjectConverter converter_for(PyPDFDocument& self, py::handle py_self, ConvertFlags flags) {
    return ObjectConverter(*self.inner, flags, py_self);
}

// Looks in the per-document cache, then fetches from the core without the GIL, and converts and
// stores the result with the GIL held. A failed fetch raises before anything is stored, so a later
// call for the same number tries again.
py::object document_getobj(py::handle py_self, py::handle objid_obj) {
    PyPDFDocument& self = py_self.cast<PyPDFDocument&>();
    const uint32_t objid = arg_u32(objid_obj, "objid");
    // A repeated number gives back the very same Python object, not an equal copy, so a change a
    // caller makes to a mutable result shows in later calls.
    if (auto it = self.resolved_cache.find(objid); it != self.resolved_cache.end()) return it->second;
    document::PDFDocument::Ptr inner = self.inner;  // the document stays alive without the GIL
    Result<document::SharedObject> fetched;
    without_gil([&] {
        fetched = inner->getobj_shared(objid);
    });
    if (!fetched) raise_core_error("Failed to resolve object", fetched.error(), CoreErrorStyle::ValueError);
    // References inside the object stay references, so fetching one object does not pull in
    // everything reachable from it.
    py::object out = converter_for(self, py_self, {.name_as_psliteral = true, .resolve_refs = false}).convert(**fetched);
    // The map may have changed while the GIL was released, which is why the slot is looked up
    // afresh here and the iterator from the earlier search is not reused.
    self.resolved_cache[objid] = out;
    return out;
}

py::list document_info(py::handle py_self) {
    PyPDFDocument& self = py_self.cast<PyPDFDocument&>();
    // The one conversion here that resolves references, so a title or producer stored as a
    // separate object arrives as its value. A single converter serves the whole list.
    ObjectConverter conv = converter_for(self, py_self, {.name_as_psliteral = true, .resolve_refs = true});
    py::list out;
    for (const PDFDict& d : self.inner->info()) out.append(conv.convert_dict(d));
    return out;
}

py::dict document_catalog(py::handle py_self) {
    PyPDFDocument& self = py_self.cast<PyPDFDocument&>();
    return converter_for(self, py_self, {.name_as_psliteral = true, .resolve_refs = false})
        .convert_dict(self.inner->catalog());
}

py::list document_xrefs(py::handle py_self) {
    PyPDFDocument& self = py_self.cast<PyPDFDocument&>();
    ObjectConverter conv = converter_for(self, py_self, {.name_as_psliteral = true, .resolve_refs = false});
    py::list out;
    // Follows the order of the core's xref sections, the same order `xref_fallbacks` uses, so
    // index i in both lists speaks of the same section.
    for (const document::XRef& x : self.inner->xrefs()) out.append(conv.convert_dict(x.trailer));
    return out;
}

// --- pages ---

[[noreturn]] void raise_page_error(size_t index, const PdfError& err) {
    raise_core_error("Failed to get page " + std::to_string(index), err, CoreErrorStyle::ValueError);
}

// Every page in walk order, each a new PDFPage; the first page that cannot be built fails the call.
py::list document_get_pages(py::handle py_self) {
    const PyPDFDocument& self = py_self.cast<const PyPDFDocument&>();
    document::PDFDocument::Ptr inner = self.inner;
    // Core pages are gathered here without touching Python, and wrapped only after the walk has
    // ended. A failure therefore leaves no half-filled Python list behind.
    std::vector<document::PDFPage::Ptr> pages;
    std::optional<PdfError> failure;
    without_gil([&] {
        document::PageIterator it = document::PDFPage::create_pages(*inner);
        // `next()` has two layers: an empty optional ends the walk, while a present item is either
        // a page or the error met when building it.
        while (auto item = it.next()) {
            if (!*item) {
                failure = std::move(item->error());
                break;
            }
            pages.push_back(std::make_shared<const document::PDFPage>(std::move(**item)));
        }
    });
    // The number of pages already built is also the zero-based index of the one that failed. If
    // pages 0 and 1 were built and the third was not, the size is 2 and the message says "Failed
    // to get page 2".
    if (failure) raise_page_error(pages.size(), *failure);
    py::list out;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Each pointer is moved out of the vector into its Python page. The position i is the same
        // index that `get_page` takes, and each page receives both the core document and the
        // Python one.
        out.append(py::cast(PyPDFPage::from_core(std::move(pages[i]), i, inner, py_self)));
    }
    return out;
}

py::object document_get_page(py::handle py_self, py::handle index_obj) {
    const size_t index = arg_usize(index_obj, "index");
    const PyPDFDocument& self = py_self.cast<const PyPDFDocument&>();
    document::PDFDocument::Ptr inner = self.inner;
    Result<document::PDFPage::Ptr> page;
    without_gil([&] {
        // Goes through the core's cached lookup, unlike `get_pages`, which builds its pages anew
        // on each call. The Python wrapper around the result is still a new one each time.
        page = inner->get_page_cached(index);
    });
    if (!page) raise_page_error(index, page.error());
    return py::cast(PyPDFPage::from_core(std::move(*page), index, inner, py_self));
}

// The boxes are collected as plain core values without the GIL and turned into Python objects
// afterwards. One error fails the whole call; no partial list is returned.
py::list document_page_mediaboxes(const PyPDFDocument& self) {
    document::PDFDocument::Ptr inner = self.inner;
    Result<std::vector<document::PageBox>> boxes;
    without_gil([&] {
        boxes = inner->page_mediaboxes();
    });
    if (!boxes) raise_core_error("Failed to get mediaboxes", boxes.error(), CoreErrorStyle::ValueError);
    py::list out;
    for (const document::PageBox& b : *boxes) out.append(page_box_to_py(b));
    return out;
}

py::list document_page_labels(const PyPDFDocument& self) {
    document::PDFDocument::Ptr inner = self.inner;
    // The label iterator lives only inside the lambda below, so the labels are moved into strings
    // owned here and become Python text once the GIL is back.
    std::vector<std::string> labels;
    std::optional<PdfError> failure;
    without_gil([&] {
        if (Result<document::PageLabels> it = inner->get_page_labels()) {
            // The page count only sizes the allocation; the loop ends when the iterator runs out,
            // not when this count is reached.
            labels.reserve(static_cast<size_t>(it->page_count()));
            while (std::optional<std::string> label = it->next()) labels.push_back(std::move(*label));
        } else {
            failure = std::move(it.error());
        }
    });
    if (failure) raise_core_error("Failed to get page labels", *failure, CoreErrorStyle::ValueError);
    py::list out;
    for (const std::string& label : labels) out.append(utf8_to_py(label));
    return out;
}

PyPDFDocument new_document(py::handle data, py::handle password, py::handle caching, py::handle fallback) {
    // The three options are converted before the document is opened, so a wrong argument type is
    // reported without a parse being paid for. The buffer itself is examined last, inside the
    // open.
    std::string pw = arg_str(password, "password");
    bool c = arg_bool(caching, "caching");
    bool f = arg_bool(fallback, "fallback");
    // The empty braces start the document with no resolved objects; `getobj` fills that cache on
    // demand.
    return PyPDFDocument{open_document_from_input(data, pw, c, f), {}};
}

const char* const kDocumentDoc =
    "PDFDocument(data, password='', caching=True, fallback=True)\n--\n\n"
    "PDF Document - main entry point for PDF parsing.\n\n"
    "Creates a document from PDF bytes and provides access to pages.";

// `PDFDocument.from_path`: a class method of the interpreter's own kind, so `inspect.signature`
// drops `$cls` exactly once, whether it is called on the class or on an instance.
PyPDFDocument document_from_path(py::handle /*cls*/, py::handle path, py::handle password, py::handle caching,
                                 py::handle fallback) {
    // The path is converted before the other arguments, and the result keeps the form the caller
    // gave next to the usable one, because the exception for an unreadable file names the file as
    // given.
    const PathArg p = arg_path(path, "path");
    std::string pw = arg_str(password, "password");
    bool c = arg_bool(caching, "caching");
    bool f = arg_bool(fallback, "fallback");
    return PyPDFDocument{open_document_from_path(p, pw, c, f), {}};
}

void add_from_path(py::class_<PyPDFDocument>& cls) {
    def_classmethod<&document_from_path>(
        cls, "from_path",
        "from_path($cls, path, password='', caching=True, fallback=True)\n--\n\n"
        "Create a new PDFDocument from a file path using memory-mapped I/O.\n\n"
        "Args:\n    path: Path to PDF file\n    password: Optional password for encrypted PDFs (default: empty)\n\n"
        "Returns:\n    PDFDocument instance\n\nRaises:\n    ValueError: If the PDF cannot be parsed",
        py::arg("cls"), py::arg("path"), py::arg("password") = py::str(""), py::arg("caching") = py::bool_(true),
        py::arg("fallback") = py::bool_(true));
}

void add_document_class(py::module_& m) {
    // The record holds Python objects in its cache of resolved objects, so the type is set up for
    // the cycle collector, which reaches them through the record's `traverse` and `clear`.
    py::class_<PyPDFDocument> cls(m, "PDFDocument", kDocumentDoc, py::is_final(), gc_type_setup<PyPDFDocument>());
    add_from_path(cls);
    cls
        .def(py::init(&new_document), py::arg("data"), py::arg("password") = py::str(""),
             py::arg("caching") = py::bool_(true), py::arg("fallback") = py::bool_(true),
             "__init__(self, data, password='', caching=True, fallback=True)\n--\n\n")
        .def("get_pages", &document_get_pages,
             "get_pages($self)\n--\n\nGet an iterator over pages in the document.\n\nReturns:\n    List of PDFPage "
             "objects")
        .def("page_count", [](const PyPDFDocument& self) { return self.inner->page_count(); },
             "page_count($self)\n--\n\nGet the total number of pages in the document.")
        .def("page_mediaboxes", &document_page_mediaboxes,
             "page_mediaboxes($self)\n--\n\nGet mediaboxes for all pages in the document.")
        .def("get_page_labels", &document_page_labels,
             "get_page_labels($self)\n--\n\nGet page labels for the document (as a list).")
        .def("get_page", &document_get_page, py::arg("index"),
             "get_page($self, index)\n--\n\nGet a single page by index.")
        .def("getobj", &document_getobj, py::arg("objid"),
             "getobj($self, objid)\n--\n\nResolve an indirect object by ID.")
        .def_property_readonly("info", &document_info,
                               "Get document info dictionaries.\n\nReturns:\n    List of dictionaries containing "
                               "document metadata (Producer, Creator, etc.)")
        .def_property_readonly("xrefs", &document_xrefs,
                               "Get xref trailers as raw PDF objects (references preserved).")
        .def_property_readonly(
            "xref_objids",
            [](const PyPDFDocument& self) {
                py::list out;
                // The result is nested, with one inner list per section, and a section without
                // objects still adds an empty list. Sections holding {1, 2} and {} give [[1, 2],
                // []], so positions stay in step with the sections.
                for (const std::vector<uint32_t>& ids : self.inner->get_xref_objids()) {
                    py::list section;
                    for (uint32_t id : ids) section.append(py::int_(id));
                    out.append(section);
                }
                return out;
            },
            "Get object IDs for each xref table.")
        .def_property_readonly(
            "xref_fallbacks",
            [](const PyPDFDocument& self) {
                py::list out;
                for (const document::XRef& x : self.inner->xrefs()) out.append(py::bool_(x.is_fallback));
                return out;
            },
            "Get fallback flags for each xref table.")
        .def_property_readonly(
            "is_printable", [](const PyPDFDocument& self) { return self.inner->is_printable(); },
            "Whether the document may be printed.")
        .def_property_readonly(
            "is_modifiable", [](const PyPDFDocument& self) { return self.inner->is_modifiable(); },
            "Whether the document may be modified.")
        .def_property_readonly(
            "is_extractable", [](const PyPDFDocument& self) { return self.inner->is_extractable(); },
            "Whether text extraction is allowed.")
        .def_property_readonly("catalog", &document_catalog, "Get document catalog dictionary.");
}

// --- PSLiteral, PSKeyword, LIT, KWD ---

template <class Record>
void add_name_class(py::module_& m, const char* name, const char* doc) {
    // Calling the class makes a new object each time, even for a name seen before. `LIT` and `KWD`
    // go through the intern functions instead, so code that compares by identity should use those.
    py::class_<Record>(m, name, doc, py::is_final())
        .def(py::init([](py::handle n) { return Record{ps_name_to_bytes(n, "name")}; }), py::arg("name"),
             "__init__(self, name)\n--\n\n")
        .def_property_readonly("name", [](const Record& self) { return bytes_to_py(self.name); })
        .def("__repr__", [](const Record& self) {
            std::string text = utf8_to_py(self.name).template cast<std::string>();
            return "/" + text;
        });
}

// --- PDFStream ---

PyPDFStream new_stream(py::handle attrs, py::handle rawdata, py::handle doc) {
    // Checked by hand because the loop below only borrows `attrs` as a dict, and
    // `reinterpret_borrow` does not test the type.
    if (!PyDict_Check(attrs.ptr())) raise_argument_error("attrs", conversion_reason(attrs, "PyDict"));
    PDFDict dict;
    // Builds a separate core dictionary from the attributes. The caller's own dict is kept as well
    // and is what `attrs` returns, so changing it later does not alter the dictionary that
    // decoding uses.
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(attrs)) {
        std::string key = py_text(k);
        dict.set(Name(std::move(key)), py_to_pdf_object(v));
    }
    std::vector<uint8_t> raw;
    if (PyBytes_Check(rawdata.ptr())) {
        const auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(rawdata.ptr()));
        // The length comes from the object and not from a terminator, so zero bytes within the
        // data are kept.
        raw.assign(p, p + PyBytes_GET_SIZE(rawdata.ptr()));
    } else if (PyUnicode_Check(rawdata.ptr())) {
        std::string s = arg_str(rawdata, "rawdata");
        raw.assign(s.begin(), s.end());
    } else {
        // Other buffer types, a bytearray or memoryview included, end here; unlike the
        // `PDFDocument` constructor, this one takes no general buffers.
        throw py::type_error("rawdata must be bytes or str");
    }
    return PyPDFStream{PDFStream(std::move(dict), std::move(raw)), py::reinterpret_borrow<py::object>(attrs),
                       py::reinterpret_borrow<py::object>(doc)};
}

void add_stream_class(py::module_& m) {
    // A stream refers to its attributes and its document as Python objects, either of which may
    // lead back to the stream, so this type too is set up for the cycle collector.
    py::class_<PyPDFStream>(m, "PDFStream",
                            "PDFStream(attrs, rawdata, doc=None)\n--\n\nPDF Stream - dictionary attributes + binary data.",
                            py::is_final(), gc_type_setup<PyPDFStream>())
        .def(py::init(&new_stream), py::arg("attrs"), py::arg("rawdata"), py::arg("doc") = py::none(),
             "__init__(self, attrs, rawdata, doc=None)\n--\n\n")
        .def_property_readonly("attrs", [](const PyPDFStream& self) { return self.attrs ? self.attrs : py::dict(); })
        .def_property_readonly("rawdata", [](const PyPDFStream& self) { return bytes_to_py(self.stream.rawdata); })
        .def("get_rawdata", [](const PyPDFStream& self) { return bytes_to_py(self.stream.rawdata); },
             "get_rawdata($self)\n--\n\n")
        .def_property_readonly("decipher", [](const PyPDFStream&) { return py::none(); })
        .def(
            "get_data",
            [](const PyPDFStream& self) -> py::bytes {
                // With no document there is nothing to decode through, and the data comes back
                // exactly as stored, filters still applied. The null test covers a record whose
                // reference is empty, the other one the default `None`.
                if (!self.doc || self.doc.is_none()) return bytes_to_py(self.stream.rawdata);
                // The constructor accepts any object as `doc`, so the type is tested here:
                // `PDFStream({}, b"x", 5)` can be built and raises only when its data is asked
                // for.
                if (!py::isinstance<PyPDFDocument>(self.doc)) raise_conversion_error(self.doc, "PDFDocument");
                // Copying the pointer gives this call its own share of the core document, so the
                // decode does not depend on the Python document object once the GIL is released.
                document::PDFDocument::Ptr inner = self.doc.cast<const PyPDFDocument&>().inner;
                Result<PdfBytes> r;
                without_gil([&] {
                    r = inner->decode_stream(self.stream);
                });
                if (!r) raise_core_error("decode failed", r.error(), CoreErrorStyle::ValueError);
                return bytes_to_py(r->view());
            },
            "get_data($self)\n--\n\n")
        .def("__repr__", [](const PyPDFStream& self) {
            // Counts the stored bytes, not the decoded ones, so printing a stream never triggers a
            // decode.
            return "PDFStream(" + std::to_string(self.stream.rawdata.size()) + " bytes)";
        });
}

// --- NumberTree ---

// Kids levels a walk follows below the root (kMaxNumberTreeDepth), and references resolved in a
// row before a value counts as unresolvable (kMaxReferenceChain: a reference whose resolve() gives
// back a reference, forever): the core's bounds on the same walks.
using utils::limits::kMaxNumberTreeDepth;
using utils::limits::kMaxReferenceChain;

// Whether `o` has the attribute; an error other than a missing attribute propagates.
bool has_attr(py::handle o, const char* name) {
    PyObject* v = PyObject_GetAttrString(o.ptr(), name);
    if (v) {
        Py_DECREF(v);
        return true;
    }
    // `PyObject_HasAttrString` would swallow these errors. Here an exception raised inside a
    // property, for example, reaches the caller instead of making the object look like a
    // non-reference.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// A reference object: one with both `objid` and `resolve`.
bool is_pdf_obj_ref(py::handle o) { return has_attr(o, "objid") && has_attr(o, "resolve"); }

// The value behind any number of references; None when a resolve() raises or the chain does not end.
py::object resolve_pdf_obj(py::object value) {
    // The limit counts resolved references. A chain of exactly `kMaxReferenceChain` references
    // that ends in a value still yields the value; if one more reference follows, the result is
    // `None`. An object that is not a reference passes through without any call.
    for (size_t hops = 0; is_pdf_obj_ref(value); ++hops) {
        if (hops == kMaxReferenceChain) return py::none();
        PyObject* r = PyObject_CallMethod(value.ptr(), "resolve", nullptr);
        if (!r) {
            PyErr_Clear();
            return py::none();
        }
        value = py::reinterpret_steal<py::object>(r);
    }
    return value;
}

// A list, tuple or other sequence; text and byte strings do not count.
bool is_tree_sequence(py::handle o) {
    PyObject* p = o.ptr();
    // `PySequence_Check` is false for a dict and its subclasses, so a dictionary standing where an
    // array belongs is ignored.
    return PySequence_Check(p) && !PyUnicode_Check(p) && !PyBytes_Check(p) && !PyByteArray_Check(p);
}

// One walk over a number tree: its (key, value) pairs in tree order. A node is read at most once:
// references by object number, dictionaries by identity (held alive for the walk so that an
// address cannot be reused by a new dictionary), which cuts cycles made either way.
class NumberTreeWalk {
public:
    // Values are stored as they stand in the tree: one that is a reference stays a reference, and
    // resolving it is left to whoever uses the pair.
    std::vector<std::pair<int64_t, py::object>> out;

    // Visits a node's own pairs first and then its children from left to right. A node that is too
    // deep, already seen or not a dictionary adds nothing and raises nothing, so a damaged branch
    // does not spoil the rest of the tree.
    void parse(py::handle node, size_t depth) {
        // The root has depth 0, so nodes at depth `kMaxNumberTreeDepth` are still read and those
        // one level further are not. This also bounds the recursion on the C++ stack.
        if (depth > kMaxNumberTreeDepth) return;
        if (is_pdf_obj_ref(node)) {
            py::object objid = py::reinterpret_steal<py::object>(PyObject_GetAttrString(node.ptr(), "objid"));
            if (!objid) throw py::error_already_set();
            // An `objid` that is not a usable integer just skips this check; the identity test on
            // the resolved dictionary below still stops a cycle.
            if (std::optional<int64_t> id = try_i64(objid)) {
                if (!visited_ids_.insert(*id).second) return;
            }
        }
        py::object d = resolve_pdf_obj(py::reinterpret_borrow<py::object>(node));
        if (!PyDict_Check(d.ptr())) return;
        // Needed besides the number check, because a dictionary can be nested directly, without a
        // reference, or be reached through two different references.
        if (!visited_nodes_.insert(d.ptr()).second) return;
        held_.push_back(d);

        if (py::object nums = entry(d, "Nums")) {
            nums = resolve_pdf_obj(std::move(nums));
            if (is_tree_sequence(nums)) {
                const Py_ssize_t n = PySequence_Size(nums.ptr());
                // A failed length query leaves n at -1, so the loop does not run and the array
                // counts as empty. The error must be cleared, or it would surface in a later,
                // unrelated call.
                if (n < 0) PyErr_Clear();
                // Keys and values alternate, and the bound drops a last key that has no value.
                // With n = 5 the pairs are (0, 1) and (2, 3), and item 4 is ignored.
                for (Py_ssize_t i = 0; i + 1 < n; i += 2) {
                    py::object key = item(nums, i);
                    py::object value = item(nums, i + 1);
                    // The key may itself be a reference and is resolved first; a pair whose key is
                    // not a 64-bit integer is skipped, and the walk goes on with the next pair.
                    if (std::optional<int64_t> k = try_i64(resolve_pdf_obj(std::move(key)))) {
                        out.emplace_back(*k, std::move(value));
                    }
                }
            }
        }
        if (py::object kids = entry(d, "Kids")) {
            kids = resolve_pdf_obj(std::move(kids));
            if (is_tree_sequence(kids)) {
                const Py_ssize_t n = PySequence_Size(kids.ptr());
                if (n < 0) PyErr_Clear();
                // The length is read once before the loop. Should the sequence shrink meanwhile,
                // `item` raises instead of reading past its end.
                for (Py_ssize_t i = 0; i < n; ++i) parse(item(kids, i), depth + 1);
            }
        }
    }

private:
    // d[key] for a str key, or no object.
    static py::object entry(const py::object& d, const char* key) {
        // Returns a borrowed reference and sets no error for a missing key, so the result is given
        // a reference of its own here. An empty object is false, which is how `parse` skips an
        // absent entry.
        PyObject* v = PyDict_GetItemString(d.ptr(), key);
        return v ? py::reinterpret_borrow<py::object>(v) : py::object();
    }
    static py::object item(const py::object& seq, Py_ssize_t i) {
        // This one returns a new reference, so it is taken over without raising the count again; a
        // failure propagates, unlike a failed length query.
        PyObject* v = PySequence_GetItem(seq.ptr(), i);
        if (!v) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(v);
    }

    std::unordered_set<int64_t> visited_ids_;
    std::unordered_set<PyObject*> visited_nodes_;
    std::vector<py::object> held_;
};

std::vector<std::pair<int64_t, py::object>> number_tree_pairs(const PyNumberTree& self) {
    NumberTreeWalk walk;
    walk.parse(self.obj, 0);
    // A member of a local object is not moved implicitly on return, so without the explicit move
    // the whole vector would be copied.
    return std::move(walk.out);
}

py::list number_tree_values(const PyNumberTree& self) {
    std::vector<std::pair<int64_t, py::object>> pairs = number_tree_pairs(self);
    // The list is created at its final size with empty slots. Each must be filled before the list
    // is handed to Python, which the loop does, one per pair.
    py::list out(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        py::tuple t = py::make_tuple(py::int_(pairs[i].first), std::move(pairs[i].second));
        // `PyList_SET_ITEM` takes over the reference, so the tuple is released into it and must
        // not be decremented here.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), t.release().ptr());
    }
    return out;
}

// The value of the first pair with `key`; the scan stops at the first greater key (the keys of a
// number tree ascend), so a tree whose keys do not may miss a key that `values` shows.
py::object number_tree_lookup(const PyNumberTree& self, py::handle key_obj) {
    const int64_t key = arg_i64(key_obj, "key");
    // Each lookup walks the entire tree before scanning, so repeated queries over a large tree are
    // cheaper on one saved `values` list. Only an exact key matches: with keys 0, 5 and 10,
    // looking up 5 gives its value, while 7 stops at 10 and gives `None`.
    for (auto& [k, v] : number_tree_pairs(self)) {
        if (k == key) return std::move(v);
        if (k > key) break;
    }
    return py::none();
}

void add_number_tree_class(py::module_& m) {
    // The constructor accepts any object and checks nothing. A root that does not resolve to a
    // dictionary behaves as an empty tree when it is queried.
    py::class_<PyNumberTree>(m, "NumberTree", "NumberTree(obj)\n--\n\nNumber tree for PDF name/number trees.",
                             py::is_final(), gc_type_setup<PyNumberTree>())
        .def(py::init([](py::handle obj) { return PyNumberTree{py::reinterpret_borrow<py::object>(obj)}; }),
             py::arg("obj"), "__init__(self, obj)\n--\n\n")
        .def_property_readonly("values", &number_tree_values)
        .def("lookup", &number_tree_lookup, py::arg("key"), "lookup($self, key)\n--\n\n")
        .def("__iter__", [](const PyNumberTree& self) { return py::iter(number_tree_values(self)); });
}

// --- PDFResourceManager ---

struct PyPDFResourceManager {
    interp::PDFResourceManager inner;
};

uint64_t resource_manager_get_font(PyPDFResourceManager& self, py::handle objid_obj, py::handle spec) {
    std::optional<uint64_t> objid;
    if (!objid_obj.is_none()) {
        const uint64_t v = arg_u64(objid_obj, "objid");
        // Zero counts as no number, the same as `None`, and leads to the search in `spec` below.
        if (v != 0) objid = v;
    }
    if (!objid) {
        // The font object's own number, when the font dictionary given carries one; errors are dropped.
        if (PyObject* attr = PyObject_GetAttrString(spec.ptr(), "objid")) {
            py::object id = py::reinterpret_steal<py::object>(attr);
            // Only integers and objects with `__index__` are considered, so a float or a string in
            // `objid` is ignored, not converted.
            if (PyLong_Check(attr) || (Py_TYPE(attr)->tp_as_number && Py_TYPE(attr)->tp_as_number->nb_index)) {
                if (PyObject* idx = PyNumber_Index(attr)) {
                    const unsigned long long v = PyLong_AsUnsignedLongLong(idx);
                    Py_DECREF(idx);
                    // The conversion reports failure as the largest unsigned value plus a pending
                    // error, so both must be tested: 2**64 - 1 itself is accepted, while -1 or
                    // 2**64 fails and leaves the number unset.
                    if (!(v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) && v != 0) objid = v;
                }
            }
        }
        // Clears whatever the search left pending: a missing attribute, a failing `__index__` or a
        // number out of range. With no error set it does nothing.
        PyErr_Clear();
    }
    return self.inner.get_font(objid);
}

void add_resource_manager_class(py::module_& m) {
    py::class_<PyPDFResourceManager>(m, "PDFResourceManager",
                                     "PDFResourceManager(caching=True)\n--\n\n"
                                     "Resource manager of the compatibility layer: hands out font identifiers.",
                                     py::is_final())
        .def(py::init([](py::handle caching) {
                 return PyPDFResourceManager{interp::PDFResourceManager(arg_bool(caching, "caching"))};
             }),
             py::arg("caching") = py::bool_(true), "__init__(self, caching=True)\n--\n\n")
        .def_property_readonly("caching", [](const PyPDFResourceManager& self) { return self.inner.caching(); })
        .def("get_font", &resource_manager_get_font, py::arg("objid"), py::arg("spec"),
             "get_font($self, objid, spec)\n--\n\n"
             "The identifier of a font: the same for the same font object while caching is on, a new one otherwise.");
}

// --- module functions and constants ---

py::str decode_text_py(py::handle data) {
    std::optional<ByteBuffer> buf = ByteBuffer::acquire(data);
    if (!buf) throw py::type_error("decode_text expects bytes-like object");
    // The decode runs without the GIL, when another thread could change a mutable buffer, so it
    // works on a private copy and the view is given back first.
    std::vector<uint8_t> copy = buf->copy();
    buf->release();
    std::string text;
    without_gil([&] {
        text = utils::decode_text(copy);
    });
    return utf8_to_py(text);
}

bool isnumber_py(py::handle obj) {
    // Tries the integer route before the float one. Type errors along the way are not raised but
    // turned into the answer.
    if (PyObject* idx = PyNumber_Index(obj.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
        Py_DECREF(idx);
        // -1 is both a valid value and the error signal, hence the check for a pending error. An
        // integer beyond 64 bits is not rejected here but falls through to the float test: 2**70
        // passes there, while 10**400 is too large for a double and gives false.
        if (!(v == -1 && PyErr_Occurred()) && overflow == 0) return true;
    }
    PyErr_Clear();
    double d = PyFloat_AsDouble(obj.ptr());
    // The same double meaning applies to -1.0: it counts as a number unless an error is pending,
    // as it is for a string such as "12".
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

void add_constants(py::module_& m) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        std::string one = utils::decode_text(ByteView(&byte, 1));
        // A byte that decodes to nothing still gets a character. Dropping it would shift the bytes
        // after it, and the string is meant to be indexed by byte value.
        if (one.empty()) one.push_back('\0');
        all += one;
    }
    m.attr("PDFDocEncoding") = utf8_to_py(all);
    // A plain integer, 2**31 - 1, not a floating-point infinity, so larger values do exist and
    // compare greater.
    m.attr("INF") = py::int_(2147483647);
    m.attr("MATRIX_IDENTITY") = py::make_tuple(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
    // These keywords come from the same intern function that `KWD` uses, so they can be matched
    // against what `KWD` returns for the same name.
    m.attr("KEYWORD_PROC_BEGIN") = intern_pskeyword("{");
    m.attr("KEYWORD_PROC_END") = intern_pskeyword("}");
    m.attr("KEYWORD_ARRAY_BEGIN") = intern_pskeyword("[");
    m.attr("KEYWORD_ARRAY_END") = intern_pskeyword("]");
    m.attr("KEYWORD_DICT_BEGIN") = intern_pskeyword("<<");
    m.attr("KEYWORD_DICT_END") = intern_pskeyword(">>");
}

}  // namespace

void register_document(py::module_& m) {
    add_resource_manager_class(m);
    add_name_class<PyPSLiteral>(m, "PSLiteral", "PSLiteral(name)\n--\n\nPostScript literal name.");
    add_name_class<PyPSKeyword>(m, "PSKeyword", "PSKeyword(name)\n--\n\nPostScript keyword.");
    add_parser_classes(m);
    add_document_class(m);
    add_stream_class(m);
    register_page(m);
    add_number_tree_class(m);

    m.def("LIT", [](py::handle name) { return intern_psliteral(ps_name_to_bytes(name, "name")); }, py::arg("name"),
          "LIT(name)\n--\n\nLIT function - create an interned PSLiteral.");
    m.def("KWD", [](py::handle name) { return intern_pskeyword(ps_name_to_bytes(name, "name")); }, py::arg("name"),
          "KWD(name)\n--\n\nKWD function - create an interned PSKeyword.");
    m.def("decode_text", &decode_text_py, py::arg("data"),
          "decode_text(data)\n--\n\nDecode text using kestune_core utilities.");
    m.def("isnumber", &isnumber_py, py::arg("obj"), "isnumber(obj)\n--\n\nCheck if an object is a number.");
    // Has to follow the registration of `PSKeyword`, since it creates keyword objects at once,
    // while the module is being set up. The functions above only create theirs when called.
    add_constants(m);
}

}  // namespace kestune::python
