// The limits on hostile input, all in one place: every bound the engine and the binding keep
// against damaged or malicious files and arguments, each with why it has its value. A subsystem
// names its limits from here (its own header re-exports them where callers used them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestune::utils::limits {

// --- Objects and syntax (parser, content tokenizer) -------------------------------------------

// Deepest nesting of arrays, dictionaries and procedures: the object parsers fail deeper input
// with TokenError "nesting too deep", the content tokenizer drops what lies deeper; real files
// nest a few levels, and 256 recursion frames stay far inside any thread's stack.
inline constexpr size_t kMaxNesting = 256;
// Bytes of data the object parser skips before the endstream of a stream written inside another
// object (an annotation's appearance inside the page's Annots, say): such streams are small
// appearances and forms. Past it the enclosing object fails as it would without the skip, instead
// of swallowing what follows up to some far endstream, and a parser without its buffer's
// StreamEnds (the Python PDFParser, trailers) never scans further for one.
inline constexpr size_t kMaxDirectStreamBytes = size_t{1} << 20;

// --- Decoders (codec, filters) ----------------------------------------------------------------

// Most bytes one decoder may produce before it stops with DecodeError: far above any real page
// content or image, low enough that a decompression bomb cannot take the machine's memory.
inline constexpr size_t kMaxDecodedBytes = size_t{512} << 20;
// Widest CCITT row, in pixels, both for the codec and for the filter chains: real fax and scan
// images stay far below it (2^20 pixels at 600 dpi is over 40 m), and two rows of it cost 2 MiB.
inline constexpr size_t kMaxCcittColumns = size_t{1} << 20;

// --- Document (objects, cross references, labels, caches) -------------------------------------

