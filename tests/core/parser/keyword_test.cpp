/*
 * Checks the keyword table in both directions, from a kind to its written form and name, and from
 * raw bytes back to the kind. The table is first shown to round-trip without duplicates, then
 * chosen positions are pinned to fixed numbers, and then all words of one or two bytes are
 * compared with a map built from the forms. A word outside the table becomes an Unknown keyword
 * that keeps its own bytes, and its equality and debug text rest on those bytes.
 */
#include "core/parser/keyword.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

using namespace kestune::parser;

TEST(Keyword, AllNamedKindsRoundTrip) {
    // Sets drop duplicates, so the final sizes of 160 prove that no two kinds share a spelling or
    // a name. A shared spelling would make the way back from bytes ambiguous.
    std::set<std::string_view> forms;
    std::set<std::string> names;
    for (size_t i = 0; i < kNamedKeywordCount; ++i) {
        auto kind = static_cast<KeywordKind>(i);
        std::string_view form = Keyword::form(kind);
        ASSERT_FALSE(form.empty()) << i;
        Keyword k = Keyword::from_bytes(form);
        EXPECT_EQ(k.kind(), kind) << form;
        EXPECT_EQ(k.as_bytes(), form);
        EXPECT_EQ(Keyword::named(kind), k);
        // A named keyword prints its kind name, while an unknown one prints its bytes, as the
        // later cases show.
        EXPECT_EQ(k.debug_text(), k.kind_name());
        forms.insert(form);
        names.insert(k.kind_name());
    }
    EXPECT_EQ(kNamedKeywordCount, 160u);
    EXPECT_EQ(forms.size(), 160u);
    EXPECT_EQ(names.size(), 160u);
}

TEST(Keyword, DeclarationOrderAndKindNames) {
    struct Case {
        size_t position;
        const char* form;
        const char* name;
    };
    // The positions are the enum's numeric values, so reordering or inserting a kind breaks these
    // rows even if the round trip still holds.
    const Case cases[] = {
        {0, "[", "ArrayStart"},      {3, ">>", "DictEnd"},          {10, "endobj", "EndObj"},
        {16, "startxref", "StartXref"}, {17, "Q", "Q"},             {18, "q", "Qq"},
        {20, "w", "Ww"},             {24, "d", "D"},                {27, "gs", "Gs"},
        {28, "m", "Mm"},             {39, "f*", "FStar"},           {43, "b*", "BbStar"},
        {44, "n", "N"},              {45, "W", "WClip"},            {46, "W*", "WStar"},
        {59, "T*", "TStar"},         {62, "'", "Quote"},            {63, "\"", "DoubleQuote"},
        {75, "k", "Kk"},             {76, "Do", "Do"},              {85, "sh", "Sh"},
        {86, "d0", "D0"},            {87, "d1", "D1"},              {89, "EX", "EX"},
        {90, "begincmap", "BeginCMap"}, {93, "begincodespacerange", "BeginCodeSpaceRange"},
        {106, "endnotdefrange", "EndNotDefRange"}, {107, "begin", "Begin"},
        {133, "string", "PsString"}, {145, "FontDirectory", "FontDirectory"},
        {159, "setglobal", "SetGlobal"},
    };
    for (const auto& c : cases) {
        auto kind = static_cast<KeywordKind>(c.position);
        EXPECT_EQ(Keyword::form(kind), c.form) << c.position;
        EXPECT_STREQ(Keyword::kind_name(kind), c.name) << c.position;
    }
    // Unknown comes directly after the named kinds, which occupy 0 to 159, so a loop up to
    // kNamedKeywordCount does not reach it.
    EXPECT_EQ(static_cast<size_t>(KeywordKind::Unknown), 160u);
    EXPECT_STREQ(Keyword::kind_name(KeywordKind::Unknown), "Unknown");
}

TEST(Keyword, WordsOutsideTheTableAreUnknown) {
    // Many of these are near misses: altered case (EndObj, NULL), a form cut short (nul), a form
    // with one byte too many (begincodespacerangeX), and single brackets that are half of << or
    // >>.
    const char* words[] = {"EndObj", "d2", "fontdirectory", "T", "Tjx", "begincodespacerangeX",
                           "beginbfchars", "nul", "NULL", "<", ">", ")", "**", "\xff"};
    for (const char* w : words) {
        Keyword k = Keyword::from_bytes(std::string_view(w));
        EXPECT_TRUE(k.is_unknown()) << w;
        EXPECT_EQ(k.as_bytes(), w);
        // lookup reports a miss as an empty optional, whereas from_bytes turns the same miss into
        // an Unknown keyword.
        EXPECT_FALSE(Keyword::lookup(kestune::as_bytes(std::string_view(w))).has_value()) << w;
    }
    Keyword empty = Keyword::from_bytes(std::string_view());
    EXPECT_TRUE(empty.is_unknown());
    EXPECT_TRUE(empty.as_bytes().empty());
    EXPECT_EQ(empty.debug_text(), "Unknown([])");
    EXPECT_EQ(Keyword(), empty);
}

// Every word of one or two bytes (any byte values) finds exactly the kind whose form it is.
TEST(Keyword, ShortWordsMatchTheirFormsExactly) {
    // This map is the reference answer, built from the forms alone, so it does not depend on how
    // lookup finds its match.
    std::map<std::string, KeywordKind> by_form;
    for (size_t i = 0; i < kNamedKeywordCount; ++i) {
        auto kind = static_cast<KeywordKind>(i);
        by_form.emplace(std::string(Keyword::form(kind)), kind);
    }
    const auto check = [&](const std::string& w) {
        const auto it = by_form.find(w);
        const std::optional<KeywordKind> got = Keyword::lookup(kestune::as_bytes(std::string_view(w)));
        if (it == by_form.end()) {
            EXPECT_FALSE(got.has_value()) << w;
        } else {
            EXPECT_EQ(got, it->second) << w;
        }
    };
    // Covers 256 one-byte and 65,536 two-byte words. The strings carry their length, so words
    // containing a zero byte are tested in full and not cut short.
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) check(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
}

TEST(Keyword, EqualityCopyAndDebugText) {
    Keyword ab = Keyword::from_bytes(std::string_view("ab"));
    EXPECT_EQ(ab.debug_text(), "Unknown([97, 98])");
    Keyword copy = ab;
    EXPECT_EQ(copy, ab);
    EXPECT_EQ(copy.as_bytes(), "ab");
    // Two unknown keywords are equal only when their bytes are, although both have the same kind.
    EXPECT_NE(ab, Keyword::from_bytes(std::string_view("ac")));
    EXPECT_NE(Keyword::named(KeywordKind::R), Keyword::from_bytes(std::string_view("r")));
    // Bytes print as unsigned values, so 0x80 must show as 128 even on platforms where char is
    // signed.
    EXPECT_EQ(Keyword::from_bytes(std::string_view("\x80\xff")).debug_text(), "Unknown([128, 255])");
    EXPECT_EQ(Keyword::from_bytes(std::string_view("endobj")).debug_text(), "EndObj");
}
