// Fonts built from the font dictionaries of a document: the dictionary a font is read from (the
// descendant of a composite font), its entries resolved, its ToUnicode and TrueType streams
// decoded, the document's shared encoding tables, and the document's cache of built fonts.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/document/document.h"
#include "core/font/font.h"
#include "core/model/objects.h"

namespace kestune::interp {

using FontRef = std::shared_ptr<const font::PDFCIDFont>;

// The object `value` stands for: `value` itself, or, with a document, the end of its reference
// chain (kept alive by `hold`). Null for a reference that cannot be followed or without a document.
const PDFObject* deref(const PDFObject& value, const document::PDFDocument* doc, document::SharedObject& hold);

// The first descendant font dictionary of a composite font.
std::optional<PDFDict> get_descendant_font_spec(const PDFDict& spec, const document::PDFDocument* doc);

// The data of the dictionary's `ToUnicode` stream: decoded with a document, as stored without one.
std::optional<PdfBytes> extract_tounicode(const PDFDict& spec, const document::PDFDocument* doc);

// The data of the `FontFile2` stream of the dictionary's `FontDescriptor` (the only font program read).
std::optional<PdfBytes> extract_fontfile2(const PDFDict& spec, const document::PDFDocument* doc);

// Builds the font of a font dictionary found under `resource_name` (its fallback name).
FontRef build_font(const PDFDict& spec, std::string_view resource_name, const document::PDFDocument* doc);

// The font of one entry of a `Font` resource dictionary; null when the value stands for no
// dictionary. A font given by reference is built once per document and resource name.
FontRef load_font(const PDFObject& value, std::string_view resource_name, const document::PDFDocument* doc);

}  // namespace kestune::interp
