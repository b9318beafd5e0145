// PyWriter: the byte sink through which the converters and the tag extractor write to a Python
// file object, one call of its `write` per piece of output (and of `flush` when it has one).
// A call that raises fails the write, and the exception is kept so that the binding method that
// caused the write raises it to its caller unchanged (KeyboardInterrupt included).
#pragma once

#include <pybind11/pybind11.h>

#include "core/error.h"
#include "core/utils/byte_sink.h"

namespace kestune::python {

namespace py = pybind11;

class PyWriter final : public utils::ByteSink {
public:
    // Any object is accepted; a missing or unsuitable `write` shows at the first write.
    explicit PyWriter(py::object outfp) : outfp_(std::move(outfp)) {}
    PyWriter(const PyWriter&) = delete;
    PyWriter& operator=(const PyWriter&) = delete;

    // Calls `outfp.write(bytes)` (nothing for no bytes). When the call raises, the exception is
    // kept and an I/O error "{type}: {text}" returned.
    Result<void> write(ByteView bytes) override;
    // Calls `outfp.flush()` when the object has such an attribute (a lookup that raises an
    // Exception counts as no attribute).
    Result<void> flush() override;

    // Raises the kept exception, if any (once: it is no longer kept afterwards).
    void raise_pending();

    template <class V>
    int traverse(V&& visit) {
        for (py::object* o : {&outfp_, &type_, &value_, &traceback_}) {
            if (*o) {
                if (int r = visit(o->ptr())) return r;
            }
        }
        return 0;
    }
    void clear() {
        py::object a = std::move(outfp_), b = std::move(type_), c = std::move(value_), d = std::move(traceback_);
    }

private:
    // Takes the raised exception out of the interpreter, keeps it (unless one is kept already)
    // and returns it as an I/O error.
    PdfError take_exception();

    py::object outfp_;
    // The exception of the first failed call, until raised.
    py::object type_, value_, traceback_;
};

// Raises what a converter call left behind: the file object's exception when a write raised one,
// else ValueError "Failed to write output: ..." when the output had failed earlier.
void raise_write_failure(PyWriter& writer, const Result<void>& status);

}  // namespace kestune::python