// Object fetches nested on one thread (a stream whose Length is in a stream whose Length is
// ...): 64 is far past any real file and keeps the fixed per-thread record small.
inline constexpr size_t kMaxFetchDepth = 64;
// References followed in a row through reference-only objects (and by the binding's number-tree
// walk through resolve()) before the chain counts as unending; real chains have one or two.
inline constexpr size_t kMaxReferenceChain = 4096;
// Containers nested deeper than this are handed out as read, without decrypting inside them:
// the parser never makes deeper ones, so this only guards the recursion.
inline constexpr int kMaxDecryptDepth = static_cast<int>(kMaxNesting);
// Widest field of a cross-reference stream entry (W): real fields are 1 to 8 bytes; the bound
// keeps the entry size arithmetic far from overflow.
inline constexpr int64_t kMaxXRefFieldWidth = 32;
// Cross-reference streams tried, from the end of the file back, when a file has no trailer
// keyword: the last one is what counts, a few more cover damage; each costs a parse.
inline constexpr int kMaxTrailerXRefCandidates = 8;
// `stream` keywords the scan of a damaged file tries one object header at before it takes the
// object for no stream, once its parses of whole objects have read as many bytes as the file
// holds (before that, each header's object is parsed once, strings and all): a dictionary that
// shows ">> stream" in a string (or holds a stream of its own) ends at a later keyword, and real
// objects show it a time or two; the bound keeps the scan linear in a file of one header and
// endless such keywords.
inline constexpr size_t kMaxScanStreamTries = 4;
// Bytes of a stream's data read as page content, from their start, to tell whether the endstream
// where they would end is text the page shows in a string or comment (a page that shows a whole
// object, its Length left too long by a conversion of line ends, so that it points into the
// page's own endstream): such text stands within a page's first kilobytes of operators. The
// reading also stops at an endstream or endobj outside strings; the bound keeps each stream's
// decision to a fixed amount of work, however the data are made.
inline constexpr size_t kMaxShownKeywordScanBytes = size_t{1} << 16;
// Offsets the cross-reference tables give after an object's own, tried for the object header
// before which the object ends at the latest (objects do not overlap): offsets of a damaged table
// that miss their headers are passed over, a few at most, and past them the object is read as far
// as it goes.
inline constexpr size_t kMaxObjectEndOffsetTries = 8;
// Object headers an object that is not whole before the next header is read on past (ObjectBound,
// document/xref.h): a header written twice, or the text of one in a string of the object, puts
// one there; the bound keeps each byte of the file read by a few objects at most.
inline constexpr size_t kMaxObjectReadOnHeaders = 4;
// Kids levels a number-tree walk follows below the root (page labels, and the binding's
// NumberTree): real trees have a few levels; the bound keeps the recursion shallow.
inline constexpr size_t kMaxNumberTreeDepth = 256;
// Most pages a document may state (its page tree's Count); larger is taken as this, so a damaged
// Count cannot make the label list unbounded.
inline constexpr uint64_t kMaxStatedPageCount = uint64_t{1} << 20;
// Roman page labels are written up to this value (at most 99 letters "m"); larger values, which
// only a damaged start value gives, are written in decimal.
inline constexpr uint32_t kMaxRomanLabelValue = 99'999;
// Objects the document's object cache keeps by default (callers may choose another size).
inline constexpr size_t kDefaultObjectCacheCapacity = 1024;
// Built fonts a document keeps for reuse by later pages: a file cannot make it keep more.
inline constexpr size_t kFontCacheCapacity = 256;
// Pages built and kept by a document (least recently used first out).
inline constexpr size_t kPageCacheCapacity = 64;
// Decoded object streams kept at once.
inline constexpr size_t kObjStmCacheCapacity = 16;
// An object stream decoded to more than this is kept as its parsed members instead (so the
// stream cache holds at most 16 x 16 MiB of decoded data) ...
inline constexpr size_t kMaxCachedObjStmBytes = size_t{16} << 20;
// ... as long as it states at most this many members (more is no real file, and would make the
// parsed form as large as the data).
inline constexpr size_t kMaxParsedObjStmMembers = size_t{1} << 16;
// Streams one document remembers as failing for good, in each of its memories (object streams
// past the decoder limit or with an unusable header; page content and forms past the decoder
// limit), so that later lookups, pages and calls do not decode them again only to fail again.
// Past this many a failure is not remembered (the stream is decoded again when asked for again);
// each entry is a few dozen bytes.
inline constexpr size_t kMaxRememberedStreamFailures = 65536;

// --- Fonts (CMaps, TrueType cmap) --------------------------------------------------------------

// Codes one cidrange entry may map: a whole two-byte row is 65,536; a larger range is corrupt.
inline constexpr uint64_t kMaxCidRangeSpan = uint64_t{1} << 16;
// Codes one CMap may map through all its cidrange entries, so that many corrupt ranges cannot
// exhaust memory together (the largest real CMaps map some 100,000 codes).
inline constexpr uint64_t kMaxCidRangeCodes = uint64_t{1} << 20;
// Destinations an array-form bfrange entry may hold (one per code of a two-byte row).
inline constexpr size_t kMaxBfRangeArrayItems = size_t{1} << 16;
// Codes one TrueType cmap subtable may map: well-formed tables map at most 65,536 (format 2 a
// few more); overlapping segments of a damaged table stop here instead of looping for minutes.
inline constexpr uint64_t kMaxCodesPerSubtable = uint64_t{1} << 18;

// --- Page interpretation (interp) -------------------------------------------------------------

