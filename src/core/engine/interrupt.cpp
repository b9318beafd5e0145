/*
 * Makes the error that ends a call its caller has stopped.
 */
#include "core/engine/interrupt.h"

namespace kestune::engine {

PdfError interrupted_error() { return PdfError::interrupted(); }

}  // namespace kestune::engine
