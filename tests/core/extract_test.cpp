// The engine's entry points: whole-document text and the page stream.
#include "core/extract.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kestune;
using namespace kestune::layout;

namespace {

LTPage one_box_page(int32_t pageid, std::string_view text) {
    LTPage page(pageid, {0, 0, 612, 792}, 0.0);
    LTTextLineHorizontal line;
    line.component = {0, 0, 10, 10};
    line.add_element(LTChar::builder({0, 0, 10, 10}, text, SharedStr("F"), 10).build());
    line.add_element(LTAnno("\n"));
    LTTextBoxHorizontal box;
    box.add(std::move(line));
    page.add(TextBoxType(std::move(box)));
    return page;
}

}  // namespace

TEST(ExtractText, PageTextIsTheConverterOutputWithoutHeader) {
    EXPECT_EQ(extract::page_text(one_box_page(3, "x")), "x\n\n\f");
    EXPECT_EQ(extract::page_text(LTPage(1, {0, 0, 1, 1}, 0.0)), "\f");
}

TEST(ExtractText, JoinPageTexts) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, std::string>> pages;
        std::optional<std::string> text;  // none: the error below
        std::string error;
    };
    const Case cases[] = {
        {"no page", {}, "", ""},
        {"in the order given", {{0, "a\f"}, {4, "b\f"}, {9, "\f"}}, "a\fb\f\f", ""},
        {"multi-byte text", {{0, "\xC3\xA9\f"}}, "\xC3\xA9\f", ""},
        {"stray continuation byte", {{0, "ab"}, {1, "\x80z"}}, std::nullopt,
         "decode error: invalid utf-8 sequence of 1 bytes from index 2"},
        {"bad second byte", {{0, "\xE4\xB8z"}}, std::nullopt,
         "decode error: invalid utf-8 sequence of 2 bytes from index 0"},
        {"cut at the end", {{0, "ok\xE4\xB8"}}, std::nullopt,
         "decode error: incomplete utf-8 byte sequence from index 2"},
        {"invalid last byte", {{0, "ok\xFF"}}, std::nullopt,
         "decode error: invalid utf-8 sequence of 1 bytes from index 2"},
    };
    for (const auto& c : cases) {
        auto r = extract::join_page_texts(c.pages);
        if (c.text) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message();
            EXPECT_EQ(*r, *c.text) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name;
        }
    }
}