// Bytes of content one page may run (streams and every form at every run): the decoders' limit,
// since more could not have been decoded in one piece either.
inline constexpr size_t kMaxPageContentBytes = kMaxDecodedBytes;
// Operators (and inline images) one page may run, forms included: some 16 million, a hundred
// times the busiest real pages, a few seconds of work.
inline constexpr size_t kMaxPageOperators = size_t{1} << 24;
// Bytes of strings one page may show: 1 MiB is hundreds of pages' worth of text.
inline constexpr size_t kMaxPageTextBytes = size_t{1} << 20;
// Path segments, painted paths and images one page may draw: 8 million, far past real maps and
// plots, and what the recorded page can hold in memory.
inline constexpr size_t kMaxPageGraphics = size_t{1} << 23;
// A page becomes heavy, and waits for its call's gate (one heavy page at a time), past any of
// these: well above ordinary pages, so only the costly few are serialized.
inline constexpr size_t kHeavyPageDecodedBytes = size_t{64} << 20;
inline constexpr size_t kHeavyPageTextBytes = size_t{1} << 17;
inline constexpr size_t kHeavyPageGraphics = size_t{1} << 19;
// Bytes of page content one extraction call may work through, all its pages together: each
// page's content as the page bound counts it (its streams at every listing, every form at every
// run, the table probe's run too) and what decoders produced for content that was then thrown
// away at a limit. The limit is kCallContentPerInputByte times the input's size, never under
// kCallContentFloor. Over the shared corpus the largest call draws 11 MB (the tables of a
// 179-page, 1.6 MB report; its text call 5.6 MB) and the largest ratio to the file's size is 25
// (a 3 KB one-page font sample: 12.5 for text, twice that for tables, whose probe runs each page
// too): the floor sits some 190 times above the first, the ratio 20 times above the second.
// Past the limit the call's remaining pages fail, so that pages sharing one inflating stream or
// form cannot multiply the work a small file asks for (256 pages sharing a 500 MiB stream).
inline constexpr size_t kCallContentFloor = size_t{2} << 30;
inline constexpr size_t kCallContentPerInputByte = 500;
// A content stream or form that decodes to at most this many bytes is shared by the pages of a
// call: it counts against the budget above on the first page, in page order, that runs it, and
// the pages after run it from the call's copy. Letterheads, watermarks and page templates drawn on
// every page of a long report decode to a few MiB; the inflating streams the budget above is for
// decode to hundreds, and a stream past this bound still counts on every page that runs it.
inline constexpr size_t kMaxCallSharedStreamBytes = size_t{16} << 20;
// Decoded data of shared streams one call keeps for its pages (a stream is kept once a second page
// decodes it): four of the largest, or dozens of real templates; past it a page decodes its own
// copy, which changes no result.
inline constexpr size_t kMaxCallKeptSharedBytes = size_t{64} << 20;
// Bytes of shared streams the pages of one call may run besides the first page that runs each:
// kCallSharedRunsPerInputByte times the input's size, never under kCallSharedRunsFloor. A 3 MiB
// template on each of 2,500 pages runs 7.5 GB (a 700-page, 250 KB report with one runs 2.2 GB:
// 8,600 times its size, which is why these runs are not held to the budget above); the floor lets
// a small file's pages run a shared stream some 10 to 60 seconds of one processor's work, not the
// hours 2^20 stated pages each running one at the page bound would take.
inline constexpr size_t kCallSharedRunsFloor = size_t{8} << 30;
inline constexpr size_t kCallSharedRunsPerInputByte = 4096;
// Form XObjects nested deeper than this are skipped: real forms nest a few levels.
inline constexpr size_t kMaxFormDepth = 64;
// Form runs one page may make, every run of every form at any depth counted: past it the page
// fails with "page content exceeds the limit of {N} form runs". A form drawing the next level twice
// would otherwise take time exponential in its depth (forty levels: 2^40 runs). Maps, plans and
// exported drawings draw each marker or symbol as a form, so real pages draw thousands (the
// densest known 2,773 forms and images); 2^18 runs is about a hundred times that. A page of that
// many runs of one small symbol reads its text in under a second and its layout in two, with
// 500 MB (each run a figure holding a path); a bomb meets the bound in under a second. Twice the
// bound would take a bomb well over a second, and a page's layout a gigabyte.
inline constexpr size_t kMaxFormRunsPerPage = size_t{1} << 18;
// Values one property list (marked content) may convert to, shared sub-objects counted each
// time: they can multiply without a cycle; real property lists hold a handful.
inline constexpr size_t kMaxPropertyValues = size_t{1} << 16;
// Nesting and values visited in all when one image's DecodeParms are resolved: real parameters
// are one dictionary per filter.
inline constexpr int kMaxDecodeParmsDepth = 32;
inline constexpr size_t kMaxDecodeParmsVisits = 4096;

