// Module initialisation: creates `_kestune`, sets its version and fills it by calling
// each binding file's register function in a fixed order.
#include <pybind11/pybind11.h>

#include "python/codec.h"
#include "python/converter.h"
#include "python/document.h"
#include "python/font.h"
#include "python/image.h"
#include "python/layout.h"
#include "python/params.h"
#include "python/stream.h"
#include "python/table.h"
#include "python/utils.h"

namespace py = pybind11;

// The module declares that it relies on the GIL (the default), so a free-threaded interpreter
// turns its lock on when the module is imported.
PYBIND11_MODULE(_kestune, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Python module for kestune PDF library.";
    m.attr("__version__") = "1.7.0";
    kestune::python::add_laparams(m);
    kestune::python::register_safe_casts(m);
    kestune::python::register_codec(m);
    kestune::python::register_document(m);
    kestune::python::register_font(m);
    kestune::python::add_image_writer(m);
    kestune::python::register_layout(m);
    kestune::python::register_converters(m);
    kestune::python::register_stream(m);
    kestune::python::register_table(m);
    kestune::python::register_utils(m);
}
