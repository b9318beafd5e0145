// The matrix helpers are inline (see matrix.h); this unit checks that the header stands alone.
#include "core/utils/matrix.h"
