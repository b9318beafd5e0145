// Micro-benchmark of layout analysis on generated pages: characters per second for line and box
// grouping, boxes per second for hierarchical grouping, and the grouping's heap on a page of
// isolated glyphs (its worst case).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/layout/group.h"
#include "core/layout/items.h"
#include "core/layout/params.h"

using namespace kestune::layout;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// `cols` columns of `rows` lines of `per_line` glyphs each, with a word space every 6 glyphs.
LTPage text_page(int cols, int rows, int per_line) {
    LTPage page(1, {0, 0, 612, 792}, 0.0);
    const SharedStr font("ABCDEF+Helvetica");
    const SharedFloats black{0.0};
    const double w = 4.5, h = 9.0;
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            double x = 20.0 + c * (per_line * w + 30.0);
            const double y = 760.0 - r * 11.0;
            for (int k = 0; k < per_line; ++k) {
                if (k % 6 == 5) x += 2.0;
                page.add(LTChar::with_colors_matrix({x, y, x + w, y + h}, std::string(1, char('a' + k % 26)), font, h,
                                                    true, w, {1, 0, 0, 1, x, y}, std::nullopt, std::nullopt, black,
                                                    black));
                x += w;
            }
        }
    }
    return page;
}

template <class F>
double best_of(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = now_s();
        f();
        best = std::min(best, now_s() - t0);
    }
    return best;
}

}  // namespace

int main() {
    LAParams simple;
    simple.boxes_flow = std::nullopt;

    // Lines and boxes: 2 columns x 60 lines x 40 glyphs = 4800 characters.
    const LTPage text = text_page(2, 60, 40);
    const size_t nchars = text.container.items.size();
    const double t_lines = best_of(20, [&] {
        LTPage p = text;
        p.analyze(simple);
    });
    std::printf("lines+boxes: %zu chars in %.3f ms = %.0f chars/s\n", nchars, t_lines * 1e3, nchars / t_lines);

    // Full analysis with hierarchical grouping on the same page.
    const double t_full = best_of(20, [&] {
        LTPage p = text;
        p.analyze(LAParams{});
    });
    std::printf("full analysis (boxes_flow 0.5): %.3f ms = %.0f chars/s\n", t_full * 1e3, nchars / t_full);

    // Grouping alone: 300 paragraph boxes in 3 columns (a dense page), then 400 boxes scattered at
    // random over the page, overlapping each other (a hard case: nearly every pair is made).
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> jitter(0, 40), pos(0, 580), len(10, 200);
    std::vector<TextBoxType> paragraphs;
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 100; ++r) {
            LTTextBoxHorizontal b;
            const double x = 20 + c * 195, y = 780 - r * 7.6;
            b.component = {x, y - 6, x + 150 + jitter(rng), y};
            paragraphs.push_back(b);
        }
    }
    std::vector<TextBoxType> scattered;
    for (int i = 0; i < 400; ++i) {
        LTTextBoxHorizontal b;
        const double x = pos(rng), y = pos(rng) * 1.3;
        b.component = {x, y, x + len(rng), y + 10};
        scattered.push_back(b);
    }
    for (const auto* set : {&paragraphs, &scattered}) {
        const double t = best_of(10, [&] { group_textboxes_exact_owned(LAParams{}, *set); });
        const GroupingStats& gs = last_grouping_stats();
        std::printf("grouping (%s): %zu boxes in %.3f ms = %.0f boxes/s (pairs %zu, frontier entries %zu)\n",
                    set == &paragraphs ? "columns" : "scattered", set->size(), t * 1e3, set->size() / t,
                    gs.pairs_pushed, gs.frontiers_pushed);
    }

    // Worst case: 10,000 isolated glyphs (every glyph its own box).
    LTPage iso(1, {0, 0, 10000, 10000}, 0.0);
    const SharedStr font("F");
    for (int i = 0; i < 10000; ++i) {
        const double x = (i % 100) * 100.0, y = (i / 100) * 100.0;
        iso.add(LTChar::builder({x, y, x + 5, y + 10}, "x", font, 10).build());
    }
    const long rss0 = max_rss_kib();
    const double t0 = now_s();
    iso.analyze(LAParams{});
    const double t_iso = now_s() - t0;
    const GroupingStats& s = last_grouping_stats();
    std::printf("isolated glyphs: %zu boxes grouped in %.1f ms; pairs pushed %zu, frontier entries %zu, "
                "peak heap %zu entries (%.1f MiB); max RSS grew by %.1f MiB\n",
                s.elements, t_iso * 1e3, s.pairs_pushed, s.frontiers_pushed, s.peak_heap_entries,
                s.peak_heap_bytes / 1048576.0, (max_rss_kib() - rss0) / 1024.0);
    return 0;
}
