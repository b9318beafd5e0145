// Reading a whole file into memory: regular files around the sizes where the buffer is sized or
// grows, a file whose reported size is 0, a pipe fed in small pieces, and the names that fail.
#include "core/document/document.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/rng.h"
#include "support/temp_dir.h"

using namespace kestune;
using namespace kestune::document;

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
    kestune::testing::Rng rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng.below(256));
    return out;
}

std::vector<uint8_t> bytes_of(const PdfBytes& b) { return {b.data(), b.data() + b.size()}; }

}  // namespace

TEST(ReadFile, RegularFilesWhole) {
    kestune::testing::TempDir dir;
    // Empty, tiny, around the first buffer of a file of no told size, and past the largest read.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, (size_t{1} << 24) + 3}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> data = random_bytes(size, size);
        const std::string path = (dir.path / "f.bin").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        auto r = read_file(path);
        ASSERT_TRUE(r) << r.error().error.message();
        EXPECT_EQ(bytes_of(*r), data);
    }
}

TEST(ReadFile, AFileThatReportsNoSizeIsReadToItsEnd) {
    // A file of /proc reports size 0 and holds data all the same.
    std::ifstream f("/proc/self/mountinfo", std::ios::binary);
    if (!f) GTEST_SKIP() << "no /proc";
    const std::vector<uint8_t> expected(std::istreambuf_iterator<char>(f), {});
    ASSERT_FALSE(expected.empty());
    auto r = read_file("/proc/self/mountinfo");
    ASSERT_TRUE(r) << r.error().error.message();
    EXPECT_EQ(bytes_of(*r), expected);
}

TEST(ReadFile, APipeFedInSmallPieces) {
    // More than several doublings of the first buffer, written 1000 bytes at a time.
    const std::vector<uint8_t> data = random_bytes((size_t{1} << 20) * 3 + 7, 7);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (size_t at = 0; at < data.size();) {
            const ssize_t n = ::write(fds[1], data.data() + at, std::min<size_t>(1000, data.size() - at));
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    size_t stops_asked = 0;
    auto r = read_file("/dev/fd/" + std::to_string(fds[0]), [&] {
        ++stops_asked;
        return false;
    });
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(r) << r.error().error.message();
    EXPECT_EQ(bytes_of(*r), data);
    EXPECT_GT(stops_asked, 0u);
}

TEST(ReadFile, NamesThatFail) {
    kestune::testing::TempDir dir;
    struct Case {
        std::string path;
        MapStage stage;
        int err;
    };
    for (const Case& c : {Case{(dir.path / "missing.pdf").string(), MapStage::Open, ENOENT},
                          Case{dir.str(), MapStage::Map, EISDIR}}) {
        SCOPED_TRACE(c.path);
        auto r = read_file(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().stage, c.stage);
        EXPECT_EQ(r.error().error.kind(), ErrorKind::Io);
        EXPECT_EQ(r.error().error.message(), "io error: " + std::error_code(c.err, std::generic_category()).message());
    }
}
