// Object streams: members read through the index of all object streams, a stream past the decoder
// limit or with an unusable header remembered as failed (not decoded again per lookup, nor by
// every thread at once), and streams whose decoding needs their own members.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/document/document.h"
#include "support/pdf_builder.h"

using namespace kestune;
using document::PDFDocument;

namespace {

std::string stream_object(const std::string& data, const std::string& dict) {
    return "<< /Length " + std::to_string(data.size()) + " " + dict + " >>\nstream\n" + data + "\nendstream";
}

// An object stream of `members` (number -> body), with its header; `dict` adds entries.
std::string objstm(const std::map<uint32_t, std::string>& members, const std::string& dict, bool give_n = true) {
    std::string header, body;
    for (const auto& [n, text] : members) {
        header += std::to_string(n) + " " + std::to_string(body.size()) + " ";
        body += text + " ";
    }
    std::string d = "/Type /ObjStm /First " + std::to_string(header.size()) + " " + dict;
    if (give_n) d += " /N " + std::to_string(members.size());
    return stream_object(header + body, d);
}

PDFDocument::Ptr open_objects(const std::map<uint32_t, std::string>& objs) {
    static std::vector<std::vector<uint8_t>> keep;  // the documents borrow their bytes
    keep.push_back(kestune::testing::build_pdf(objs));
    auto doc = PDFDocument::open(ByteView(keep.back()));
    return doc ? *doc : nullptr;
}

std::vector<uint8_t> read_crasher(const std::string& name) {
    std::ifstream f(std::string(KESTUNE_SOURCE_DIR) + "/tests/fuzz/corpus/crashers/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

const std::string kLimitText = "decode error: decoded data exceed the limit of 536870912 bytes";

}  // namespace

TEST(ObjectStreams, MembersThroughTheIndexAndRememberedHeaderFailures) {
    auto doc = open_objects({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
        {5, objstm({{10, "<< /A 1 >>"}, {11, "[1 2 3]"}}, "")},
        {6, objstm({{20, "(lost)"}}, "", /*give_n=*/false)},
    });
    ASSERT_TRUE(doc);
    auto a = doc->getobj(10);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_TRUE(a->is_dict());
    auto b = doc->getobj(11);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->array_if()->size(), 3u);
    EXPECT_EQ(doc->objstm_failure_count(), 0u);

    // No /N: the stream decodes, its header is unusable; that is kept.
    EXPECT_EQ(doc->parse_object_from_stream(6, 0).error().message(), "PDF syntax error: missing N in ObjStm");
    EXPECT_EQ(doc->objstm_failure_count(), 1u);
    EXPECT_EQ(doc->parse_object_from_stream(6, 0).error().message(), "PDF syntax error: missing N in ObjStm");
    EXPECT_EQ(doc->objstm_failure_count(), 1u);
    // A stream that cannot be decoded at all costs nothing to try again: not kept.
}

TEST(ObjectStreams, ALargeStreamIsKeptAsItsMembers) {
    // The same members, once in a small stream and once followed by 17 MiB of spaces (too large to
    // keep decoded: its members are parsed once and kept instead). Every index answers the same,
    // errors included: an offset past the data, and two members at one offset.
    const std::string header = "10 0 11 10 12 99999999999 13 0 ";
    const std::string body = "<< /A 1 >> [1 2 (x)]";
    auto make = [&](size_t padding) {
        std::string data = header + body + std::string(padding, ' ');
        std::string packed(compressBound(data.size()), '\0');
        uLongf n = packed.size();
        compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size());
        packed.resize(n);
        return open_objects({
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
            {5, stream_object(packed, "/Type /ObjStm /N 4 /First " + std::to_string(header.size()) +
                                          " /Filter /FlateDecode")},
        });
    };
    auto small = make(0);
    auto large = make(size_t{17} << 20);
    ASSERT_TRUE(small && large);
    auto text = [](const Result<PDFObject>& r) {
        if (!r) {
            // The length of the data, which differs between the two, is left out.
            const std::string m = r.error().message();
            return "error: " + m.substr(0, m.find(" exceeds data length"));
        }
        std::string s = r->type_name();
        if (const PDFArray* a = r->array_if()) s += " of " + std::to_string(a->size());
        if (const PDFDict* d = r->dict_if()) s += " of " + std::to_string(d->size());
        return s;
    };
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < 5; ++i) {
            const std::string want = text(small->parse_object_from_stream(5, i));
            EXPECT_EQ(text(large->parse_object_from_stream(5, i)), want) << i;
        }
    }
    EXPECT_EQ(text(large->parse_object_from_stream(5, 0)), "dict of 1");
    EXPECT_EQ(text(large->parse_object_from_stream(5, 1)), "array of 3");
    EXPECT_EQ(text(large->parse_object_from_stream(5, 2)), "error: PDF syntax error: ObjStm object offset 100000000030");
    EXPECT_EQ(text(large->parse_object_from_stream(5, 3)), "dict of 1");
    EXPECT_EQ(text(large->parse_object_from_stream(5, 4)), "error: PDF syntax error: index 4 >= N 4");
    // A member handed out is the caller's own copy.
    auto a = large->parse_object_from_stream(5, 1);
    ASSERT_TRUE(a);
    a->array_if()->clear();
    EXPECT_EQ(text(large->parse_object_from_stream(5, 1)), "array of 3");
    EXPECT_EQ(large->objstm_failure_count(), 0u);
}

