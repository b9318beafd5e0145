/*
 * Extracts tables by two routes and returns both results as the same nested Python lists. The
 * indexed route converts its arguments under the GIL, then takes one item from an engine stream
 * inside an interruptible call. The compatibility route turns the caller's dicts into engine
 * objects and runs the table finder directly on the calling thread. Both parse settings and
 * geometry with the same helpers and report engine failures in the ValueError style.
 */
#include "python/tables.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/engine/options.h"
#include "core/engine/ordered_stream.h"
#include "core/extract.h"
#include "core/layout/table/finder.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/extract.h"
#include "python/interrupt.h"
#include "python/params.h"
#include "python/table_compat.h"

namespace kestune::python {

namespace {

// Tables as nested lists: tables, rows top to bottom, cells left to right (str, or None where the
// row has no cell).
py::list tables_to_py(const extract::PageTables& tables) {
    // Made at full size with its slots unset, so each slot must be filled before the list is
    // handed out.
    py::list out(tables.size());
    for (size_t t = 0; t < tables.size(); ++t) {
        const layout::table::TableCells& rows = tables[t];
        py::list py_rows(rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            py::list cells(rows[r].size());
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const std::optional<std::string>& cell = rows[r][c];
                // A cell that exists but holds no text becomes an empty str; only an absent cell
                // becomes None.
                cells[c] = cell ? py::object(utf8_to_py(*cell)) : py::none();
            }
            py_rows[r] = std::move(cells);
        }
        out[t] = std::move(py_rows);
    }
    return out;
}

// The arguments are converted in a fixed order, which decides the error raised when several are
// bad: the page arguments first, then the settings, then the geometry.
py::list extract_tables_for_page_indexed(py::handle doc_obj, py::handle page_index_obj, py::handle geometry_obj,
                                         py::handle table_settings_obj, py::handle laparams_obj,
                                         py::handle caching_obj) {
    const PageIndexedArgs a = convert_page_indexed_args(doc_obj, page_index_obj, laparams_obj, caching_obj);
    layout::table::TableSettings settings = parse_table_settings(table_settings_obj);
    layout::table::PageGeometry geometry = parse_page_geometry(geometry_obj);
    // Built while the GIL is held: its ValueError for bad layout parameters comes before any engine work.
    engine::ExtractOptions options = a.options();
    // Kept for the error made when the stream ends without an item.
    const uint64_t page_index = a.page_index;
    Result<extract::PageTables> result =
        run_interruptible([&](engine::Interrupt& interrupt) -> Result<extract::PageTables> {
            // `options` and `settings` are moved out of the enclosing function, so this callback
            // can run only once. It must not touch Python objects, as the GIL is released around
            // it.
            auto stream = KESTUNE_TRY(extract::extract_tables_stream_from_doc_with_geometries(
                a.doc, std::move(options), std::move(settings), std::vector<layout::table::PageGeometry>{geometry}));
            std::optional<engine::Stream<extract::PageTables>::Item> item = stream.next(interrupt);
            // Two failures are told apart: a stream that ended without an item, and an item that
            // carries an error of its own, which is passed on.
            if (!item) return fail(engine::stream_closed_early(page_index));
            if (!*item) return fail(std::move(*item).error());
            return std::move((*item)->second);
        });  // the stream is dropped (its workers joined) before the GIL is taken back
    // Raised only here, after the interruptible call has returned with the GIL held.
    if (!result) raise_core_error("Failed to extract tables", result.error(), CoreErrorStyle::ValueError);
    return tables_to_py(*result);
}

py::list extract_tables_for_compat_page(py::handle chars, py::handle lines, py::handle rects, py::handle curves,
                                        py::handle geometry_obj, py::handle table_settings_obj) {
    const layout::table::TableSettings settings = parse_table_settings(table_settings_obj);
    const layout::table::PageGeometry geometry = parse_page_geometry(geometry_obj);
    // Checked before the object lists are read, so a geometry without the flag is refused whatever
    // the lists hold.
    if (!geometry.force_crop) raise_value_error("compat table helper requires cropped or filtered geometry");
    // Declared before the objects whose texts it interns, so it is destroyed after them.
    arena::PageArena arena;
    const layout::table::TableObjects objects =
        compat_lists_to_chars_edges(chars, lines, rects, curves, geometry, arena);
    // Runs on the calling thread with the GIL held: the objects came from Python and are few.
    const Result<extract::PageTables> tables =
        layout::table::extract_tables_from_objects(objects.chars, objects.edges, settings, geometry, arena);
    if (!tables) raise_core_error("Failed to extract tables", tables.error(), CoreErrorStyle::ValueError);
    // The cells are strings of their own, so the conversion does not depend on the arena.
    return tables_to_py(*tables);
}

}  // namespace

void add_tables(py::module_& m) {
    const py::object none = py::none();
    // The text before "--" has the form CPython reads as a signature. It repeats the names and
    // defaults by hand, so a change to the py::arg list must be made there too.
    m.def("_extract_tables_for_page_indexed", &extract_tables_for_page_indexed, py::arg("doc"),
          py::arg("page_index"), py::arg("geometry"), py::arg("table_settings") = none, py::arg("laparams") = none,
          py::arg("caching") = py::bool_(true),
          "_extract_tables_for_page_indexed(doc, page_index, geometry, table_settings=None, laparams=None, "
          "caching=True)\n--\n\nExtract tables for a single indexed page.");
    m.def("_extract_tables_for_compat_page", &extract_tables_for_compat_page, py::arg("chars"), py::arg("lines"),
          py::arg("rects"), py::arg("curves"), py::arg("geometry"), py::arg("table_settings") = none,
          "_extract_tables_for_compat_page(chars, lines, rects, curves, geometry, table_settings=None)\n--\n\n"
          "Extract tables for compatibility-only filtered or cropped page objects.");
}

}  // namespace kestune::python
