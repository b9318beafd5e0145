// kestune_text: writes the text of a PDF to standard output, as whole-document text extraction
// gives it (each page ending with a form feed). Used by bench/run.py to time the engine against
// other tools.
//
//   kestune_text [-j N] [-p PASSWORD] [-t] file.pdf
//
// -j N runs on N processors (the process is bound to N of those it may use, so the engine starts
// N workers); without it every available processor is used. -t writes the time spent opening the
// document, indexing its pages and extracting the text to standard error.
#include <sched.h>

#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/document/document.h"
#include "core/engine/options.h"
#include "core/extract.h"
#include "driver.h"

using namespace kestune;

namespace {

int usage() {
    std::fputs("usage: kestune_text [-j N] [-p PASSWORD] [-t] file.pdf\n", stderr);
    return 2;
}

// Keeps the first `n` processors of the current affinity mask.
bool bind_to_processors(unsigned n) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return taken > 0 && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned jobs = 0;
    std::string password;
    const char* path = nullptr;
    bool timings = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "-j" || arg == "-p") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "-p") {
                password = value;
                continue;
            }
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), jobs);
            if (ec != std::errc() || end != value.data() + value.size() || jobs == 0) return usage();
        } else if (arg == "-t") {
            timings = true;
        } else if (!path && !arg.starts_with("-")) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();
    if (jobs > 0 && !bind_to_processors(jobs)) {
        std::fprintf(stderr, "kestune_text: cannot bind to %u processors: %s\n", jobs, std::strerror(errno));
        return 1;
    }

    const auto t0 = std::chrono::steady_clock::now();
    auto doc = bench::open_document(path, password);
    if (!doc) {
        std::fprintf(stderr, "kestune_text: %s: %s\n", path, doc.error().message().c_str());
        return 1;
    }
    const double t_open = bench::seconds_since(t0);
    const size_t pages = (*doc)->page_index().len();
    const double t_index = bench::seconds_since(t0);
    engine::ExtractOptions options;
    options.password = std::move(password);
    auto text = extract::extract_text_with_document(*doc, std::move(options));
    if (!text) {
        std::fprintf(stderr, "kestune_text: %s: %s\n", path, text.error().message().c_str());
        return 1;
    }
    if (timings) {
        std::fprintf(stderr, "open %.6fs, page index %.6fs (%zu pages), text %.6fs\n", t_open, t_index - t_open, pages,
                     bench::seconds_since(t0) - t_index);
    }
    if (std::fwrite(text->data(), 1, text->size(), stdout) != text->size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kestune_text: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
