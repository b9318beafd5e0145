// Test helper: the resource-loading fixture (tests/fixtures/make_resource_fixtures.py), opened;
// every font of a resource dictionary, loaded.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/document/document.h"
#include "core/interp/resources.h"

namespace kestune::testing {

inline document::PDFDocument::Ptr open_resource_fixture() {
    auto doc = document::PDFDocument::open_file(std::string(KESTUNE_SOURCE_DIR) +
                                                "/tests/fixtures/resources/resources.pdf");
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
    return doc ? *doc : nullptr;
}

// The fonts `loaded` gives for the names of its `Font` category (read through `doc`), by name:
// every font a run under these resources could select.
inline std::map<std::string, interp::FontRef> fonts_of(interp::LoadedResources& loaded, const document::PDFDocument* doc) {
    std::map<std::string, interp::FontRef> out;
    const PDFObject* entry = loaded.dict().get("Font");
    document::SharedObject hold;
    const PDFObject* fonts = entry ? interp::deref(*entry, doc, hold) : nullptr;
    if (!fonts || !fonts->dict_if()) return out;
    for (const auto& [name, value] : *fonts->dict_if()) {
        if (const interp::FontRef& font = loaded.font(name.view())) out.emplace(name.str(), font);
    }
    return out;
}

}  // namespace kestune::testing
