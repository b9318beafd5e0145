// Test helper: a PDF built in memory from object bodies given by number, with a classic
// cross-reference table and a trailer naming object 1 as the catalog.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kestune::testing {

inline std::vector<uint8_t> build_pdf(const std::map<uint32_t, std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::map<uint32_t, size_t> offsets;
    for (const auto& [n, body] : objects) {
        offsets[n] = out.size();
        out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    uint32_t top = objects.empty() ? 1 : objects.rbegin()->first + 1;
    size_t xref_at = out.size();
    out += "xref\n0 " + std::to_string(top) + "\n0000000000 65535 f \n";
    for (uint32_t n = 1; n < top; ++n) {
        char line[32];
        auto it = offsets.find(n);
        std::snprintf(line, sizeof line, "%010zu 00000 %c \n", it == offsets.end() ? size_t{0} : it->second,
                      it == offsets.end() ? 'f' : 'n');
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(top) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) +
           "\n%%EOF\n";
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace kestune::testing