// --- Layout and tables ---------------------------------------------------------------------------

// Heap entries one page's text-box grouping may push: isolated boxes make the search quadratic;
// the densest real pages need a few hundred thousand, a hostile one is cut at 2 million.
inline constexpr size_t kMaxGroupingEntries = size_t{1} << 21;
// Steps of the search for each table point's cell (cells found so far are kept): 4 million is
// far past real tables and a fraction of a second.
inline constexpr size_t kMaxCellSearchSteps = size_t{1} << 22;
// One page's table work: each of these counts something that grows faster than the page's rules
// or characters, and past one of them the page's tables fail with "page tables exceed the limit
// of {limit} {what}" instead of taking minutes and gigabytes.
// Rule crossings (a vertical and a horizontal rule meeting, "rule crossings"): n by n crossing
// rules meet n^2 times, and the points, the cells and the search for them grow with that. Real
// pages cross a few thousand times at most (the corpus 2,944); a grid of 1414 by 1414 rules, two
// million crossings, is found in under two seconds.
inline constexpr size_t kMaxTableCrossings = size_t{1} << 21;
// Slots of the tables' rows, rows times columns of each table summed over the page ("table cells
// (rows x columns)"): a staircase of cells, each in a row and a column of its own, asks for the
// square of its cells. Real tables stay far below it (the corpus at most 2,915); a grid of 1414 by
// 1414 rules has two million slots and fits.
inline constexpr size_t kMaxTableCells = size_t{1} << 21;
// Tests of a character against a cell that spans its height, for the cell texts of every table
// of the page ("character tests"): a row of tens of thousands of columns under a page of
// characters asks for billions. Real pages make far fewer (the corpus at most 172,344); 128
// million take a fraction of a second.
inline constexpr size_t kMaxTableCharTests = size_t{1} << 27;
// The x buckets of the rule search only prune work, so their number is capped (a tiny tolerance
// or huge coordinates would otherwise ask for billions).
inline constexpr size_t kMaxIntersectionBuckets = size_t{1} << 16;
// Layout-mode text fills or skips to at most this many columns and rows (2000 x 7.25 pt is
// 200 in. of page) ...
inline constexpr int64_t kMaxLayoutColumns = 2000;
inline constexpr int64_t kMaxLayoutRows = 2000;
// ... and stops padding once this many bytes of filling (4 MiB) are placed.
inline constexpr size_t kMaxLayoutPadding = size_t{1} << 22;
// Code points of the grid of vertical lines laid side by side (longest line x lines): past 16
// million the lines are joined by line ends instead.
inline constexpr size_t kMaxTextmapGrid = size_t{1} << 24;

// --- Image export ------------------------------------------------------------------------------

