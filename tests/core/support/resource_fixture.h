// Test helper: the resource-loading fixture (tests/fixtures/make_resource_fixtures.py), opened.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/document/document.h"

namespace kestune::testing {

inline document::PDFDocument::Ptr open_resource_fixture() {
    auto doc = document::PDFDocument::open_file(std::string(KESTUNE_SOURCE_DIR) +
                                                "/tests/fixtures/resources/resources.pdf");
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
    return doc ? *doc : nullptr;
}

}  // namespace kestune::testing
