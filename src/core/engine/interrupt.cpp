#include "core/engine/interrupt.h"

namespace kestune::engine {

PdfError interrupted_error() { return PdfError::decode_error("interrupted by the caller"); }

}  // namespace kestune::engine
