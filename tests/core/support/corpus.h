// Test helper: the shared corpus of real-world and damaged PDFs, its files and their passwords.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kestune::testing {

// Beside the checkout (KESTUNE_SOURCE_DIR/../shared/corpus), one level further up for a
// worktree, or where KESTUNE_CORPUS_DIR says.
inline std::filesystem::path find_corpus() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("KESTUNE_CORPUS_DIR")) return env;
    for (const char* rel : {"../shared/corpus", "../../shared/corpus"}) {
        fs::path p = fs::path(KESTUNE_SOURCE_DIR) / rel;
        if (fs::is_directory(p)) return p;
    }
    return fs::path(KESTUNE_SOURCE_DIR) / "../shared/corpus";
}

// path (relative to the corpus) -> password, from the last column of MANIFEST.tsv.
inline std::map<std::string, std::string> read_corpus_passwords(const std::filesystem::path& corpus) {
    std::map<std::string, std::string> out;
    std::ifstream f(corpus / "MANIFEST.tsv");
    std::string line;
    bool header = true;
    while (std::getline(f, line)) {
        if (header) {
            header = false;
            continue;
        }
        size_t tab = line.find('\t');
        size_t last = line.rfind('\t');
        if (tab == std::string::npos) continue;
        out[line.substr(0, tab)] = line.substr(last + 1);
    }
    return out;
}

// Every .pdf file below `corpus`, sorted.
inline std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& corpus) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
        if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace kestune::testing
