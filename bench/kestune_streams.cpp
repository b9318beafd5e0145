// kestune_streams: times, in one process and on every available processor, the engine's three
// whole-document page streams on one PDF: the text (as extract_text_from_path gives it), the
// words of every page and the tables of every page (lines strategy, edge probe first). Used by
// bench/words_tables_bench.py.
//
//   kestune_streams [-r RUNS] file.pdf
//
// Each run opens the document afresh (read from its path, as the path functions do) and runs the three
// modes one after the other; the best time of each mode over the runs is kept. The words and
// tables runs build each page's frame from its media box (the page itself, no cropping). Output,
// one line: pages, text seconds, words seconds, tables seconds, word count, table count.
#include <chrono>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.h"
#include "core/engine/options.h"
#include "core/extract.h"
#include "driver.h"

using namespace kestune;
namespace table = kestune::layout::table;

namespace {

int usage() {
    std::fputs("usage: kestune_streams [-r RUNS] file.pdf\n", stderr);
    return 2;
}

// One frame per page, from its media box, in page order.
Result<std::vector<table::PageGeometry>> frames_of(const document::PDFDocument& doc) {
    const std::vector<document::PageBox> boxes = KESTUNE_TRY(doc.page_mediaboxes());
    std::vector<table::PageGeometry> out;
    out.reserve(boxes.size());
    double doctop = 0.0;
    for (const document::PageBox& b : boxes) {
        table::PageGeometry g;
        g.mediabox = b;
        g.page_bbox = table::BBox{b[0], b[1], b[2], b[3]};
        g.initial_doctop = doctop;
        doctop += b[3] - b[1];
        out.push_back(g);
    }
    return out;
}

Result<size_t> run_text(const char* path) {
    auto doc = KESTUNE_TRY(bench::open_document(path));
    const std::string text = KESTUNE_TRY(extract::extract_text_with_document(doc, engine::ExtractOptions{}));
    return text.size();
}

template <class Start>
Result<size_t> drain(const char* path, Start start) {
    auto doc = KESTUNE_TRY(bench::open_document(path));
    auto frames = KESTUNE_TRY(frames_of(*doc));
    auto stream = KESTUNE_TRY(start(doc, std::move(frames)));
    size_t count = 0;
    while (auto item = stream.next()) {
        if (!*item) return fail(std::move(*item).error());
        count += (*item)->second.size();
    }
    return count;
}

Result<size_t> run_words(const char* path) {
    return drain(path, [](document::PDFDocument::Ptr doc, std::vector<table::PageGeometry> frames) {
        return extract::extract_words_stream_from_doc_with_geometries(std::move(doc), engine::ExtractOptions{},
                                                                      table::TextSettings{}, std::move(frames));
    });
}

Result<size_t> run_tables(const char* path) {
    return drain(path, [](document::PDFDocument::Ptr doc, std::vector<table::PageGeometry> frames) {
        return extract::extract_tables_stream_from_doc_with_geometries(std::move(doc), engine::ExtractOptions{},
                                                                       table::TableSettings{}, std::move(frames));
    });
}

}  // namespace

int main(int argc, char** argv) {
    unsigned runs = 3;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-r" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), runs);
            if (ec != std::errc() || end != value.data() + value.size() || runs == 0) return usage();
        } else if (!path && !arg.starts_with("-")) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();
    auto doc = bench::open_document(path);
    if (!doc) {
        std::fprintf(stderr, "kestune_streams: %s: %s\n", path, doc.error().message().c_str());
        return 1;
    }
    const size_t pages = (*doc)->page_index().len();
    doc->reset();

    double best[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::infinity()};
    size_t counts[3] = {0, 0, 0};
    Result<size_t> (*modes[3])(const char*) = {run_text, run_words, run_tables};
    for (unsigned r = 0; r < runs; ++r) {
        for (int m = 0; m < 3; ++m) {
            const auto t0 = std::chrono::steady_clock::now();
            const Result<size_t> n = modes[m](path);
            const double t = bench::seconds_since(t0);
            if (!n) {
                std::fprintf(stderr, "kestune_streams: %s: %s\n", path, n.error().message().c_str());
                return 1;
            }
            counts[m] = *n;
            if (t < best[m]) best[m] = t;
        }
    }
    std::printf("%zu %.6f %.6f %.6f %zu %zu\n", pages, best[0], best[1], best[2], counts[1], counts[2]);
    return 0;
}
