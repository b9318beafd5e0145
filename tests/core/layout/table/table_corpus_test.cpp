// Tables of real documents from the shared corpus (skipped when it is absent): every table file
// through the collector step and both strategies, and one ICDAR 2013 file whose ruled tables must
// come out exactly as its ground truth has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/document/document.h"
#include "core/engine/page_steps.h"
#include "core/layout/table/collect.h"
#include "core/layout/table/finder.h"
#include "support/corpus.h"
#include "support/timing.h"

using namespace kestune;
using namespace kestune::layout::table;

namespace {

namespace fs = std::filesystem;

// The tables of every page (empty for a page the probe skips); false when a page fails.
bool page_tables(const document::PDFDocument::Ptr& doc, const TableSettings& s,
                 std::vector<std::vector<TableCells>>& out) {
    // One collector step and one TableObjects serve all pages of the document. The same objects go
    // into each collect call, and the extraction below relies on them holding the current page
    // alone.
    engine::CollectorPageStep step{doc, layout::LAParams{}, true};
    TableObjects objects;
    for (size_t i = 0; i < doc->page_index().len(); ++i) {
        // The slot goes in before the page can fail or be skipped, so out[i] stays the page with
        // index i. The ground truth test needs this to turn i into page number i + 1.
        out.emplace_back();
        auto page_obj = doc->get_page_cached(i);
        if (!page_obj) return false;
        // An empty Result is an error and ends the run, while *has is the probe's own answer.
        const Result<bool> has = page_has_edges(**page_obj, *doc, true);
        if (!has) return false;
        if (should_skip_tables(*has, s)) continue;
        auto page = step(i);
        if (!page) return false;
        PageGeometry g;
        g.mediabox = page->bbox;
        g.page_bbox = {page->bbox[0], page->bbox[1], page->bbox[2], page->bbox[3]};
        collect_table_objects_from_arena(*page, g, objects);
        auto tables = extract_tables_from_objects(objects.chars, objects.edges, s, g, *engine::worker_arena());
        if (!tables) return false;
        out.back() = std::move(*tables);
    }
    return true;
}

// Drops spaces, tabs and line breaks so that wrapping and spacing do not matter in a comparison:
// "a b\n" and "ab" both give "ab".
std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out.push_back(c);
    }
    return out;
}

// "&amp;" must stay last in the table: done first, it would turn "&amp;lt;" into "&lt;" and then
// into "<", where the right result is "&lt;".
std::string unescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        // The search resumes one past the character just put in, so a new "&" is not read again
        // and "&amp;amp;" ends as "&amp;".
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) s.replace(p, std::strlen(from), to);
    }
    return s;
}

// page (1-based) -> sorted non-empty cell texts of an ICDAR "-str.xml" file, white space removed.
std::map<size_t, std::vector<std::string>> truth_cells(const fs::path& xml) {
    // A file that cannot be opened reads as empty text and gives an empty map, which the caller's
    // ASSERT_FALSE catches.
    std::ifstream f(xml);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    std::map<size_t, std::vector<std::string>> out;
    size_t page = 0;
    for (size_t p = 0; p < text.size();) {
        const size_t region = text.find("<region", p), content = text.find("<content>", p);
        if (content == std::string::npos) break;
        // Whichever tag comes first is handled first. A missing region is npos, the largest
        // size_t, so it cannot compare below a real content position.
        if (region < content) {
            const size_t at = text.find("page=\"", region) + 6;
            page = std::stoul(text.substr(at));
            p = at;
            continue;
        }
        const size_t end = text.find("</content>", content);
        // 9 is the length of "<content>": with the tag at 100 and the end tag at 112, the cell is
        // the 3 characters from 109.
        const std::string cell = squeeze(unescape(text.substr(content + 9, end - content - 9)));
        if (!cell.empty()) out[page].push_back(cell);
        p = end;
    }
    // Sorting makes the comparison independent of cell order, while repeated texts still have to
    // occur equally often.
    for (auto& [k, v] : out) std::sort(v.begin(), v.end());
    return out;
}

TEST(TableCorpus, RuledTablesMatchGroundTruth) {
    const fs::path corpus = kestune::testing::find_corpus();
    const fs::path dir = corpus / "tabula-java" / "icdar2013-eu";
    const fs::path pdf = dir / "eu-004.pdf";
    if (!fs::exists(pdf))
        GTEST_SKIP() << kestune::testing::corpus_missing(corpus, "tabula-java/icdar2013-eu/eu-004.pdf");
    auto doc = document::PDFDocument::open_file(pdf.string(), "");
    ASSERT_TRUE(doc);
    std::vector<std::vector<TableCells>> pages;
    ASSERT_TRUE(page_tables(*doc, TableSettings{}, pages));
    std::map<size_t, std::vector<std::string>> found;
    for (size_t i = 0; i < pages.size(); ++i) {
        for (const TableCells& t : pages[i])
            for (const auto& row : t)
                for (const auto& cell : row) {
                    // A cell without a value and one with only white space are both left out,
                    // matching truth_cells, which drops empty texts.
                    if (cell && !squeeze(*cell).empty()) found[i + 1].push_back(squeeze(*cell));
                }
    }
    for (auto& [k, v] : found) std::sort(v.begin(), v.end());
    const auto truth = truth_cells(dir / "eu-004-str.xml");
    ASSERT_FALSE(truth.empty());
    // Map equality also compares the page numbers, so a page with cells on one side only fails
    // too. Row, column and table of a cell are not compared.
    EXPECT_EQ(found, truth);
}

TEST(TableCorpus, EveryTableFile) {
    const fs::path corpus = kestune::testing::find_corpus();
    const fs::path dir = corpus / "tabula-java";
    if (!fs::is_directory(dir)) GTEST_SKIP() << kestune::testing::corpus_missing(corpus, "tabula-java");
    const auto passwords = kestune::testing::read_corpus_passwords(corpus);
    size_t files = 0, tables = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().extension() != ".pdf") continue;
        const std::string rel = "tabula-java/" + fs::relative(e.path(), dir).string();
        const auto pw = passwords.find(rel);
        auto doc = document::PDFDocument::open_file(e.path().string(), pw == passwords.end() ? "" : pw->second);
        // A document that does not open is passed over, not failed; the minimum of files at the
        // end keeps the test from passing on nothing.
        if (!doc) continue;
        ++files;
        const double t0 = kestune::testing::thread_cpu_seconds();
        for (TableStrategy strategy : {TableStrategy::Lines, TableStrategy::Text}) {
            TableSettings s;
            s.vertical_strategy = s.horizontal_strategy = strategy;
            std::vector<std::vector<TableCells>> pages;
            EXPECT_TRUE(page_tables(*doc, s, pages)) << rel;
            for (const auto& p : pages) tables += p.size();
        }
        // The limit is CPU time of this thread for both strategies together, so other load on the
        // machine hardly counts.
        EXPECT_LT(kestune::testing::thread_cpu_seconds() - t0, 20.0) << rel;
    }
    EXPECT_GT(files, 10u);
    EXPECT_GT(tables, 10u);
}

}  // namespace
