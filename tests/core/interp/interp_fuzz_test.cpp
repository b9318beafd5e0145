// Deterministic random and mutated content through the page interpreter over a device that does
// nothing, and over the recording device: every run must end, within a bounded time, without
// crashing or reading outside its input, whatever the operators and operands.
#include "core/interp/interpreter.h"
#include "support/recording_device.h"
#include "support/rng.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::interp;

namespace {

// Overrides no callback, so a run over it exercises the interpreter with the base device's
// behaviour. Its final state is the reference that the recording run is compared with.
struct NullDevice : PDFDevice {};

// Content operators with plausible and implausible operands.
const char* const kPieces[] = {
    "q", "Q", "cm", "w", "J", "j", "M", "d", "ri", "i", "gs", "m", "l", "c", "v", "y", "h", "re", "S", "s", "f",
    "F", "f*", "B", "B*", "b", "b*", "n", "W", "W*", "BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts", "Td",
    "TD", "Tm", "T*", "Tj", "TJ", "'", "\"", "CS", "cs", "SC", "SCN", "sc", "scn", "G", "g", "RG", "rg", "K",
    "k", "Do", "BMC", "BDC", "EMC", "MP", "DP", "sh", "d0", "d1", "BX", "EX", "obj", "R", "foo", "0", "1", "-1",
    "2.5", "-.5", "99999999999999999999", "4294967297", "/F1", "/P", "/Pattern", "(x)", "()", "<41>", "[",
    "]", "[(a) -250 (b)]", "[1 2]", "[]", "<<", ">>", "<</MCID 3>>", "true", "null", "BI /W 1 /H 1 ID x EI",
    "BI /W", "ID", "EI", "{", "}", "%c\n", "\n", " ",
};

using kestune::testing::Rng;

// Joins 0 to 199 pieces drawn with replacement, so operators often meet missing, surplus or
// wrongly typed operands. The space after each piece keeps neighbours from fusing into one token.
// Zero pieces give an empty string, which split() turns into no streams.
std::string random_content(Rng& r) {
    std::string s;
    const size_t n = r.below(200);
    for (size_t i = 0; i < n; ++i) {
        s += kPieces[r.below(std::size(kPieces))];
        s += ' ';
    }
    return s;
}

// Applies up to 8 edits to its own copy of the text. Erasing can empty the string, and the loop
// then ends early because there is no position left to draw.
std::string mutate(std::string s, Rng& r) {
    const size_t edits = 1 + r.below(8);
    for (size_t e = 0; e < edits && !s.empty(); ++e) {
        const size_t at = r.below(s.size());
        switch (r.below(3)) {
            case 0: s[at] = static_cast<char>(r.below(256)); break;
            // The count may reach past the end; erase stops at the end of the string.
            case 1: s.erase(at, 1 + r.below(4)); break;
            // No space is added, so a piece can land inside a token: "q" put into "RG" gives
            // "RqG".
            default: s.insert(at, kPieces[r.below(std::size(kPieces))]); break;
        }
    }
    return s;
}

// Cuts at arbitrary bytes, so a token, string or inline image may straddle two streams. Each
// length is at least 1, which guarantees progress, and is capped at what remains: with 10 bytes,
// pos 7 and a draw of 5, min(3, 6) takes the last 3.
std::vector<PdfBytes> split(const std::string& s, Rng& r) {
    std::vector<PdfBytes> out;
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t len = std::min(s.size() - pos, 1 + r.below(s.size()));
        out.push_back(PdfBytes::copy_of(as_bytes(std::string_view(s).substr(pos, len))));
        pos += len;
    }
    return out;
}

}  // namespace

TEST(InterpreterFuzz, RandomAndMutatedContent) {
    const std::string seeds[] = {
        "q 1 0 0 1 10 20 cm 0 0 100 50 re f Q BT /F1 12 Tf 14 TL (a) Tj [(b) -250 (c)] TJ T* (d) ' 1 2 (e) \" ET",
        "/Span <</MCID 3>> BDC 0.5 g 1 0 0 RG 0 0 m 1 1 2 2 3 3 c 4 4 5 5 v 6 6 7 7 y h b* EMC",
        "BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI /Im0 Do [3 1] 0 d 2 J 1 j /P0 gs",
    };
    // CPU time of this thread, so waiting on a busy machine does not use it up. It is checked only
    // between runs and cannot interrupt one.
    const double deadline = kestune::testing::thread_cpu_seconds() + 20;
    // The fixed seed repeats the same inputs in the same order; the deadline can only change how
    // many are tried.
    Rng r(0x1f2e3d4c);
    size_t runs = 0;
    for (; runs < 3000 && kestune::testing::thread_cpu_seconds() < deadline; ++runs) {
        std::string content = runs % 2 ? random_content(r) : mutate(seeds[r.below(std::size(seeds))], r);
        const auto streams = split(content, r);

        NullDevice null_dev;
        PDFResourceManager rsrc;
        PDFPageInterpreter<NullDevice> quiet(rsrc, null_dev);
        quiet.execute(streams);

        kestune::testing::Harness h;
        h.interp.execute(streams);
        // The path is emptied by every painting operator; what remains was built after the last.
        for (const auto& seg : h.interp.curpath) EXPECT_LE(seg.coord_count(), 6u);
        // Both interpreters ran the same streams from a fresh state, so the matrix and the depth
        // of saved states must not depend on the device.
        EXPECT_EQ(h.interp.ctm, quiet.ctm) << content;
        EXPECT_EQ(h.interp.gstack.size(), quiet.gstack.size()) << content;
    }
    // Fails if the deadline cut the loop so short that little was tested.
    EXPECT_GT(runs, 100u);
}

TEST(InterpreterFuzz, LargeContentRunsInBoundedTime) {
    // Many operators, deep q nesting and long paths: linear work.
    std::string content;
    // Each round saves a state, shifts the matrix by (1, 1) and adds two path segments: 20,000
    // nested states and 40,000 segments, with nothing painted yet.
    for (int i = 0; i < 20000; ++i) content += "q 1 0 0 1 1 1 cm 0 0 m 1 1 l ";
    for (int i = 0; i < 20000; ++i) content += "Q ";
    // The single painting operator takes the whole accumulated path; without it curpath would not
    // be empty below.
    content += "S";
    kestune::testing::Harness h;
    const double seconds =
        kestune::testing::cpu_seconds([&] { h.interp.execute({PdfBytes::copy_of(as_bytes(content))}); });
    EXPECT_LT(seconds, 10.0);
    // The Q operators match the q operators one for one, so the stack empties and the matrix
    // returns to its start.
    EXPECT_TRUE(h.interp.gstack.empty());
    EXPECT_TRUE(h.interp.curpath.empty());
    EXPECT_EQ(h.interp.ctm, utils::kIdentityMatrix);
}
