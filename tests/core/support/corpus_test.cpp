// The rule by which corpus tests find the shared corpus and skip without it (support/corpus.h):
// an empty KESTUNE_CORPUS_DIR counts as unset, a folder that holds no PDF counts as no corpus, and
// every skip says where the corpus was looked for. tests/python/test_docs.py checks the same table
// against tests/python/helpers.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetIt = "(set KESTUNE_CORPUS_DIR to the corpus folder)";
constexpr const char* kNamed = "(the folder KESTUNE_CORPUS_DIR names)";

// Under the test's folder T: the checkout is T/checkout/repo, so shared/corpus beside it is
// T/checkout/shared/corpus and the one of a worktree T/shared/corpus.
struct Case {
    const char* what;
    std::optional<std::string> env;  // KESTUNE_CORPUS_DIR ("{T}/" for T); unset when absent
    std::vector<std::string> made;   // made under T: files, and folders ending in "/"
    std::string folder;              // the corpus folder, under T
    const char* hint;                // the skip's hint; nullptr when the corpus is there
};

const Case kCases[] = {
    {"unset, no folder", std::nullopt, {}, "checkout/shared/corpus", kSetIt},
    {"empty, no folder", "", {}, "checkout/shared/corpus", kSetIt},
    {"unset, an empty folder", std::nullopt, {"checkout/shared/corpus/"}, "checkout/shared/corpus", kSetIt},
    {"empty, a folder without PDFs", "", {"checkout/shared/corpus/MANIFEST.tsv"}, "checkout/shared/corpus", kSetIt},
    {"unset, a worktree's corpus", std::nullopt, {"shared/corpus/a/b.pdf"}, "shared/corpus", nullptr},
    {"empty, a worktree's corpus", "", {"shared/corpus/a/b.pdf"}, "shared/corpus", nullptr},
    {"named, no folder", "{T}/named", {"shared/corpus/a/b.pdf"}, "named", kNamed},
    {"named, an empty folder", "{T}/named", {"named/"}, "named", kNamed},
    {"named, a folder without PDFs", "{T}/named", {"named/MANIFEST.tsv", "named/a/b.txt"}, "named", kNamed},
    {"named with a slash, a corpus", "{T}/named/", {"named/a/b.pdf"}, "named", nullptr},
    {"named relative to the working folder", "named", {"named/b.pdf"}, "named", nullptr},
};

// KESTUNE_CORPUS_DIR and the working folder as they were, put back at the end of the test.
struct KeepEnvironment {
    std::optional<std::string> env;
    fs::path cwd = fs::current_path();
    KeepEnvironment() {
        if (const char* e = std::getenv("KESTUNE_CORPUS_DIR")) env = e;
    }
    ~KeepEnvironment() {
        if (env) {
            setenv("KESTUNE_CORPUS_DIR", env->c_str(), 1);
        } else {
            unsetenv("KESTUNE_CORPUS_DIR");
        }
        fs::current_path(cwd);
    }
};

}  // namespace

TEST(CorpusRule, FolderPresenceAndSkipReason) {
    KeepEnvironment keep;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        kestune::testing::TempDir t("kestune-corpus-rule");
        fs::create_directories(t.path / "checkout/repo");
        for (const std::string& m : c.made) {
            if (m.ends_with('/')) {
                fs::create_directories(t.path / m);
            } else {
                fs::create_directories((t.path / m).parent_path());
                std::ofstream(t.path / m) << "%PDF-1.4\n";
            }
        }
        fs::current_path(t.path);
        if (c.env) {
            std::string value = *c.env;
            if (value.starts_with("{T}")) value = t.str() + value.substr(3);
            setenv("KESTUNE_CORPUS_DIR", value.c_str(), 1);
        } else {
            unsetenv("KESTUNE_CORPUS_DIR");
        }

        const fs::path corpus = kestune::testing::find_corpus(t.path / "checkout/repo");
        EXPECT_EQ(corpus, t.path / c.folder);
        EXPECT_EQ(kestune::testing::corpus_present(corpus), c.hint == nullptr);
        const std::string at = (t.path / c.folder).string();
        if (c.hint) {
            // A missing folder and one without PDFs alike: the corpus is not there, whatever file
            // the test needs.
            const std::string none = "no corpus of real PDFs at " + at + " " + c.hint;
            EXPECT_EQ(kestune::testing::corpus_missing(corpus), none);
            EXPECT_EQ(kestune::testing::corpus_missing(corpus, "a/c.pdf"), none);
        } else {
            EXPECT_EQ(kestune::testing::corpus_missing(corpus), "MANIFEST.tsv is not in the corpus at " + at);
            EXPECT_EQ(kestune::testing::corpus_missing(corpus, "a/c.pdf"), "a/c.pdf is not in the corpus at " + at);
        }
        fs::current_path(keep.cwd);
    }
}
