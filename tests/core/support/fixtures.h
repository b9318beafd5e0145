// Test helper: reading fixture files of tests/fixtures and opening them as documents.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/document/document.h"

namespace kestune::testing {

inline std::string fixture_path(const std::string& dir, const std::string& name) {
    return std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/" + dir + "/" + name;
}

inline std::vector<uint8_t> read_fixture(const std::string& dir, const std::string& name) {
    std::ifstream f(fixture_path(dir, name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The document in `bytes`, or null (with a test failure) when it does not open.
inline document::PDFDocument::Ptr must_open_bytes(const std::vector<uint8_t>& bytes, const std::string& what) {
    auto r = document::PDFDocument::open(ByteView(bytes));
    EXPECT_TRUE(r) << what << ": " << (r ? "" : r.error().message());
    return r ? *r : nullptr;
}

}  // namespace kestune::testing
