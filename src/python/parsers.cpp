#include "python/parsers.h"

#include <Python.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

#include "core/document/document.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/interrupt.h"

namespace kestune::python {

namespace {

// Whether `path` names an existing regular file (symbolic links followed). A name holding a NUL
// character names none (the system would read it only up to the NUL).
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file name as the system gives it, as os.fsdecode makes it a str.
py::object fs_decoded(const std::string& path) {
    PyObject* name = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (!name) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(name);
}

// The OSError the interpreter's open() raises for `err` on this name: FileNotFoundError for ENOENT,
// PermissionError for EACCES ..., with the errno, its text and the name as given.
[[noreturn]] void raise_os_error(int err, const PathArg& name) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.given.ptr());
    throw py::error_already_set();
}

// The whole file a name names, read as open() and read() would read it: a regular file, a pipe or
// a device, to its end, the GIL released and a signal handler that raises (Ctrl-C) ending the wait
// for data. A name that names no file, a file that cannot be opened, or a folder raise the OSError
// of open(); a failing read ValueError "failed to read {path}: {reason}".
PdfBytes read_named_file(const PathArg& name) {
    refuse_embedded_nul(name.path);
    std::expected<PdfBytes, document::MapFileError> data =
        run_interruptible([&](engine::Interrupt& interrupt) {
            return document::read_file(name.path, [&interrupt] { return interrupt.stop_requested(); });
        });
    if (data) return std::move(*data);
    const document::MapFileError& e = data.error();
    const std::optional<int> code = system_errno(e.error);
    if (code && (e.stage == document::MapStage::Open || *code == EISDIR)) raise_os_error(*code, name);
    const py::object shown = fs_decoded(name.path);
    const std::string reason = code ? std::error_code(*code, std::generic_category()).message() : e.error.message();
    PyErr_Format(PyExc_ValueError, "failed to read %U: %s", shown.ptr(), reason.c_str());
    throw py::error_already_set();
}

// The bytes of what a file object's read() returned: any buffer of unsigned bytes (copied).
PdfBytes read_result_bytes(py::handle r) {
    if (PyUnicode_Check(r.ptr())) {
        throw py::type_error("argument 'fp': read() returned 'str', expected a bytes-like object");
    }
    std::optional<ByteBuffer> buf = ByteBuffer::acquire(r);
    if (!buf) {
        throw py::type_error(std::string("argument 'fp': read() returned '") + Py_TYPE(r.ptr())->tp_name +
                             "', expected a bytes-like object");
    }
    return PdfBytes::from_vector(buf->copy());
}

// A file object's data from its current position; the position is put back afterwards.
std::optional<InputBytes> read_file_object(py::handle fp) {
    py::object read = py::reinterpret_steal<py::object>(PyObject_GetAttrString(fp.ptr(), "read"));
    if (!read) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return std::nullopt;
    }
    std::optional<unsigned long long> start;
    if (py::object pos = py::reinterpret_steal<py::object>(PyObject_CallMethod(fp.ptr(), "tell", nullptr))) {
        if (PyLong_Check(pos.ptr())) {
            const unsigned long long v = PyLong_AsUnsignedLongLong(pos.ptr());
            if (!(v == static_cast<unsigned long long>(-1) && PyErr_Occurred())) start = v;
        }
    }
    PyErr_Clear();

    py::object data = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(read.ptr()));
    if (!data) throw py::error_already_set();
    InputBytes out;
    out.data = read_result_bytes(data);

    if (start) {
        PyObject* r = PyObject_CallMethod(fp.ptr(), "seek", "K", *start);
        Py_XDECREF(r);
        PyErr_Clear();
    }
    if (py::object name = py::reinterpret_steal<py::object>(PyObject_GetAttrString(fp.ptr(), "name"))) {
        if (std::optional<PathArg> path = PyUnicode_Check(name.ptr()) ? try_path(name) : std::nullopt;
            path && is_regular_file(path->path)) {
            out.path = std::move(path->path);
        }
    }
    PyErr_Clear();
    return out;
}

}  // namespace

InputBytes read_bytes_and_path(py::handle fp) {
    if (std::optional<ByteBuffer> buf = ByteBuffer::acquire(fp)) {
        return InputBytes{PdfBytes::from_vector(buf->copy()), std::nullopt};
    }
    if (std::optional<PathArg> name = try_path(fp)) {
        PdfBytes data = read_named_file(*name);
        return InputBytes{std::move(data), std::move(name->path)};
    }
    if (std::optional<InputBytes> in = read_file_object(fp)) return std::move(*in);
    throw py::type_error("expected bytes-like object, file-like object, or path-like");
}

