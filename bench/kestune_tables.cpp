// kestune_tables: prints the tables of every page of a PDF as JSON, found by one strategy, for
// bench/table_accuracy.py to score against ground truth.
//
//   kestune_tables [-s lines|lines_strict|text] [-p PASSWORD] [-e] [-t] file.pdf
//
// Output: {"file": ..., "strategy": ..., "pages": [{"page": 1, "tables": [[[cell, ...], ...], ...]}, ...]}
// with null for an absent cell slot. Pages are recorded with the table collector, in the page's
// own frame (no cropping); with a line strategy the edge probe skips pages without any ruling, as
// the engine does. -e adds each page's merged edges ("edges": [[x0, top, x1, bottom, "h" or "v"], ...]);
// -t writes the time spent to standard error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/document/document.h"
#include "core/engine/page_steps.h"
#include "core/layout/table/collect.h"
#include "core/layout/table/finder.h"
#include "driver.h"

using namespace kestune;
namespace table = kestune::layout::table;

namespace {

int usage() {
    std::fputs("usage: kestune_tables [-s lines|lines_strict|text] [-p PASSWORD] [-e] [-t] file.pdf\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string strategy = "lines";
    std::string password;
    const char* path = nullptr;
    bool timings = false;
    bool edges = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The value is taken whatever it looks like, so "-p -x" sets the password to -x. When -s
        // or -p is the last argument this test fails; its leading dash also fails the path test
        // below, so it ends in usage().
        if ((arg == "-s" || arg == "-p") && i + 1 < argc) {
            (arg == "-s" ? strategy : password) = argv[++i];
        } else if (arg == "-t") {
            timings = true;
        } else if (arg == "-e") {
            edges = true;
        } else if (!path && !arg.starts_with("-")) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();
    table::TableSettings settings;
    // Names are checked after the whole command line is read, so with repeated -s only the last
    // one counts. An unknown name gives the usage text before the document is opened.
    if (strategy == "lines") settings.vertical_strategy = table::TableStrategy::Lines;
    else if (strategy == "lines_strict") settings.vertical_strategy = table::TableStrategy::LinesStrict;
    else if (strategy == "text") settings.vertical_strategy = table::TableStrategy::Text;
    else return usage();
    settings.horizontal_strategy = settings.vertical_strategy;

    // The clock covers opening, all pages and building the JSON text, but not writing it out,
    // because the time is printed before the write.
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = bench::open_document(path, password);
    if (!doc) {
        std::fprintf(stderr, "kestune_tables: %s: %s\n", path, doc.error().message().c_str());
        return 1;
    }
    const size_t count = (*doc)->page_index().len();
    engine::CollectorPageStep step{*doc, layout::LAParams{}, true};
    // Results are gathered here and printed only after the last page, so a failure on any page
    // returns 1 with nothing on standard output.
    nlohmann::json pages = nlohmann::json::array();
    table::TableObjects objects;
    for (size_t i = 0; i < count; ++i) {
        // Both arrays start empty for each page. A page the probe skips still gets its entry from
        // them, which keeps one entry per page, in page order.
        nlohmann::json tables = nlohmann::json::array();
        nlohmann::json merged = nlohmann::json::array();
        auto page_obj = (*doc)->get_page_cached(i);
        if (!page_obj) {
            std::fprintf(stderr, "kestune_tables: %s: page %zu: %s\n", path, i + 1, page_obj.error().message().c_str());
            return 1;
        }
        // The probe runs before the page is recorded and is handed the same call budget object
        // that step holds.
        const Result<bool> has_edges = table::page_has_edges(**page_obj, **doc, true, step.call_budget.get());
        if (!has_edges) {
            std::fprintf(stderr, "kestune_tables: %s: page %zu: %s\n", path, i + 1, has_edges.error().message().c_str());
            return 1;
        }
        if (!table::should_skip_tables(*has_edges, settings)) {
            auto page = step(i);
            if (!page) {
                std::fprintf(stderr, "kestune_tables: %s: page %zu: %s\n", path, i + 1, page.error().message().c_str());
                return 1;
            }
            table::PageGeometry g;
            g.mediabox = page->bbox;
            g.page_bbox = {page->bbox[0], page->bbox[1], page->bbox[2], page->bbox[3]};
            table::collect_table_objects_from_arena(*page, g, objects);
            // The edges come from a separate finder over the same objects that the extraction
            // below uses, so -e adds work that -t also measures.
            if (edges) {
                const auto finder = table::TableFinder::from_objects(settings, objects.chars, objects.edges,
                                                                     *engine::worker_arena(), g.page_bbox);
                for (const table::EdgeObj& e : finder.get_edges()) {
                    merged.push_back({e.x0, e.top, e.x1, e.bottom,
                                      e.orientation == table::Orientation::Horizontal ? "h" : "v"});
                }
            }
            const auto found =
                table::extract_tables_from_objects(objects.chars, objects.edges, settings, g, *engine::worker_arena());
            if (!found) {
                std::fprintf(stderr, "kestune_tables: %s: page %zu: %s\n", path, i + 1,
                             found.error().message().c_str());
                return 1;
            }
            for (const table::TableCells& t : *found) {
                nlohmann::json rows = nlohmann::json::array();
                for (const auto& row : t) {
                    nlohmann::json cells = nlohmann::json::array();
                    // A default json value is null, so an absent cell keeps its place and later
                    // cells do not shift left: a, absent, b gives ["a", null, "b"].
                    for (const auto& cell : row) cells.push_back(cell ? nlohmann::json(*cell) : nlohmann::json());
                    rows.push_back(std::move(cells));
                }
                tables.push_back(std::move(rows));
            }
        }
        nlohmann::json entry{{"page", i + 1}, {"tables", std::move(tables)}};
        if (edges) entry["edges"] = std::move(merged);
        pages.push_back(std::move(entry));
    }
    const nlohmann::json out{{"file", path}, {"strategy", strategy}, {"pages", std::move(pages)}};
    // The -1 gives compact one-line output. With the replace handler, bytes that are not valid
    // UTF-8, in cell text or in the path, turn into U+FFFD; the default handler would throw.
    const std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (timings) {
        std::fprintf(stderr, "%zu pages, %.4fs\n", count, bench::seconds_since(t0));
    }
    // The flush is part of the check because stdio may still hold data in its buffer, and an error
    // such as a full disk then shows only when it is flushed.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kestune_tables: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
