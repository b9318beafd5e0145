// The per-page processor over a small recording device: extra rotation, the interpreter's errors,
// and the finishing operation.
#include "core/engine/processor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "support/pdf_builder.h"

using namespace kestune;
using namespace kestune::engine;

namespace {

struct PageDevice : interp::PDFDevice {
    utils::Matrix page_ctm{};
    int begun = 0;
    int ended = 0;
    void begin_page(uint32_t, const utils::Rect&, const utils::Matrix& ctm) {
        page_ctm = ctm;
        ++begun;
    }
    void end_page(uint32_t) { ++ended; }
};

// One page of 200 x 100 points with its own Rotate, and the content stream `contents`.
document::PDFDocument::Ptr one_page_doc(int64_t rotate, const std::string& contents = "4 0 R") {
    return kestune::testing::open_built_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate " + std::to_string(rotate) +
                " /Contents " + contents + " >>"},
        {4, "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream"},
    });
}

// The page matrix the device saw with this page rotation and extra rotation.
utils::Matrix page_matrix(int64_t rotate, int64_t extra) {
    auto doc = one_page_doc(rotate);
    EXPECT_TRUE(doc);
    auto page = doc->get_page_cached(0);
    EXPECT_TRUE(page);
    PageDevice device;
    interp::PDFResourceManager rsrcmgr(true);
    auto r = process_page(**page, device, rsrcmgr, extra, *doc, [](PageDevice& d) { return d.ended; });
    EXPECT_TRUE(r);
    EXPECT_EQ(device.begun, 1);
    return device.page_ctm;
}

}  // namespace

TEST(EngineProcessor, ExtraRotation) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t rotate, extra;
        int64_t same_as;  // the page rotation whose own matrix this must equal
    };
    const Case cases[] = {
        {0, 0, 0},      {0, 360, 0},     {0, 720, 0},     {0, -360, 0},   {90, 360, 90},
        {0, 90, 90},    {0, -270, 90},   {0, 450, 90},    {90, 90, 180},  {270, 180, 90},
        {90, -90, 0},   {180, -540, 0},  {0, kMin, 0 + 232}, {0, kMax, 7},
    };
    for (const auto& c : cases) {
        // The two extremes are not multiples of 90 (kMin % 360 == -128 -> 232, kMax % 360 == 7):
        // the page matrix treats such rotations as none, so they must give the unrotated matrix.
        const int64_t same = c.same_as % 90 == 0 ? c.same_as : 0;
        EXPECT_EQ(page_matrix(c.rotate, c.extra), page_matrix(same, 0)) << c.rotate << " + " << c.extra;
    }
    EXPECT_NE(page_matrix(0, 90), page_matrix(0, 0));
    EXPECT_NE(page_matrix(0, 90), page_matrix(0, 270));
}

TEST(EngineProcessor, InterpreterErrorIsTheResult) {
    auto doc = one_page_doc(0, "[4 0 R 99 0 R]");
    ASSERT_TRUE(doc);
    auto page = doc->get_page_cached(0);
    ASSERT_TRUE(page);
    PageDevice device;
    interp::PDFResourceManager rsrcmgr(false);
    bool finished = false;
    auto r = process_page(**page, device, rsrcmgr, 0, *doc, [&](PageDevice&) {
        finished = true;
        return 1;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::ObjectNotFound) << r.error().message();
    EXPECT_FALSE(finished);
    EXPECT_EQ(device.ended, 0);
}

TEST(EngineProcessor, FinishingOperation) {
    auto doc = one_page_doc(0);
    ASSERT_TRUE(doc);
    auto page = doc->get_page_cached(0);
    ASSERT_TRUE(page);
    interp::PDFResourceManager rsrcmgr(true);
    {
        PageDevice device;
        auto r = process_page(**page, device, rsrcmgr, 0, *doc, [](PageDevice& d) { return d.ended * 10; });
        static_assert(std::is_same_v<decltype(r), Result<int>>);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 10);
    }
    {
        PageDevice device;
        auto r = process_page(**page, device, rsrcmgr, 0, *doc,
                              [](PageDevice&) -> Result<int> { return fail(PdfError::decode_error("no result")); });
        static_assert(std::is_same_v<decltype(r), Result<int>>);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "decode error: no result");
    }
}
