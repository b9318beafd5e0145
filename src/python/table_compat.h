// The compatibility table helper's input: a page's characters, lines, rectangles and curves given
// by the caller as lists of plain dicts (top-left coordinates, already cropped or filtered), turned
// into the table engine's characters and edges.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "core/arena/page_arena.h"
#include "core/layout/table/collect.h"
#include "core/layout/table/objects.h"

namespace kestune::python {

namespace py = pybind11;

// The characters (texts interned in `arena`) in input order, and the edges of the lines, then the
// rectangles, then the curves, each in input order. Lenient: an item that is not a dict or lacks
// a usable coordinate or text is passed over. Raises ValueError "{kind} objects must be a
// list/tuple" for an argument that is not a sequence, and the item access's own error when
// fetching an item fails. Only `geometry.initial_doctop` is read.
layout::table::TableObjects compat_lists_to_chars_edges(py::handle chars, py::handle lines, py::handle rects,
                                                        py::handle curves, const layout::table::PageGeometry& geometry,
                                                        arena::PageArena& arena);

// The points (x, y) of a curve's "pts" or "path" value: a sequence of 2-number tuples, or path
// elements such as ("l", (x, y)) whose 2-number tuples are all taken. Never raises.
std::vector<layout::table::TPoint> points_from_obj(py::handle value);

}  // namespace kestune::python
