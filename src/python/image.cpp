#include "python/image.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/page_repair.h"
#include "core/extract.h"
#include "core/image/image_writer.h"
#include "core/interp/resources.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/interrupt.h"
#include "python/layout.h"
#include "python/params.h"
#include "python/parsers.h"
#include "python/extract.h"
#include "python/python_access.h"

namespace kestune::python {

namespace {

// A folder that could not be made: with the system's errno, the file_error of errors.h
// ("{context}: io error: {system text}: {name!r}"), otherwise the core error as it stands.
[[noreturn]] void raise_folder_error(const char* context, const PdfError& err, const PathArg& dir) {
    if (const std::optional<int> code = system_errno(err)) {
        raise_exception(file_error(std::string(context) + ": io error", *code, dir.given));
    }
    raise_core_error(context, err);
}

// --- ImageWriter ---

// One exporter behind a lock: exports on one object run one after the other. An exception that
// escapes an export (memory exhausted) leaves the lock poisoned and the object unusable.
struct PyImageWriter {
    std::unique_ptr<image::ImageWriter> inner;
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
    bool poisoned = false;
};

PyImageWriter new_image_writer(py::handle output_dir) {
    const PathArg dir = arg_path(output_dir, "output_dir");
    std::optional<Result<image::ImageWriter>> w;
    without_gil([&] {
        w.emplace(image::ImageWriter::create(dir.path));
    });
    if (!*w) raise_folder_error("Failed to create ImageWriter", w->error(), dir);
    PyImageWriter out;
    out.inner = std::make_unique<image::ImageWriter>(std::move(**w));
    return out;
}

// None, or a tuple of exactly two ints (width, height).
image::SrcSize srcsize_arg(py::handle obj) {
    if (obj.is_none()) return {};
    if (!PyTuple_Check(obj.ptr())) {
        raise_argument_error("srcsize", std::string("'") + Py_TYPE(obj.ptr())->tp_name + "' object is not a tuple");
    }
    if (PyTuple_GET_SIZE(obj.ptr()) != 2) {
        raise_argument_error("srcsize", "expected a tuple of 2 elements, got " +
                                            std::to_string(PyTuple_GET_SIZE(obj.ptr())));
    }
    return {arg_i32(PyTuple_GET_ITEM(obj.ptr(), 0), "srcsize"), arg_i32(PyTuple_GET_ITEM(obj.ptr(), 1), "srcsize")};
}

py::str export_image(PyImageWriter& self, py::handle name_obj, py::handle stream_obj, py::handle srcsize_obj,
                     py::handle bits_obj, py::handle colorspace_obj) {
    const std::string name = arg_str(name_obj, "name");
    const PyPDFStream& py_stream = arg_instance<PyPDFStream>(stream_obj, "stream", "PDFStream");
    const image::SrcSize srcsize = srcsize_arg(srcsize_obj);
    const int32_t bits = arg_i32(bits_obj, "bits");
    std::vector<std::string> colorspace;
    if (!colorspace_obj.is_none()) colorspace = arg_list(colorspace_obj, "colorspace", arg_str);

    // The stream as the page interpreter would hand it over: JBIG2 globals given by reference
    // are replaced by their stream when the stream knows its document, through which the
    // references of its colour space are followed too.
    PDFStream stream = py_stream.stream;  // the raw data stay shared
    std::shared_ptr<const document::PDFDocument> doc;
    if (py_stream.doc && py::isinstance<PyPDFDocument>(py_stream.doc)) {
        doc = py_stream.doc.cast<const PyPDFDocument&>().inner;
    }

    std::vector<std::string_view> spaces(colorspace.begin(), colorspace.end());
    Result<std::string> result;
    bool poisoned = false;
    without_gil([&] {
        std::lock_guard<std::mutex> guard(*self.lock);
        if (self.poisoned) {
            poisoned = true;
        } else {
            try {
                if (doc) interp::resolve_jbig2_globals(stream, *doc);
                self.inner->set_colorspace_scope({doc.get(), nullptr});
                result = self.inner->export_image(name, stream, srcsize, bits, spaces);
                self.inner->set_colorspace_scope({});
            } catch (...) {
                self.poisoned = true;
                throw;
            }
        }
    });
    if (poisoned) {
        PyErr_SetString(PyExc_RuntimeError, "ImageWriter mutex poisoned");
        throw py::error_already_set();
    }
    if (!result) raise_core_error("Failed to export image", result.error());
    return utf8_to_py(*result);
}

// --- pages with images ---

py::list run_pages_with_images(const document::PDFDocument::Ptr& doc, engine::ExtractOptions options,
                               PathArg output_dir) {
    // The folder is made here, before any page is read (the page writers then find it made), so
    // that a folder that cannot be made is named in the error, and is made even when no page is
    // selected.
    std::optional<Result<image::ImageWriter>> folder;
    without_gil([&] {
        folder.emplace(image::ImageWriter::create(output_dir.path));
    });
    if (!*folder) raise_folder_error("Failed to extract pages", folder->error(), output_dir);
    folder.reset();
    Result<std::vector<layout::LTPage>> pages = run_interruptible([&](engine::Interrupt& interrupt) {
        return extract::extract_pages_with_images_with_document(doc, std::move(options), std::move(output_dir.path),
                                                                std::move(interrupt));
    });
    if (!pages) raise_core_error("Failed to extract pages", pages.error());
    return ltpages_to_py(std::move(*pages));
}

py::list extract_pages_with_images(py::handle data, py::handle output_dir, py::handle password,
                                   py::handle page_numbers, py::handle maxpages, py::handle caching,
                                   py::handle laparams, py::handle rotation) {
    PathArg dir = arg_path(output_dir, "output_dir");
    ExtractCallArgs a = convert_extract_args(password, page_numbers, maxpages, caching, laparams, rotation);
    engine::ExtractOptions options = a.options();
    return run_pages_with_images(a.open_bytes(data), std::move(options), std::move(dir));
}

py::list extract_pages_with_images_from_path(py::handle path, py::handle output_dir, py::handle password,
                                             py::handle page_numbers, py::handle maxpages, py::handle caching,
                                             py::handle laparams, py::handle rotation) {
    PathArg dir = arg_path(output_dir, "output_dir");
    ExtractCallArgs a = convert_extract_args(password, page_numbers, maxpages, caching, laparams, rotation);
    document::PDFDocument::Ptr doc = a.open_path(path);
    engine::ExtractOptions options = a.options();
    return run_pages_with_images(doc, std::move(options), std::move(dir));
}

// --- repair ---

py::bytes repair_pdf(py::handle data) {
    // A bytes object is read in place (nothing can change it while the GIL is released); any other
    // buffer, path or file object is read into a copy first.
    PdfBytes copy;
    ByteView input;
    if (PyBytes_Check(data.ptr())) {
        input = ByteView(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(data.ptr())),
                         static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
    } else {
        copy = std::move(read_bytes_and_path(data).data);
        input = copy.view();
    }
    Result<std::vector<uint8_t>> repaired;
    without_gil([&] {
        repaired = document::repair::repair_bytes(input);
    });
    if (!repaired) raise_core_error("repair failed", repaired.error(), CoreErrorStyle::ValueError);
    return bytes_to_py(ByteView(*repaired));
}

}  // namespace

void add_image_writer(py::module_& m) {
    py::class_<PyImageWriter>(m, "ImageWriter",
                              "ImageWriter(output_dir)\n--\n\n"
                              "Writes image streams into a folder: JPEG, JPEG 2000 and JBIG2 data as files of "
                              "their own format, plain bitmaps as BMP, anything else as its decoded bytes.",
                              py::is_final())
        .def(py::init(&new_image_writer), py::arg("output_dir"), "__init__(self, output_dir)\n--\n\n")
        .def("export_image", &export_image, py::arg("name"), py::arg("stream"),
             py::arg("srcsize") = py::none(), py::arg("bits") = py::int_(8), py::arg("colorspace") = py::none(),
             "export_image($self, name, stream, srcsize=None, bits=8, colorspace=None)\n--\n\n"
             "Export one image stream and return the name of the file written.");
}

void add_pages_with_images(py::module_& m) {
    const py::object no_password = py::str("");
    const py::object none = py::none();
    const py::object zero = py::int_(0);
    const py::object yes = py::bool_(true);
    m.def("extract_pages_with_images", &extract_pages_with_images, py::arg("data"), py::arg("output_dir"),
          py::arg("password") = no_password, py::arg("page_numbers") = none, py::arg("maxpages") = zero,
          py::arg("caching") = yes, py::arg("laparams") = none, py::arg("rotation") = zero,
          "extract_pages_with_images(data, output_dir, password=\"\", page_numbers=None, maxpages=0, "
          "caching=True, laparams=None, rotation=0)\n--\n\n"
          "Extract pages (layout) from PDF bytes while exporting images.");
    m.def("extract_pages_with_images_from_path", &extract_pages_with_images_from_path, py::arg("path"),
          py::arg("output_dir"), py::arg("password") = no_password, py::arg("page_numbers") = none,
          py::arg("maxpages") = zero, py::arg("caching") = yes, py::arg("laparams") = none,
          py::arg("rotation") = zero,
          "extract_pages_with_images_from_path(path, output_dir, password=\"\", page_numbers=None, maxpages=0, "
          "caching=True, laparams=None, rotation=0)\n--\n\n"
          "Extract pages (layout) from a PDF file path while exporting images.");
}

void add_repair_pdf(py::module_& m) {
    m.def("repair_pdf", &repair_pdf, py::arg("data"),
          "repair_pdf(data)\n--\n\nRepair a PDF and return the repaired bytes.");
}

}  // namespace kestune::python
