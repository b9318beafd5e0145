// The engine's entry points: the whole text of a document, its page layouts, and the words and
// tables of its pages as ordered streams, computed by parallel workers over a shared, already
// opened document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document.h"
#include "core/engine/interrupt.h"
#include "core/engine/options.h"
#include "core/engine/ordered_stream.h"
#include "core/error.h"
#include "core/layout/items.h"
#include "core/layout/table/objects.h"

namespace kestune::extract {

// The text of every selected page in page order, each page as the text converter writes it
// (ending with a form feed); the empty text when no page is selected. The first failing page in
// page order gives the error. The calling thread asks `interrupt` while it waits for the pages.
Result<std::string> extract_text_with_document(document::PDFDocument::Ptr document, engine::ExtractOptions options,
                                               engine::Interrupt interrupt = {});

// The layout of every selected page, in page order, while later pages are still being worked
// on. Dropping the stream cancels and joins its workers.
Result<engine::Stream<layout::LTPage>> extract_pages_stream_from_doc(document::PDFDocument::Ptr document,
                                                                    engine::ExtractOptions options);

// The layout of every selected page, in page order, with every image that layout analysis meets
// exported into `output_dir` (created with its parents): files "page-{:04}-{}_{}{}" named after
// the page's 0-based index. The first failing page in page order gives the error; images
// written before it stay. The calling thread asks `interrupt` while it waits for the pages.
Result<std::vector<layout::LTPage>> extract_pages_with_images_with_document(document::PDFDocument::Ptr document,
                                                                            engine::ExtractOptions options,
                                                                            std::string output_dir,
                                                                            engine::Interrupt interrupt = {});

// The words of one page, in the word builder's order.
using PageWords = std::vector<layout::table::WordObj>;
// The tables of one page, in the finder's order, each as rows of cell texts.
using PageTables = std::vector<layout::table::TableCells>;

// The words of every selected page, in page order. Pages are recorded without layout analysis,
// with their own rotation (the options' rotation is not used); `geometries` holds one page frame
// per selected page, in page order: "geometry count mismatch: expected {}, got {}" before any
// work when the counts differ.
Result<engine::Stream<PageWords>> extract_words_stream_from_doc_with_geometries(
    document::PDFDocument::Ptr document, engine::ExtractOptions options, layout::table::TextSettings settings,
    std::vector<layout::table::PageGeometry> geometries);

// The tables of every selected page, in page order, with the same pages, frames and check as the
// word stream. Each page is first probed for painted line or curve segments: a page the settings'
// probe policy skips (see layout::table::should_skip_tables) has no tables and is not recorded.
Result<engine::Stream<PageTables>> extract_tables_stream_from_doc_with_geometries(
    document::PDFDocument::Ptr document, engine::ExtractOptions options, layout::table::TableSettings settings,
    std::vector<layout::table::PageGeometry> geometries);

// The table stream over frames already checked and shared; pages outside the frames' plan fail
// with "page not in plan".
Result<engine::Stream<PageTables>> extract_tables_stream_from_doc_with_geometries_internal(
    document::PDFDocument::Ptr document, engine::ExtractOptions options, layout::table::TableSettings settings,
    std::shared_ptr<const std::vector<layout::table::PageGeometry>> geometries);

// One page as whole-document text gives it: the text converter's output (UTF-8, no page header,
// ending with a form feed).
std::string page_text(layout::LTPage page);

// The page texts joined in the order given; a DecodeError naming the first ill-formed UTF-8
// sequence when the result is not valid UTF-8.
Result<std::string> join_page_texts(std::vector<std::pair<uint64_t, std::string>> pages);

}  // namespace kestune::extract
