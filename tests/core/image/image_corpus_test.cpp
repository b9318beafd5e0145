// Every image of the corpus files that have images is exported during page extraction without a
// crash, within seconds per file, and every bitmap and JBIG2 file written is well formed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/extract.h"
#include "support/corpus.h"
#include "support/timing.h"

using namespace kestune;
namespace fs = std::filesystem;

namespace {

// Compared with CPU time summed over threads, not elapsed time: four workers busy for 2 s each use
// 8 of the 10.
constexpr double kSecondsPerFile = 10.0;

// Manifest paths whose description mentions images (XObjects or inline).
std::map<std::string, std::string> files_with_images(const fs::path& corpus) {
    // Keyed by path relative to the corpus; the value is the last column, which the test passes as
    // the password.
    std::map<std::string, std::string> out;
    std::ifstream f(corpus / "MANIFEST.tsv");
    std::string line;
    // The first line is read and dropped, so it never counts as a file.
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::vector<std::string> cols;
        size_t start = 0;
        // The loop stores only columns that end in a tab; the push after it adds the rest. A line
        // ending in a tab therefore still gets an empty last column.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            cols.push_back(line.substr(start, tab - start));
        }
        cols.push_back(line.substr(start));
        if (cols.size() >= 5 && cols[4].find("image") != std::string::npos && cols[0].ends_with(".pdf")) {
            out[cols[0]] = cols.back();
        }
    }
    return out;
}

// A file shorter than n gives a shorter vector, and one that cannot be read an empty one, so check
// the size before indexing.
std::vector<uint8_t> head_of(const fs::path& p, size_t n) {
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> out(n);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(f.gcount()));
    return out;
}

}  // namespace

TEST(ImageCorpus, EveryImageExportsWithoutACrash) {
    const fs::path corpus = kestune::testing::find_corpus();
    if (!kestune::testing::corpus_present(corpus) || !fs::exists(corpus / "MANIFEST.tsv"))
        GTEST_SKIP() << kestune::testing::corpus_missing(corpus);
    const auto files = files_with_images(corpus);
    ASSERT_FALSE(files.empty());

    // mkdtemp writes the chosen name over the X characters, so it needs this writable string.
    std::string tmpl = (fs::temp_directory_path() / "kestune-image-corpus-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    std::map<std::string, size_t> written;
    for (const auto& [rel, password] : files) {
        // The call's pages run on its workers: the time of all the process's threads.
        const double t0 = kestune::testing::process_cpu_seconds();
        auto doc = document::PDFDocument::new_from_mmap_with_cache_and_fallback((corpus / rel).string(), password,
                                                                                1024, true);
        // A document that does not open is passed over, not counted as a failure.
        if (!doc) continue;
        // One directory per PDF keeps the listing below to that file's own images.
        fs::path out = root / rel;
        (void)extract::extract_pages_with_images_with_document(*doc, engine::ExtractOptions{}, out.string());
        const double secs = kestune::testing::process_cpu_seconds() - t0;
        EXPECT_LT(secs, kSecondsPerFile) << rel;
        // Iterating a path that is not a directory would throw.
        if (!fs::is_directory(out)) continue;
        for (const auto& e : fs::directory_iterator(out)) {
            const std::string ext = e.path().extension().string();
            ++written[ext];
            if (ext == ".bmp") {
                const auto h = head_of(e.path(), 6);
                ASSERT_EQ(h.size(), 6u) << e.path();
                // The size is little-endian from offset 2: 36 04 01 00 reads as 0x00010436, or
                // 66614. The top byte is widened first because shifting it as an int could reach
                // the sign bit.
                const uint32_t size = h[2] | (h[3] << 8) | (h[4] << 16) | (uint32_t{h[5]} << 24);
                EXPECT_TRUE(h[0] == 'B' && h[1] == 'M') << e.path();
                EXPECT_EQ(size, fs::file_size(e.path())) << e.path();
            } else if (ext == ".jb2") {
                // These bytes are the JBIG2 file signature, which streams embedded in a PDF do not
                // carry.
                const auto h = head_of(e.path(), 8);
                EXPECT_EQ(h, (std::vector<uint8_t>{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A})) << e.path();
            }
        }
    }
    std::error_code ec;
    // With an error code, a failed cleanup neither throws nor fails the test.
    fs::remove_all(root, ec);
    // Indexing creates a zero count for an extension never seen, so a format that stops being
    // written fails here.
    EXPECT_GT(written[".bmp"], 1000u);
    EXPECT_GT(written[".jpg"], 50u);
    EXPECT_GT(written[".jp2"], 5u);
    EXPECT_GT(written[".jb2"], 5u);
    if (std::getenv("KESTUNE_CORPUS_VERBOSE")) {
        for (const auto& [ext, n] : written) std::printf("%s %zu\n", ext.c_str(), n);
    }
}
