// Reads every page of each file named as the engine does (all workers of one call, heavy pages
// through the call's gate) in a child process held to an address-space limit and a time limit.
// Every page must be read or refused with an error; running out of memory or time fails.
//
//   fuzz_bounded [--limit-mb N] [--seconds N] [--workers N] [--images] file...
//
// --workers sets the call's worker threads (default: one per processor). --images also exports
// every page's images, as the image-export entry point does, into a temporary folder removed
// afterwards (pages past the call's budget of bytes written are refused). Not for sanitizer
// builds, whose shadow memory does not fit an address-space limit.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.h"
#include "core/engine/batch.h"
#include "core/engine/options.h"
#include "core/engine/page_steps.h"
#include "core/extract.h"
#include "core/image/export_call.h"

using namespace kestune;

namespace {

int read_every_page(const char* path, uint64_t workers, const std::string& image_dir) {
    auto doc = document::PDFDocument::new_from_mmap_with_cache_and_fallback(path, "", 1024, true);
    if (!doc) {
        std::printf("%s: refused: %s\n", path, doc.error().message().c_str());
        return 0;
    }
    engine::ExecutionPlan plan = engine::ExecutionPlan::create((*doc)->page_index().len(), std::nullopt, 0);
    if (workers > 0) plan.worker_count = workers;
    engine::LayoutPageStep step{*doc, layout::LAParams{}, true, 0, false};
    if (!image_dir.empty()) {
        // As the image-export entry point runs its pages: one budget of bytes written for all.
        step.image_dir = image_dir;
        step.image_export = std::make_shared<image::ExportCall>(image::ExportCall::budget_for((*doc)->data().size()));
    }
    // A refused page is an answer too: it is told, not passed on as the call's error.
    auto pages = engine::run_batch(plan, [step](uint64_t index) -> Result<std::string> {
        const auto t0 = std::chrono::steady_clock::now();
        auto page = step(index);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        char took[32];
        std::snprintf(took, sizeof took, " (%.2fs)", s);
        if (!page) return "refused: " + page.error().message() + took;
        return "read " + std::to_string(extract::page_text(std::move(*page)).size()) + " bytes of text" + took;
    });
    if (!pages) {
        std::printf("%s: failed: %s\n", path, pages.error().message().c_str());
        return 1;
    }
    for (const auto& [index, what] : *pages) std::printf("%s: page %lu: %s\n", path, (unsigned long)index, what.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long limit_mb = 4096, seconds = 120, workers = 0;
    bool images = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--images") {
            images = true;
        } else if ((a == "--limit-mb" || a == "--seconds" || a == "--workers") && i + 1 < argc) {
            const unsigned long v = std::strtoul(argv[++i], nullptr, 10);
            (a == "--limit-mb" ? limit_mb : a == "--seconds" ? seconds : workers) = v;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fputs("usage: fuzz_bounded [--limit-mb N] [--seconds N] [--workers N] [--images] file...\n", stderr);
        return 2;
    }
    int failures = 0;
    for (const char* path : files) {
        std::fflush(stdout);
        std::string outdir;
        if (images) {
            std::string tmpl = (std::filesystem::temp_directory_path() / "kestune-bounded-XXXXXX").string();
            if (mkdtemp(tmpl.data()) == nullptr) {
                std::perror("mkdtemp");
                return 2;
            }
            outdir = tmpl;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 2;
        }
        if (pid == 0) {
            const rlim_t bytes = static_cast<rlim_t>(limit_mb) << 20;
            const rlimit as{bytes, bytes};
            if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
            alarm(static_cast<unsigned>(seconds));  // the default action ends the child
            const int rc = read_every_page(path, workers, outdir);
            std::fflush(stdout);
            _exit(rc);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) < 0) {
            std::perror("waitpid");
            return 2;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!outdir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(outdir, ec);
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::printf("%s: every page read or refused in %.2fs under %lu MiB\n", path, s, limit_mb);
        } else {
            ++failures;
            if (WIFSIGNALED(status)) {
                std::printf("%s: FAILED: signal %d (%s) after %.2fs\n", path, WTERMSIG(status),
                            WTERMSIG(status) == SIGALRM ? "out of time" : strsignal(WTERMSIG(status)), s);
            } else {
                std::printf("%s: FAILED: exit status %d after %.2fs\n", path, WEXITSTATUS(status), s);
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
