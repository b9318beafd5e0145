// Fonts, CMaps and encodings for Python: the CMap classes and CMapDB (predefined CMaps and
// Unicode maps from the data files), PDFFont, PDFCIDFont, EncodingDB, and the glyph-list,
// standard-font and width helpers.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds the font group to the module: CMap, IdentityCMap, IdentityCMapByte, UnicodeMap, CMapDB,
// EncodingDB, PDFFont, PDFCIDFont, then name2unicode, glyphname2unicode, latin_encoding,
// font_metrics, get_widths.
void register_font(py::module_& m);

}  // namespace kestune::python
