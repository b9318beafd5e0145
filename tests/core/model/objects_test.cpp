/*
 * Pins down the object model's access rules: which kinds an accessor accepts, how its type errors
 * read, when a number counts as whole, and what a clone shares with its source. A cloned array is
 * independent down to its nested arrays, whereas a cloned stream shares the raw buffer until one
 * side replaces its bytes. The dictionary case runs at two sizes so that lookup is tested with and
 * without the hash index.
 */
#include "core/model/objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

using namespace kestune;

TEST(PDFObject, AccessorsAcceptOnlyTheirKinds) {
    EXPECT_EQ(*PDFObject(int64_t{3}).as_num(), 3.0);
    // 2^53 + 1 has no exact double. It lies halfway between 2^53 and 2^53 + 2, and rounding to
    // even gives 2^53, so as_num can lose precision on large integers without an error.
    EXPECT_EQ(*PDFObject(int64_t{(1LL << 53) + 1}).as_num(), 9007199254740992.0);
    // A real is refused even when it is whole; whole_number_if, tested below, is the call that
    // accepts 3.0 as 3.
    EXPECT_EQ(PDFObject(3.0).as_int().error().message(), "type error: expected int, got real");
    EXPECT_EQ(PDFObject(true).as_num().error().message(), "type error: expected number, got bool");
    EXPECT_EQ(PDFObject(PDFStream{}).as_dict().error().message(), "type error: expected dict, got stream");
    EXPECT_EQ(PDFObject(PDFObjRef{1, 0}).as_stream().error().message(), "type error: expected stream, got ref");
    EXPECT_EQ(*PDFObject::name("Type").as_name(), "Type");
    EXPECT_EQ(*PDFObject::string("ab").as_string(), "ab");
    EXPECT_EQ(PDFObject().type_name(), std::string("null"));
    EXPECT_EQ((*PDFObject(PDFObjRef{7, 1}).as_ref()), (PDFObjRef{7, 1}));
}

TEST(PDFObject, WholeNumbersAsWritten) {
    constexpr auto kNone = std::optional<int64_t>();
    // The accepted range is half open: -2^63 is exactly INT64_MIN and fits, while 2^63 is one more
    // than INT64_MAX. Converting an out-of-range double, a NaN or an infinity to int64_t is
    // undefined behaviour, so the check has to come before the cast.
    const struct {
        PDFObject value;
        std::optional<int64_t> whole;
    } cases[] = {
        {PDFObject(int64_t{9}), 9},
        {PDFObject(int64_t{-3}), -3},
        {PDFObject(9.0), 9},
        {PDFObject(-155.0), -155},
        {PDFObject(0.0), 0},
        {PDFObject(-9223372036854775808.0), INT64_MIN},
        {PDFObject(9.5), kNone},
        {PDFObject(-0.25), kNone},
        {PDFObject(9223372036854775808.0), kNone},  // 2^63 does not fit
        {PDFObject(1e300), kNone},
        {PDFObject(std::numeric_limits<double>::quiet_NaN()), kNone},
        {PDFObject(std::numeric_limits<double>::infinity()), kNone},
        {PDFObject::name("9"), kNone},
        {PDFObject::string("9"), kNone},
        {PDFObject(), kNone},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.whole_number_if(), c.whole) << c.value.type_name();
}

TEST(PDFObject, KindNamesInOrder) {
    const char* names[] = {"null", "bool", "int", "real", "name", "string", "array", "dict", "stream", "ref"};
    // The enum's numeric values index this list, so a kind inserted in the middle would shift the
    // later names.
    for (int k = 0; k < 10; ++k) EXPECT_STREQ(PDFObject::kind_name(static_cast<PDFObject::Kind>(k)), names[k]);
}

TEST(PDFDict, ReplacesDuplicatesAndKeepsInsertionOrder) {
    for (int n : {4, 100}) {  // below and above the hash-index threshold
        PDFDict d;
        for (int i = 0; i < n; ++i) d.set(Name("K" + std::to_string(i)), PDFObject(i));
        d.set(Name("K1"), PDFObject(-1));
        EXPECT_EQ(d.size(), static_cast<size_t>(n));
        EXPECT_EQ(*d.get("K1")->as_int(), -1);
        // Setting an existing key replaces the value in its old slot, so K1 stays second and the
        // size stays n.
        EXPECT_EQ(d.entries()[1].first, "K1");
        EXPECT_EQ(d.get("missing"), nullptr);
        EXPECT_TRUE(d.erase("K0"));
        EXPECT_EQ(d.get("K0"), nullptr);
        // After the first entry is erased, the last key, K3 or K99, must still be found; an index
        // left with stale positions would fail here.
        EXPECT_EQ(*d.get(std::string("K") + std::to_string(n - 1))->as_int(), n - 1);
    }
}

TEST(PDFStream, GetAnyPrefersTheFirstKeyPresent) {
    PDFDict d;
    d.set("W", PDFObject(5));
    PDFStream s(d, std::vector<uint8_t>{1, 2});
    EXPECT_EQ(*s.get_any({"Width", "W"})->as_int(), 5);
    s.attrs.set("Width", PDFObject(6));
    // The order of the requested keys decides, not the order of insertion: Width was added after W
    // but is asked for first.
    EXPECT_EQ(*s.get_any({"Width", "W"})->as_int(), 6);
    EXPECT_EQ(s.get_any({"Height", "H"}), nullptr);
}

TEST(PDFStream, CopySharesRawBytesAndDecryptingTheCopyLeavesTheOriginal) {
    PDFObject a(PDFStream(PDFDict{}, std::vector<uint8_t>{1, 2, 3}));
    PDFObject b = a.clone();
    EXPECT_EQ(a.stream_if()->rawdata.data(), b.stream_if()->rawdata.data());
    b.stream_if()->data = std::vector<uint8_t>{9};
    // New raw bytes make earlier decoded data stale, so the call discards the value set just above
    // and marks this stream alone as decrypted.
    b.stream_if()->set_rawdata_decrypted({7, 7});
    EXPECT_TRUE(b.stream_if()->rawdata_decrypted);
    EXPECT_FALSE(b.stream_if()->data.has_value());
    EXPECT_FALSE(a.stream_if()->rawdata_decrypted);
    EXPECT_EQ(a.stream_if()->rawdata.size(), 3u);
    EXPECT_EQ(a.stream_if()->rawdata[0], 1);
}

TEST(PDFObject, CloneIsDeep) {
    PDFArray arr{PDFObject(1), PDFObject(PDFArray{PDFObject(2)})};
    PDFObject a(arr);
    PDFObject b = a.clone();
    (*b.array_if())[1].array_if()->push_back(PDFObject(3));
    // The push went to the clone's inner array, which now holds 2 and 3.
    EXPECT_EQ(a.array_if()->at(1).array_if()->size(), 1u);
}

TEST(PdfBytes, SliceClampsAndShares) {
    auto b = PdfBytes::from_vector({1, 2, 3, 4});
    // The count is cut to what remains: 4 bytes minus a start of 2 leaves 2. A start past the end,
    // as in the slice at 10, gives an empty result and no error.
    auto s = b.slice(2, 100);
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], 3);
    EXPECT_EQ(b.slice(10, 1).size(), 0u);
    EXPECT_EQ(s.owner(), b.owner());
}
