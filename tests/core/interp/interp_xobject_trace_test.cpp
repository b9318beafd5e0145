// The KESTUNE_DEBUG_XOBJ trace: the switch is read once, so this binary turns it on before any
// test runs, and checks the lines a page of forms writes to standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/document/document.h"
#include "core/interp/interpreter.h"
#include "support/fixtures.h"
#include "support/recording_device.h"

using namespace kestune;
using namespace kestune::interp;

namespace {

// Before main, so before the first trace point reads the switch.
const bool kTraceOn = [] {
    ::setenv("KESTUNE_DEBUG_XOBJ", "1", 1);
    // The stored value just gives the initializer a result; the environment change is what the
    // later tests depend on.
    return true;
}();

}  // namespace

// Only the exact string "1" turns the trace on. Surrounding spaces, other numbers and words all
// leave it off.
TEST(XObjectTrace, SwitchValue) {
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case& c : std::vector<Case>{
             {"1", true}, {"true", false}, {"2", false}, {"1 ", false}, {" 1", false}, {"", false}, {"0", false},
         }) {
        EXPECT_EQ(xobj_trace_value_enables(c.value), c.on) << '"' << c.value << '"';
    }
    // A null pointer is what getenv gives for an unset variable, so it has to count as off.
    EXPECT_FALSE(xobj_trace_value_enables(nullptr));
}

TEST(XObjectTrace, ReadOnce) {
    ASSERT_TRUE(kTraceOn);
    // This call must come before the variable changes to "0". If this test runs alone, it is the
    // one that fixes the remembered answer.
    EXPECT_TRUE(xobj_trace_enabled());
    ::setenv("KESTUNE_DEBUG_XOBJ", "0", 1);
    EXPECT_TRUE(xobj_trace_enabled());
    ::setenv("KESTUNE_DEBUG_XOBJ", "1", 1);
}

TEST(XObjectTrace, LinesOfAPage) {
    auto bytes = kestune::testing::read_fixture("xobjects", "forms.pdf");
    auto doc = kestune::testing::must_open_bytes(bytes, "forms.pdf");
    ASSERT_TRUE(doc);
    auto page = doc->get_page_cached(0);
    ASSERT_TRUE(page);
    kestune::testing::Harness h;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(h.interp.process_page(**page, doc.get()));
    const std::string got = ::testing::internal::GetCapturedStderr();
    // A form that runs gives three lines: the name, the name as a form, and its data length. Im0
    // and Missing stop after the first line, Box3 and BoxRef after the second, and Bad ends with a
    // decode failure instead of a length. Self runs once, meets itself inside its own content and
    // is skipped. The whole capture is compared, so any extra output to standard error while the
    // page runs also fails the test.
    EXPECT_EQ(got,
              "Do XObject: Fm0\n"
              "Do Form XObject: Fm0\n"
              "Do Form XObject: Fm0 data len 57\n"
              "Do XObject: Fm1\n"
              "Do Form XObject: Fm1\n"
              "Do Form XObject: Fm1 data len 43\n"
              "Do XObject: Fm2\n"
              "Do Form XObject: Fm2\n"
              "Do Form XObject: Fm2 data len 29\n"
              "Do XObject: Im0\n"
              "Do XObject: Im0\n"
              "Do XObject: ImNoH\n"
              "Do XObject: Self\n"
              "Do Form XObject: Self\n"
              "Do Form XObject: Self data len 22\n"
              "Do XObject: Self\n"
              "Skip recursive Form XObject: Self\n"
              "Do XObject: Box3\n"
              "Do Form XObject: Box3\n"
              "Do XObject: BoxRef\n"
              "Do Form XObject: BoxRef\n"
              "Do XObject: Bad\n"
              "Do Form XObject: Bad\n"
              "Do Form XObject: Bad decode failed\n"
              "Do XObject: NoBox\n"
              "Do XObject: Odd\n"
              "Do XObject: Missing\n");
}

// A form met again under the name of another form: the skip line names it as it was met.
TEST(XObjectTrace, CycleUnderOneName) {
    auto bytes = kestune::testing::read_fixture("xobjects", "same_names.pdf");
    auto doc = kestune::testing::must_open_bytes(bytes, "same_names.pdf");
    ASSERT_TRUE(doc);
    // Pages are indexed from 0, so this is the second page of the fixture.
    auto page = doc->get_page_cached(1);
    ASSERT_TRUE(page);
    kestune::testing::Harness h;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(h.interp.process_page(**page, doc.get()));
    const std::string got = ::testing::internal::GetCapturedStderr();
    // The lengths 43 and 44 show two different forms, both called Fx. The second still runs, so a
    // matching name alone does not count as recursion; the third call is the one that is skipped.
    EXPECT_EQ(got,
              "Do XObject: Fx\n"
              "Do Form XObject: Fx\n"
              "Do Form XObject: Fx data len 43\n"
              "Do XObject: Fx\n"
              "Do Form XObject: Fx\n"
              "Do Form XObject: Fx data len 44\n"
              "Do XObject: Fx\n"
              "Skip recursive Form XObject: Fx\n");
}
