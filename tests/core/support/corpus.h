// Test helper: the shared corpus of real-world and damaged PDFs, and the passwords its manifest
// lists. Tests that use it skip cleanly when it is absent.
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

// Why a test that needs the corpus at `corpus` (find_corpus's folder) skips: where it was looked
// for, and how to name another folder; the words of corpus_missing in tests/python/helpers.py.
inline std::string corpus_missing(const std::filesystem::path& corpus) {
    const std::string at = "no corpus of real PDFs at " + corpus.lexically_normal().string();
    if (std::getenv("KESTUNE_CORPUS_DIR")) return at + " (the folder KESTUNE_CORPUS_DIR names)";
    return at + " (set KESTUNE_CORPUS_DIR to the corpus folder)";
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

// Every .pdf under the corpus, sorted.
inline std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& corpus) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
        if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A corpus file with its path relative to the corpus (as the manifest names it) and its password.
struct CorpusFile {
    std::filesystem::path path;
    std::string rel;
    std::string password;
};

// Every .pdf under the corpus with its password, sorted by path.
inline std::vector<CorpusFile> corpus_entries(const std::filesystem::path& corpus) {
    const auto passwords = read_corpus_passwords(corpus);
    std::vector<CorpusFile> out;
    for (auto& path : corpus_files(corpus)) {
        std::string rel = std::filesystem::relative(path, corpus).string();
        auto pw = passwords.find(rel);
        out.push_back({std::move(path), std::move(rel), pw == passwords.end() ? std::string() : pw->second});
    }
    return out;
}

}  // namespace kestune::testing