namespace {

[[noreturn]] void raise_eof() { raise_exception(ps_exception("PSEOF", "Unexpected EOF")); }

PdfBytes input_bytes(py::handle fp, std::optional<std::string>* path = nullptr) {
    InputBytes in = read_bytes_and_path(fp);
    if (path) *path = std::move(in.path);
    return std::move(in.data);
}

py::tuple base_nexttoken(PyPSBaseParser& self) {
    Result<std::optional<parser::PositionedToken>> r = self.parser.next_token();
    if (!r) raise_ps_syntax_error(r.error());
    if (!*r) raise_eof();
    self.past_end.reset();
    auto& [pos, token] = **r;
    const size_t start = pos;
    return py::make_tuple(start, pstoken_to_py(token));
}

void base_seek(PyPSBaseParser& self, py::handle pos_obj) {
    const uint64_t pos = arg_u64(pos_obj, "pos");
    self.parser.set_pos(static_cast<size_t>(pos));
    if (pos > self.parser.data().size()) self.past_end = static_cast<size_t>(pos);
    else self.past_end.reset();
}

size_t base_tell(const PyPSBaseParser& self) { return self.past_end ? *self.past_end : self.parser.tell(); }

py::tuple stack_nextobject(PyPSStackParser& self) {
    Result<std::optional<parser::PositionedToken>> r = self.parser.next_object();
    if (!r) raise_ps_syntax_error(r.error());
    if (!*r) raise_eof();
    auto& [pos, token] = **r;
    const size_t start = pos;
    return py::make_tuple(start, pstoken_to_py(token));
}

py::tuple pdf_nextobject(PyPDFParser& self) {
    const size_t pos = self.parser.tell();
    Result<PDFObject> r = self.parser.parse_object();
    if (!r) raise_ps_syntax_error(r.error());
    return py::make_tuple(pos, pdf_object_to_py_simple(*r));
}

PyPDFParser new_pdf_parser(py::handle fp) {
    std::optional<std::string> path;
    PdfBytes data = input_bytes(fp, &path);
    parser::PDFParser p = parser::PDFParser::new_shared(data);
    return PyPDFParser{std::move(data), std::move(p), std::move(path)};
}

}  // namespace

void add_parser_classes(py::module_& m) {
    py::class_<PyPSBaseParser>(m, "PSBaseParser", "PSBaseParser(fp)\n--\n\nPostScript base parser.")
        .def(py::init([](py::handle fp) {
                 return PyPSBaseParser{parser::PSBaseParser::new_shared(input_bytes(fp)), {}};
             }),
             py::arg("fp"), "__init__(self, fp)\n--\n\n")
        .def("nexttoken", &base_nexttoken, "nexttoken($self)\n--\n\n")
        .def("seek", &base_seek, py::arg("pos"), "seek($self, pos)\n--\n\n")
        .def("tell", &base_tell, "tell($self)\n--\n\n");

    py::class_<PyPSStackParser>(m, "PSStackParser", "PSStackParser(fp)\n--\n\nPostScript stack parser.")
        .def(py::init([](py::handle fp) {
                 return PyPSStackParser{parser::PSStackParser::new_shared(input_bytes(fp))};
             }),
             py::arg("fp"), "__init__(self, fp)\n--\n\n")
        .def("nextobject", &stack_nextobject, "nextobject($self)\n--\n\n");

    py::class_<PyPDFParser>(m, "PDFParser", "PDFParser(fp)\n--\n\nPDF object parser.", py::is_final())
        .def(py::init(&new_pdf_parser), py::arg("fp"), "__init__(self, fp)\n--\n\n")
        .def("nextobject", &pdf_nextobject, "nextobject($self)\n--\n\n")
        .def(
            "get_data", [](const PyPDFParser& self) { return bytes_to_py(self.data.view()); },
            "get_data($self)\n--\n\n")
        .def(
            "get_path",
            [](const PyPDFParser& self) -> py::object {
                if (!self.path) return py::none();
                return fs_decoded(*self.path);
            },
            "get_path($self)\n--\n\n");
}

}  // namespace kestune::python