// No image is decoded past this many bytes; a larger one is written raw. 256 MiB holds an 8-bit
// RGB image of 9000 x 9000 pixels, past any real scan.
inline constexpr size_t kImageDecodeCap = size_t{256} << 20;
// A bitmap larger than this whose data fill less than an eighth of its rows is refused: its
// size is not believable for its data.
inline constexpr uint64_t kBmpBelievableBytes = uint64_t{16} << 20;
// Levels one image's colour space is followed through (resource names, Indexed and ICCBased
// bases, Alternates): real spaces nest two or three; deeper is a loop, and counts as unresolved.
inline constexpr size_t kMaxColorSpaceDepth = 16;
// Bytes the lookup stream of an Indexed space may decode to: a whole table is at most 256 x 4
// bytes; a longer stream is no palette, and its image keeps its indices.
inline constexpr size_t kMaxPaletteStreamBytes = size_t{64} << 10;
// Bytes the image files of one export call may take in all: the larger of the floor and the
// input's size times the factor; the file that would pass it ends the call. The floor holds an
// image at the decode cap with room to spare; real files write far less: across the corpus at
// most 26 MB, and at most 50 times their size (a 10 KB fax page). A 10 KB file drawing one 8 MiB
// image fifty times no longer writes 419 MB.
inline constexpr uint64_t kImageExportFloorBytes = kImageDecodeCap + (kImageDecodeCap >> 2);
inline constexpr uint64_t kImageExportBytesPerInputByte = 1024;
// Bytes of one file name the writers make, its temporary name included: the name limit of the
// file systems in use (NAME_MAX). A longer resource name is cut; the page prefix and the
// sequence number keep cut names apart.
inline constexpr size_t kMaxImageFileNameBytes = 255;
// Image streams one export call remembers as failed, so that a stream drawn again is not
// decoded again only to fail again. Past this many a failure is not remembered (its stream is
// tried again when drawn again); each entry is a few dozen bytes.
inline constexpr size_t kMaxRememberedImageFailures = 65536;
// Image exports one export call remembers of its pages' runs (which image each was, and the file
// written for it), so that a page its call's ledger runs again writes again only the images its
// first run did not write. Past this many a page remembers no more, and a run of it again writes
// those images again (their files still counted once); each entry is a few dozen bytes, and the
// export of every file of the shared corpus writes 4,752 images (3,141 of them one file's).
inline constexpr size_t kMaxRememberedPageExports = 65536;

// --- Binding (Python arguments and values) -----------------------------------------------------

// Items reserved up front for a sequence argument (a longer one grows as it is read), so that a
// lying length does not allocate.
inline constexpr size_t kMaxArgReserve = 4096;
// Entries get_widths may expand a W array into: 2 million is past any CID font, and refuses a
// dict the size of the whole CID space.
inline constexpr uint64_t kMaxWidthEntries = uint64_t{1} << 21;
// Nesting a Python value converted to a PDF object may have (a self-containing list ends here
// instead of exhausting the stack).
inline constexpr int kMaxSafeCastDepth = 512;
// Nesting of a PDF object converted to Python past which RecursionError is raised, whatever the
// interpreter's own limit: a raised recursion limit cannot let file data exhaust the C stack.
inline constexpr int kMaxConvertDepth = 1000;
// Nesting past which a CMap data file is refused (code trees are a few levels deep).
inline constexpr int kMaxCMapJsonDepth = 128;

// Relations the values above keep.
static_assert(kMaxPageContentBytes <= kMaxDecodedBytes);
static_assert(kMaxPageContentBytes < kCallContentFloor);  // a call may run a page at its bound
static_assert(kMaxCallSharedStreamBytes < kHeavyPageDecodedBytes);  // shared streams are light ones
static_assert(kMaxCallSharedStreamBytes <= kMaxCallKeptSharedBytes);
static_assert(kCallContentFloor < kCallSharedRunsFloor);
static_assert(kImageDecodeCap <= kMaxDecodedBytes);
static_assert(kHeavyPageDecodedBytes < kMaxPageContentBytes && kHeavyPageTextBytes < kMaxPageTextBytes &&
              kHeavyPageGraphics < kMaxPageGraphics);
static_assert(kMaxCidRangeSpan <= kMaxCidRangeCodes);
static_assert(kMaxFetchDepth <= kMaxReferenceChain);
// A grid within the crossing bound finds every cell within the step bound (two steps a cell), so
// only point sets that are no grid are cut by the steps.
static_assert(2 * kMaxTableCrossings <= kMaxCellSearchSteps);

}  // namespace kestune::utils::limits
