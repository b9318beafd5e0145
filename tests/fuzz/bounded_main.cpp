// Reads every page of each file named as the engine does (all workers of one call, heavy pages
// through the call's gate), then its tables through one table stream, in a child process held to
// an address-space limit and time limits. Every page must be read or refused with an error (the
// table stream ends at its first refused page, which answers for the pages after it); running
// out of memory or time fails.
//
//   fuzz_bounded [--limit-mb N] [--cpu-seconds N] [--seconds N] [--workers N] [--images | --tables] file...
//
// --cpu-seconds (default 120) bounds the processor time of the child, the work of all its threads
// added up (as the kernel counts it for RLIMIT_CPU): other processes of a busy machine do not
// count, as they do on the wall clock. --seconds bounds its time on the wall clock (default: five
// times --cpu-seconds), a backstop for a child that hangs without using the processor. --workers
// sets the worker threads of the page call (default: one per processor; the table stream always
// has one per processor). --images also exports every page's images, as the image-export entry
// point does, into a temporary folder removed afterwards (pages past the call's budget of bytes
// written are refused). --tables reads only the tables of every page (the engine's table stream
// with the default settings, each page in the frame of its media box), the stream started again
// after each refused page so that each page is read or refused. Not for sanitizer builds, whose
// shadow memory does not fit an address-space limit.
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

// The tables of every page from the engine's table stream. A refused page ends a stream; with
// `restart` the stream is started again after it, so that each page is read or refused, else the
// refusal answers for the pages after it too.
int read_every_page_tables(const document::PDFDocument::Ptr& doc, const char* path, bool restart) {
    const auto boxes = doc->page_mediaboxes();
    if (!boxes) {
        std::printf("%s: refused: %s\n", path, boxes.error().message().c_str());
        return 0;
    }
    for (uint64_t from = 0; from < boxes->size();) {
        engine::ExtractOptions options;
        options.page_numbers.emplace();
        std::vector<layout::table::PageGeometry> frames;
        for (uint64_t p = from; p < boxes->size(); ++p) {
            options.page_numbers->push_back(p);
            layout::table::PageGeometry g;
            g.mediabox = (*boxes)[p];
            g.page_bbox = {g.mediabox[0], g.mediabox[1], g.mediabox[2], g.mediabox[3]};
            frames.push_back(g);
        }
        auto stream = extract::extract_tables_stream_from_doc_with_geometries(doc, options, {}, std::move(frames));
        if (!stream) {  // a call refused before any page (no readable page) is an answer too
            std::printf("%s: tables: refused: %s\n", path, stream.error().message().c_str());
            return 0;
        }
        const auto t0 = std::chrono::steady_clock::now();
        bool refused = false;
        while (auto item = stream->next()) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!*item) {  // the page after the last one delivered
                std::printf("%s: page %lu: refused: %s (%.2fs)\n", path, (unsigned long)from,
                            item->error().message().c_str(), s);
                refused = true;
                break;
            }
            std::printf("%s: page %lu: %zu tables (%.2fs)\n", path, (unsigned long)(*item)->first,
                        (*item)->second.size(), s);
            from = (*item)->first + 1;
        }
        if (refused) {
            if (!restart) return 0;
            ++from;
        } else if (from < boxes->size()) {
            std::printf("%s: failed: the stream ended before page %lu\n", path, (unsigned long)from);
            return 1;
        }
    }
    return 0;
}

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
    return read_every_page_tables(*doc, path, false);
}

// --tables: only the tables, each page read or refused.
int read_every_page_tables_only(const char* path) {
    auto doc = document::PDFDocument::new_from_mmap_with_cache_and_fallback(path, "", 1024, true);
    if (!doc) {
        std::printf("%s: refused: %s\n", path, doc.error().message().c_str());
        return 0;
    }
    return read_every_page_tables(*doc, path, true);
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
    unsigned long limit_mb = 4096, cpu_seconds = 120, seconds = 0, workers = 0;
    bool images = false;
    bool tables = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--images") {
            images = true;
        } else if (a == "--tables") {
            tables = true;
        } else if ((a == "--limit-mb" || a == "--cpu-seconds" || a == "--seconds" || a == "--workers") &&
                   i + 1 < argc) {
            const unsigned long v = std::strtoul(argv[++i], nullptr, 10);
            (a == "--limit-mb"      ? limit_mb
             : a == "--cpu-seconds" ? cpu_seconds
             : a == "--seconds"     ? seconds
                                    : workers) = v;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (seconds == 0) seconds = 5 * cpu_seconds;
    if (files.empty()) {
        std::fputs(
            "usage: fuzz_bounded [--limit-mb N] [--cpu-seconds N] [--seconds N] [--workers N] [--images | --tables] "
            "file...\n",
            stderr);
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
            // SIGXCPU at the bound ends the child (SIGKILL a second later, should it go on), with
            // no core file; SIGALRM ends it on the wall clock.
            const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds) + 1};
            const rlimit no_core{0, 0};
            if (setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(3);
            alarm(static_cast<unsigned>(seconds));
            const int rc = tables ? read_every_page_tables_only(path) : read_every_page(path, workers, outdir);
            std::fflush(stdout);
            _exit(rc);
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) < 0) {
            std::perror("wait4");
            return 2;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
        if (!outdir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(outdir, ec);
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::printf("%s: every page read or refused in %.2fs (%.2fs of processor time) under %lu MiB\n", path, s,
                        cpu, limit_mb);
        } else {
            ++failures;
            if (WIFSIGNALED(status)) {
                const int sig = WTERMSIG(status);
                const bool out_of_cpu = sig == SIGXCPU || (sig == SIGKILL && cpu >= static_cast<double>(cpu_seconds));
                std::printf("%s: FAILED: signal %d (%s) after %.2fs (%.2fs of processor time)\n", path, sig,
                            out_of_cpu       ? "out of processor time"
                            : sig == SIGALRM ? "out of time"
                                             : strsignal(sig),
                            s, cpu);
            } else {
                std::printf("%s: FAILED: exit status %d after %.2fs (%.2fs of processor time)\n", path,
                            WEXITSTATUS(status), s, cpu);
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