TEST(ObjectStreams, AStreamPastTheDecoderLimitIsDecodedOnce) {
    // Its object stream inflates past the decoder limit; its 64 pages are members of it.
    const std::vector<uint8_t> bytes = read_crasher("hang-objstm-over-limit-redecoded.pdf");
    ASSERT_FALSE(bytes.empty());
    auto doc = PDFDocument::open(ByteView(bytes));
    ASSERT_TRUE(doc) << doc.error().message();
    // Opening already looked for the page tree, in vain.
    EXPECT_EQ((*doc)->page_index().len(), 0u);
    EXPECT_EQ((*doc)->objstm_failure_count(), 1u);
    for (uint32_t objid = 10; objid < 74; ++objid) {
        auto r = (*doc)->parse_object_from_stream(3, objid - 10);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), kLimitText);
        EXPECT_TRUE(r.error().is_over_limit());
    }
    EXPECT_EQ((*doc)->objstm_failure_count(), 1u);
}

TEST(ObjectStreams, ThreadsWaitForOneDecodingOfAStream) {
    const std::vector<uint8_t> bytes = read_crasher("hang-objstm-over-limit-redecoded.pdf");
    // A fresh document whose stream nobody has decoded yet: every thread asks at once.
    // (No fallback scan: with it, opening already looks for the page tree in the stream.)
    auto fresh = PDFDocument::new_with_cache_and_fallback(ByteView(bytes), "", 1024, false);
    ASSERT_TRUE(fresh);
    ASSERT_EQ((*fresh)->objstm_failure_count(), 0u);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            auto r = (*fresh)->parse_object_from_stream(3, static_cast<size_t>(t));
            if (!r && r.error().message() == kLimitText) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 8);
    EXPECT_EQ((*fresh)->objstm_failure_count(), 1u);
}

TEST(ObjectStreams, AStreamWhoseFilterIsItsOwnMemberEnds) {
    // /Filter refers to object 12, which lives in the stream itself; so do its Length and N.
    std::string compressed(256, '\0');
    uLongf n = compressed.size();
    const std::string body = "12 0 13 17 /FlateDecode 3 ";
    compress(reinterpret_cast<Bytef*>(compressed.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size());
    compressed.resize(n);
    auto doc = open_objects({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
        {5, stream_object(compressed, "/Type /ObjStm /First 10 /N 13 0 R /Filter 12 0 R")},
    });
    ASSERT_TRUE(doc);
    // Whatever the answer, it comes: no thread waits for itself.
    (void)doc->getobj(12);
    (void)doc->getobj(13);
    (void)doc->find_obj_in_objstms(12);
    SUCCEED();
}
