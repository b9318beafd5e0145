// Test helper: the shared corpus of real-world and damaged PDFs, and the passwords its manifest
// lists. Tests that use it skip cleanly when it is absent or holds no PDF.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestune::testing {

// The corpus folder: the one KESTUNE_CORPUS_DIR names when it is set to a non-empty value (made
// absolute), else shared/corpus beside the checkout (`checkout`/../shared/corpus), or one level
// further up for a worktree; the same rule as find_corpus in tests/python/helpers.py.
inline std::filesystem::path find_corpus(const std::filesystem::path& checkout = KESTUNE_SOURCE_DIR) {
    namespace fs = std::filesystem;
    const char* env = std::getenv("KESTUNE_CORPUS_DIR");
    if (env && *env) {
        fs::path named = fs::absolute(env).lexically_normal();
        return named.has_filename() || !named.has_relative_path() ? named : named.parent_path();  // "a/" as "a"
    }
    for (const char* rel : {"../shared/corpus", "../../shared/corpus"}) {
        fs::path p = (checkout / rel).lexically_normal();
        if (fs::is_directory(p)) return p;
    }
    return (checkout / "../shared/corpus").lexically_normal();
}

// Whether the corpus is there: its folder holds a PDF file (at any depth). A test that needs the
// corpus skips, with corpus_missing, when it is not: a missing folder and one without PDFs alike.
inline bool corpus_present(const std::filesystem::path& corpus) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".pdf" && it->is_regular_file(ec)) return true;
    }
    return false;
}

// Why a test that needs the corpus at `corpus` (find_corpus's folder), or its file `rel`, skips:
// where the corpus was looked for and how to name another folder when it is not there, else that
// the file is not in it (rel defaults to MANIFEST.tsv, which tests that list the corpus read). The
// words of corpus_missing in tests/python/helpers.py.
inline std::string corpus_missing(const std::filesystem::path& corpus, std::string_view rel = "MANIFEST.tsv") {
    const std::string at = corpus.lexically_normal().string();
    if (corpus_present(corpus)) return std::string(rel) + " is not in the corpus at " + at;
    const char* env = std::getenv("KESTUNE_CORPUS_DIR");
    if (env && *env) return "no corpus of real PDFs at " + at + " (the folder KESTUNE_CORPUS_DIR names)";
    return "no corpus of real PDFs at " + at + " (set KESTUNE_CORPUS_DIR to the corpus folder)";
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
