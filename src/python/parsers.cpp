#include "python/parsers.h"

#include <Python.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

#include "python/casting.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/python_access.h"

namespace kestune::python {

namespace {

// Whether `path` names an existing regular file (symbolic links followed). A name holding a NUL
// character names none (the system would read it only up to the NUL).
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why a whole file could not be read: the errno, and whether opening it failed (rather than a read).
struct ReadFailure {
    int error = 0;
    bool at_open = false;
};

// The whole file, read to its end (the size the system reports is only a hint: files of /proc
// report 0).
std::expected<std::vector<uint8_t>, ReadFailure> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ReadFailure{errno, true});
    std::vector<uint8_t> out;
    int err = 0;
    try {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
        size_t chunk = 1 << 16;
        for (;;) {
            const size_t have = out.size();
            out.resize(have + chunk);
            const ssize_t n = ::read(fd, out.data() + have, chunk);
            if (n < 0) {
                if (errno == EINTR) {
                    out.resize(have);
                    continue;
                }
                err = errno;
                out.resize(have);
                break;
            }
            out.resize(have + static_cast<size_t>(n));
            if (n == 0) break;
            if (chunk < (size_t{1} << 24)) chunk *= 2;
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (err != 0) return std::unexpected(ReadFailure{err, false});
    return out;
}

// A file name as os.fspath gives it (the str or bytes, kept for the errors) and as the system reads
// it (a str's UTF-8, bytes as they are).
struct FileName {
    py::object given;
    std::string path;
};

// os.fspath(fp), when it gives a str that has UTF-8 or bytes; none (error dropped) otherwise.
std::optional<FileName> file_name_of(py::handle fp) {
    PyObject* r = PyOS_FSPath(fp.ptr());
    if (!r) {
        PyErr_Clear();
        return std::nullopt;
    }
    py::object given = py::reinterpret_steal<py::object>(r);
    if (PyBytes_Check(given.ptr())) {
        std::string path(PyBytes_AS_STRING(given.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(given.ptr())));
        return FileName{std::move(given), std::move(path)};
    }
    std::optional<std::string> path = try_text(given);
    if (!path) return std::nullopt;
    return FileName{std::move(given), std::move(*path)};
}

// The OSError the interpreter's open() raises for `err` on this name: FileNotFoundError for ENOENT,
// PermissionError for EACCES ..., with the errno, its text and the name.
[[noreturn]] void raise_os_error(int err, const FileName& name) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.given.ptr());
    throw py::error_already_set();
}

// The whole file a name names, read without the GIL. A name that names no file, or a file that
// cannot be opened, raises the OSError of open(); so does a folder (IsADirectoryError). Anything
// else that is not a regular file (a device, a pipe: endless or blocking) is not read: ValueError
// "failed to read {path}: not a regular file"; neither is a file whose read fails: ValueError
// "failed to read {path}: {reason}".
std::vector<uint8_t> read_named_file(const FileName& name) {
    refuse_embedded_nul(name.path);
    struct stat st {};
    if (::stat(name.path.c_str(), &st) != 0) raise_os_error(errno, name);
    if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, name);
    if (!S_ISREG(st.st_mode)) raise_value_error("failed to read " + name.path + ": not a regular file");
    std::expected<std::vector<uint8_t>, ReadFailure> data;
    without_gil([&] {
        data = read_whole_file(name.path);
    });
    if (!data) {
        if (data.error().at_open) raise_os_error(data.error().error, name);
        raise_value_error("failed to read " + name.path + ": " +
                          std::error_code(data.error().error, std::generic_category()).message());
    }
    return std::move(*data);
}

// The bytes of what a file object's read() returned: any buffer of unsigned bytes (copied).
std::vector<uint8_t> read_result_bytes(py::handle r) {
    if (PyUnicode_Check(r.ptr())) {
        throw py::type_error("argument 'fp': read() returned 'str', expected a bytes-like object");
    }
    std::optional<ByteBuffer> buf = ByteBuffer::acquire(r);
    if (!buf) {
        throw py::type_error(std::string("argument 'fp': read() returned '") + Py_TYPE(r.ptr())->tp_name +
                             "', expected a bytes-like object");
    }
    return buf->copy();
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
        if (std::optional<std::string> path = try_text(name); path && is_regular_file(*path)) {
            out.path = std::move(path);
        }
    }
    PyErr_Clear();
    return out;
}

}  // namespace

InputBytes read_bytes_and_path(py::handle fp) {
    if (std::optional<ByteBuffer> buf = ByteBuffer::acquire(fp)) return InputBytes{buf->copy(), std::nullopt};
    if (std::optional<FileName> name = file_name_of(fp)) {
        std::vector<uint8_t> data = read_named_file(*name);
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
    return PdfBytes::from_vector(std::move(in.data));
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
                return utf8_to_py(*self.path);
            },
            "get_path($self)\n--\n\n");
}

}  // namespace kestune::python
