/*
 * Implements the extraction calls of the Python module, from argument conversion to finished
 * Python objects. A call converts its arguments, builds the engine options and gets a document,
 * then does the core work inside run_interruptible, which hands it an interrupt to watch. The
 * result comes back as a value or a core error; only after that is it turned into Python objects
 * or raised. Python objects therefore have to be converted before the core work starts, and
 * layouts after it ends. Multi-page calls share run_pages, while a single page gets a stream of
 * its own.
 */
#include "python/extract.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/options.h"
#include "core/engine/ordered_stream.h"
#include "core/engine/page_steps.h"
#include "core/extract.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/image.h"
#include "python/interrupt.h"
#include "python/layout.h"
#include "python/page.h"
#include "python/params.h"
#include "python/tables.h"

namespace kestune::python {

engine::ExtractOptions ExtractCallArgs::options() const {
    return build_extract_options_with_rotation(password, page_numbers, maxpages, caching, laparams, rotation);
}

// Opened after the options are built, so their errors come first.
document::PDFDocument::Ptr ExtractCallArgs::open_bytes(py::handle data) const {
    return open_document_from_input(data, password, caching, true);
}

// The path itself is converted here, so a wrong `path` is reported after errors in the arguments
// that convert_extract_args has already checked.
document::PDFDocument::Ptr ExtractCallArgs::open_path(py::handle path) const {
    return open_document_from_path(arg_path(path, "path"), password, caching, true);
}

ExtractCallArgs convert_extract_args(py::handle password, py::handle page_numbers, py::handle maxpages,
                                     py::handle caching, py::handle laparams, py::handle rotation) {
    // The order of these conversions decides which argument is named when several are wrong, so it
    // should follow the order of the signature.
    ExtractCallArgs a;
    a.password = arg_str(password, "password");
    a.page_numbers = arg_optional(page_numbers, "page_numbers",
                                  [](py::handle o, const char* arg) { return arg_list(o, arg, arg_u64); });
    a.maxpages = arg_u64(maxpages, "maxpages");
    a.caching = arg_bool(caching, "caching");
    a.laparams = laparams_arg(laparams, "laparams");
    // A default-constructed handle tests false, which is how the text functions leave rotation at
    // 0. Python's None is a real object and tests true, so an explicit None goes to arg_i64 like
    // other values.
    if (rotation) a.rotation = arg_i64(rotation, "rotation");
    return a;
}

engine::ExtractOptions PageIndexedArgs::options() const {
    // The page is chosen by a one-element list: page_index 3 gives {3}. The document is already
    // open, so the password is left empty.
    return build_extract_options_with_rotation("", std::vector<uint64_t>{page_index}, 0, caching, laparams, 0);
}

PageIndexedArgs convert_page_indexed_args(py::handle doc, py::handle page_index, py::handle laparams,
                                          py::handle caching) {
    PageIndexedArgs a;
    // The core document is taken out of its Python wrapper here, so later work on the arguments
    // does not go through the wrapper.
    a.doc = arg_instance<PyPDFDocument>(doc, "doc", "PDFDocument").inner;
    a.page_index = arg_u64(page_index, "page_index");
    a.laparams = laparams_arg(laparams, "laparams");
    a.caching = arg_bool(caching, "caching");
    return a;
}

namespace {

using CallArgs = ExtractCallArgs;

py::str run_text(const document::PDFDocument::Ptr& doc, engine::ExtractOptions options) {
    Result<std::string> text = run_interruptible([&](engine::Interrupt& interrupt) {
        // The options are moved out, so this body can run only once. It captures locals by
        // reference, which holds because run_interruptible hands back the result before this
        // function goes on.
        return extract::extract_text_with_document(doc, std::move(options), std::move(interrupt));
    });
    // raise_core_error does not return, so the dereference below is reached only with a text
    // present.
    if (!text) raise_core_error("Failed to extract text", text.error());
    return utf8_to_py(*text);
}

// Every page of the stream, in plan order; the stream is drained, dropped and its workers joined
// before the GIL is taken back, and the pages of a failed call are freed without it.
py::list run_pages(const document::PDFDocument::Ptr& doc, engine::ExtractOptions options, const char* context) {
    Result<std::vector<layout::LTPage>> pages =
        run_interruptible([&](engine::Interrupt& interrupt) -> Result<std::vector<layout::LTPage>> {
            std::vector<layout::LTPage> out;
            // The page index that comes with each item is dropped: items arrive in plan order, so
            // the position in the vector is enough.
            std::optional<PdfError> failure =
                drain_stream(extract::extract_pages_stream_from_doc(doc, std::move(options)), interrupt,
                             [&](std::pair<uint64_t, layout::LTPage> item) { out.push_back(std::move(item.second)); });
            // One failed page fails the whole call. Pages gathered before it are discarded, and
            // the caller gets either the full list or an exception.
            if (failure) return fail(std::move(*failure));
            return out;
        });
    if (!pages) raise_core_error(context, pages.error());
    // The layouts become Python objects only here, outside the interruptible section, because
    // creating them needs the GIL.
    return ltpages_to_py(std::move(*pages));
}

py::str extract_text(py::handle data, py::handle password, py::handle page_numbers, py::handle maxpages,
                     py::handle caching, py::handle laparams) {
    CallArgs a = convert_extract_args(password, page_numbers, maxpages, caching, laparams);
    // The options get a statement of their own because C++ leaves the order of evaluating call
    // arguments open. Written inside the call below, the document might be opened before bad
    // layout parameters are reported.
    engine::ExtractOptions options = a.options();
    return run_text(a.open_bytes(data), std::move(options));
}

py::str extract_text_from_path(py::handle path, py::handle password, py::handle page_numbers, py::handle maxpages,
                               py::handle caching, py::handle laparams) {
    CallArgs a = convert_extract_args(password, page_numbers, maxpages, caching, laparams);
    // Here the document is opened before the options are built, the reverse of the bytes variant:
    // with both a missing file and bad layout parameters, the file error is the one raised.
    document::PDFDocument::Ptr doc = a.open_path(path);
    return run_text(doc, a.options());
}

py::list extract_pages(py::handle data, py::handle password, py::handle page_numbers, py::handle maxpages,
                       py::handle caching, py::handle laparams, py::handle rotation) {
    CallArgs a = convert_extract_args(password, page_numbers, maxpages, caching, laparams, rotation);
    // As in extract_text, bad layout parameters are reported before the data is opened.
    engine::ExtractOptions options = a.options();
    return run_pages(a.open_bytes(data), std::move(options), "Failed to extract pages");
}

py::list extract_pages_from_path(py::handle path, py::handle password, py::handle page_numbers,
                                 py::handle maxpages, py::handle caching, py::handle laparams, py::handle rotation) {
    CallArgs a = convert_extract_args(password, page_numbers, maxpages, caching, laparams, rotation);
    // As in extract_text_from_path, a failure to open comes before an error in the layout
    // parameters.
    document::PDFDocument::Ptr doc = a.open_path(path);
    return run_pages(doc, a.options(), "Failed to extract pages");
}

// The single page at `page_index` of `doc`, on a one-page stream of its own.
Result<layout::LTPage> layout_one_page(const document::PDFDocument::Ptr& doc, uint64_t page_index,
                                       std::optional<layout::LAParams> laparams, int64_t rotation,
                                       engine::Interrupt& interrupt) {
    // The plan is made from the document's page count and a list of one index, so the stream has
    // at most this page to deliver.
    const engine::ExecutionPlan plan =
        engine::ExecutionPlan::create(doc->page_index().len(), std::vector<uint64_t>{page_index}, 0);
    // When the stream cannot be started, the macro returns that error from this function.
    auto stream = KESTUNE_TRY(engine::run_stream(plan, engine::LayoutPageStep{doc, std::move(laparams), true, rotation}));
    // The item has two layers: an empty optional means the stream ended without a page, and an
    // item holding an error means the page itself failed. Both are checked before the layout is
    // moved out.
    std::optional<engine::Stream<layout::LTPage>::Item> item = stream.next(interrupt);
    if (!item) return fail(PdfError::decode_error("page index out of range"));
    if (!*item) return fail(std::move(*item).error());
    return std::move((*item)->second);
}

py::object process_page(py::handle doc_obj, py::handle page_obj, py::handle laparams_obj, py::handle rotation_obj) {
    // The wrapper types and plain arguments are checked first, so a wrong type is reported before
    // a page from another document.
    const PyPDFDocument& doc = arg_instance<PyPDFDocument>(doc_obj, "doc", "PDFDocument");
    const PyPDFPage& page = arg_instance<PyPDFPage>(page_obj, "page", "PDFPage");
    std::optional<PyLAParams> py_laparams = laparams_arg(laparams_obj, "laparams");
    const int64_t rotation = arg_i64(rotation_obj, "rotation");
    std::optional<layout::LAParams> laparams;
    if (py_laparams) laparams = laparams_to_core(*py_laparams);
    // A page is looked up by its position, which only means something in its own document.
    if (page.doc != doc.inner) {
        raise_value_error("Failed to process page: the page belongs to a different document");
    }
    // This copy keeps the core document held by the call itself while the page is laid out,
    // independent of the Python wrapper.
    document::PDFDocument::Ptr inner = doc.inner;
    Result<layout::LTPage> result = run_interruptible([&](engine::Interrupt& interrupt) {
        return layout_one_page(inner, page.page_index, std::move(laparams), rotation, interrupt);
    });
    if (!result) raise_core_error("Failed to process page", result.error());
    return py::cast(ltpage_to_py(std::move(*result)));
}

py::list process_pages(py::handle doc_obj, py::handle laparams_obj) {
    const PyPDFDocument& doc = arg_instance<PyPDFDocument>(doc_obj, "doc", "PDFDocument");
    std::optional<PyLAParams> laparams = laparams_arg(laparams_obj, "laparams");
    // No page list and a limit of 0 select every page. The document is already open, so the
    // password is empty.
    engine::ExtractOptions options = build_extract_options_with_rotation("", std::nullopt, 0, true, laparams, 0);
    return run_pages(doc.inner, std::move(options), "Failed to process pages");
}

}  // namespace

void register_extract(py::module_& m) {
    // These default objects are shared by the functions registered below. They are all immutable,
    // so one call cannot change the default another call sees.
    const py::object no_password = py::str("");
    const py::object none = py::none();
    const py::object zero = py::int_(0);
    const py::object yes = py::bool_(true);

    // The handlers take bare handles, so pybind11 passes objects of any type through and the
    // converters above raise the errors that name the argument. The defaults appear twice, in
    // py::arg and in the signature text of the docstring, and must be changed together.
    m.def("extract_text", &extract_text, py::arg("data"), py::arg("password") = no_password,
          py::arg("page_numbers") = none, py::arg("maxpages") = zero, py::arg("caching") = yes,
          py::arg("laparams") = none,
          "extract_text(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)\n--\n\n"
          "Extract text from PDF bytes.");
    m.def("extract_text_from_path", &extract_text_from_path, py::arg("path"), py::arg("password") = no_password,
          py::arg("page_numbers") = none, py::arg("maxpages") = zero, py::arg("caching") = yes,
          py::arg("laparams") = none,
          "extract_text_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, "
          "laparams=None)\n--\n\nExtract text from a PDF file path using memory-mapped I/O.");
    m.def("extract_pages", &extract_pages, py::arg("data"), py::arg("password") = no_password,
          py::arg("page_numbers") = none, py::arg("maxpages") = zero, py::arg("caching") = yes,
          py::arg("laparams") = none, py::arg("rotation") = zero,
          "extract_pages(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None, "
          "rotation=0)\n--\n\nExtract pages (layout) from PDF bytes.");
    m.def("extract_pages_from_path", &extract_pages_from_path, py::arg("path"), py::arg("password") = no_password,
          py::arg("page_numbers") = none, py::arg("maxpages") = zero, py::arg("caching") = yes,
          py::arg("laparams") = none, py::arg("rotation") = zero,
          "extract_pages_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, "
          "laparams=None, rotation=0)\n--\n\nExtract pages (layout) from a PDF file path using memory-mapped I/O.");
    add_pages_with_images(m);
    // The text signature repeats the argument names and defaults given here; keep both in step
    // with process_page.
    m.def("process_page", &process_page, py::arg("doc"), py::arg("page"), py::arg("laparams") = none,
          py::arg("rotation") = zero,
          "process_page(doc, page, laparams=None, rotation=0)\n--\n\n"
          "Process a PDF page and return its layout.\n\n"
          "Args:\n    doc: PDFDocument instance\n    page: PDFPage to process\n"
          "    laparams: Layout analysis parameters\n\n"
          "Returns:\n    LTPage with layout analysis results");
    m.def("process_pages", &process_pages, py::arg("doc"), py::arg("laparams") = none,
          "process_pages(doc, laparams=None)\n--\n\n"
          "Process all PDF pages and return their layouts.\n\n"
          "Args:\n    doc: PDFDocument instance\n    laparams: Layout analysis parameters\n"
          "Returns:\n    List of LTPage objects");
    add_tables(m);
    add_repair_pdf(m);
}

}  // namespace kestune::python
