// The stream codecs for Python: ASCII85, ASCIIHex, RunLength and LZW decoding, the RC4 cipher and
// the CCITT Group 4 decoder with its step-by-step parser.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds the codec group to the module: Arcfour, CCITTG4Parser, CCITTFaxDecoder, then
// ascii85decode, asciihexdecode, lzwdecode, lzwdecode_with_earlychange, rldecode.
void register_codec(py::module_& m);

}  // namespace kestune::python
