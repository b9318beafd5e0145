// Every limit on hostile input (core/utils/limits.h) walked at its edge: for each, the smallest
// input at the largest size the code accepts and one past it, through the public API of the
// subsystem that enforces it, with what the refusal looks like (the error's message, or what is
// dropped or cut). Where an API takes the limit as a parameter (the decoders' output limit, the
// page bounds) a small stand-in is passed; limits too large to reach cheaply are walked that way
// or have their relations checked at compile time, as each case says.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/codec/ascii85.h"
#include "core/codec/ccitt.h"
#include "core/codec/lzw.h"
#include "core/codec/runlength.h"
#include "core/document/document.h"
#include "core/document/fetch_guard.h"
#include "core/document/filters.h"
#include "core/document/labels.h"
#include "core/document/object_scan.h"
#include "core/font/truetype_cmap.h"
#include "core/font/unicode_map.h"
#include "core/image/colorspace.h"
#include "core/image/decode.h"
#include "core/image/export_call.h"
#include "core/image/image_writer.h"
#include "core/interp/content.h"
#include "core/interp/interpreter.h"
#include "core/interp/page_budget.h"
#include "core/interp/resources.h"
#include "core/layout/table/finder.h"
#include "core/parser/pdf_parser.h"
#include "core/parser/stack_parser.h"
#include "core/utils/limits.h"
#include "support/pdf_builder.h"
#include "support/table_chars.h"

using namespace kestune;
namespace limits = kestune::utils::limits;
using kestune::testing::build_pdf;
using kestune::testing::open_built_pdf;
using kestune::testing::TableChars;

namespace {

// A probe runs the subsystem on an input of size `n` (depth, count, bytes: whatever the limit
// counts) and says "" when it is accepted whole, else how it was refused.
using Probe = std::function<std::string(size_t n)>;

struct Case {
    const char* limit;
    size_t edge;          // the largest accepted size: the limit itself, or one below it
    Probe probe;
    std::string refused;  // the probe's answer at edge + 1
};

std::string refusal(const PdfError& e) { return e.message(); }

template <class T>
std::string outcome(const Result<T>& r) {
    return r ? std::string() : refusal(r.error());
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string hex(uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

// --- inputs of n decoded bytes for each decoder ---------------------------------------------------

std::string ascii85_of(size_t n) {  // n zero bytes: 'z' per four, a partial group for the rest
    std::string s(n / 4, 'z');
    if (n % 4) s += std::string(n % 4 + 1, '!');
    return s + "~>";
}

std::string asciihex_of(size_t n) { return repeat("41", n) + ">"; }

std::vector<uint8_t> runlength_of(size_t n) {  // one literal run (n <= 128), then EOD
    std::vector<uint8_t> v{static_cast<uint8_t>(n - 1)};
    v.insert(v.end(), n, 'x');
    v.push_back(128);
    return v;
}

std::vector<uint8_t> lzw_of(size_t n) {  // Clear, n literal 9-bit codes, EOD (n stays below 250)
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t code) {
        acc = (acc << 9) | code;
        bits += 9;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
    };
    put(256);
    for (size_t i = 0; i < n; ++i) put('a');
    put(257);
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

std::vector<uint8_t> flate_of(size_t n) {
    const std::vector<uint8_t> plain(n, 'x');
    uLongf size = compressBound(static_cast<uLong>(n));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, plain.data(), static_cast<uLong>(n));
    out.resize(size);
    return out;
}

// n all-white CCITT G4 rows (one V0 code each); at 8 columns, one byte each.
std::vector<uint8_t> ccitt_rows(size_t n) {
    std::vector<uint8_t> out((n + 7) / 8, 0);
    for (size_t i = 0; i < n; ++i) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

// The stand-in output limit the decoders are given.
constexpr size_t kOut = 16;

codec::CcittParams ccitt_params(size_t columns) {
    codec::CcittParams p;
    p.k = -1;
    p.columns = columns;
    return p;
}

PDFDict ccitt_dict(size_t columns) {
    PDFDict d;
    d.set("K", PDFObject(int64_t{-1}));
    d.set("Columns", PDFObject(static_cast<int64_t>(columns)));
    return d;
}

// --- documents -----------------------------------------------------------------------------------

// A chain of n references: objects 2 .. n+1 each refer to the next, the last holds 42.
std::string resolve_chain(size_t n) {
    std::map<uint32_t, std::string> objs{{1, "<< /Type /Catalog >>"}};
    for (uint32_t i = 2; i <= n + 1; ++i) objs[i] = i == n + 1 ? "42" : std::to_string(i + 1) + " 0 R";
    auto doc = open_built_pdf(objs);
    if (!doc) return "no document";
    auto r = doc->resolve_shared(PDFObject(PDFObjRef{2, 0}));
    if (!r) return refusal(r.error());
    return (*r)->is_int() ? "" : "not resolved";
}

// Page labels in a number tree whose root has n levels of Kids below it, the deepest holding the
// second range.
std::string label_tree(size_t n) {
    std::map<uint32_t, std::string> objs{
        {1, "<< /Type /Catalog /Pages 2 0 R /PageLabels 4 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {4, "<< /Nums [0 << /S /D >>] /Kids [5 0 R] >>"},
    };
    for (uint32_t level = 1; level <= n; ++level) {
        const uint32_t id = 4 + level;
        objs[id] = level == n ? "<< /Nums [1 << /S /r >>] >>" : "<< /Kids [" + std::to_string(id + 1) + " 0 R] >>";
    }
    auto doc = open_built_pdf(objs);
    if (!doc) return "no document";
    auto labels = doc->get_page_labels();
    if (!labels) return refusal(labels.error());
    return labels->ranges().size() == 2 ? "" : "deepest level not read";
}

std::string stated_count(size_t n) {
    auto doc = open_built_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                               {2, "<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(n) + " >>"},
                               {3, "<< /Type /Page /Parent 2 0 R >>"}});
    if (!doc) return "no document";
    const uint64_t got = doc->get_page_count();
    return got == n ? "" : "taken as " + std::to_string(got);
}

// n streams of a document seen to decode past a limit, the last of them remembered or not.
std::string remembered_refusals(size_t n) {
    auto doc = open_built_pdf({{1, "<< /Type /Catalog >>"}});
    if (!doc) return "no document";
    PDFStream s(PDFDict(), PdfBytes::copy_of(as_bytes(std::string_view("data"))));
    for (uint32_t i = 1; i <= n; ++i) {
        s.set_objid(i, 0);
        doc->remember_decode_refusal(s, 10, document::decode_limit_error(10));
    }
    return doc->known_decode_refusal(s, 10) ? "" : "not remembered";
}

// --- fonts ---------------------------------------------------------------------------------------

std::string tounicode(const std::string& cmap, uint32_t code, const std::string& want) {
    font::UnicodeMap m = font::parse_tounicode_cmap(as_bytes(cmap));
    auto got = m.get_unichr(code);
    return got && *got == want ? "" : "code " + std::to_string(code) + " not mapped";
}

// One cidrange of n codes, from code 0 (three-byte codes) to 'A' on.
std::string cidrange_span(size_t n) {
    return tounicode("begincidrange <000000> <" + hex(n - 1, 6) + "> 65 endcidrange", 0, "A");
}

// Cidranges of n codes in all: fillers whose destination is the last code point (so each maps one
// code but counts its whole span), then one range of one code, 0x41 to "B".
std::string cidrange_total(size_t n) {
    std::string s = "begincidrange\n";
    size_t left = n - 1;
    for (uint64_t lo = 0x01000000; left > 0; lo += 0x10000) {
        const size_t span = std::min<size_t>(left, 0x10000);
        s += "<" + hex(lo, 8) + "> <" + hex(lo + span - 1, 8) + "> 1114111\n";
        left -= span;
    }
    s += "<00000041> <00000041> 66\nendcidrange";
    return tounicode(s, 0x41, "B");
}

// One array-form bfrange of n codes from 0 (four-byte codes) with n destinations, all "A".
std::string bfrange_array(size_t n) {
    return tounicode("beginbfrange <00000000> <" + hex(n - 1, 8) + "> [" + repeat("<0041>", n) + "] endbfrange",
                     static_cast<uint32_t>(n - 1), "A");
}

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x >> 16);
    put16(v, x & 0xFFFF);
}

// A TrueType font whose one cmap subtable (format 4) maps n codes in all: overlapping segments over
// codes 0x100 and up (mapped to themselves), then one segment of one code, 'A' to glyph 0x41.
std::string truetype_codes(size_t n) {
    std::vector<std::pair<uint32_t, uint32_t>> segs;  // start, end
    for (size_t left = n - 1; left > 0;) {
        const size_t span = std::min<size_t>(left, 0xFF00);
        segs.emplace_back(0x100, 0x100 + span - 1);
        left -= span;
    }
    segs.emplace_back(0x41, 0x41);
    std::vector<uint8_t> f;
    put32(f, 0x00010000);
    put16(f, 1);
    put16(f, 0);
    put16(f, 0);
    put16(f, 0);
    put32(f, 0x636D6170);  // "cmap"
    put32(f, 0);
    put32(f, 28);
    put32(f, 0);
    put16(f, 0);  // cmap version, one subtable (3, 1) at 12
    put16(f, 1);
    put16(f, 3);
    put16(f, 1);
    put32(f, 12);
    put16(f, 4);  // format, length, language
    put16(f, 0);
    put16(f, 0);
    put16(f, static_cast<uint32_t>(2 * segs.size()));
    put16(f, 0);
    put16(f, 0);
    put16(f, 0);
    for (auto [s, e] : segs) put16(f, e);
    put16(f, 0);
    for (auto [s, e] : segs) put16(f, s);
    for (size_t i = 0; i < segs.size(); ++i) put16(f, 0);  // deltas
    for (size_t i = 0; i < segs.size(); ++i) put16(f, 0);  // range offsets
    auto map = font::create_unicode_map_from_ttf(ByteView(f));
    if (!map) return "no cmap";
    auto got = map->get_unichr(0x41);
    return got && *got == "A" ? "" : "code 65 not mapped";
}

// --- pages ---------------------------------------------------------------------------------------

struct FigureCounter : interp::PDFDevice {
    size_t figures = 0;
    void begin_figure(std::string_view, const utils::Rect&, const utils::Matrix&) { ++figures; }
};

std::string form_stream(const std::string& content, const std::string& resources) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources + " /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Runs the one page of a PDF whose content is `content` over resources `resources`, with
// `extra` objects from 5 on, under the page bounds `limits`; the figures (forms) the device saw,
// or the page's error.
Result<size_t> page_figures(const std::string& content, const std::string& resources,
                            const std::map<uint32_t, std::string>& extra, const interp::PageLimits& limits = {}) {
    std::map<uint32_t, std::string> objs{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources " + resources + " /Contents 4 0 R >>"},
        {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
    };
    for (const auto& [id, body] : extra) objs[id] = body;
    auto doc = open_built_pdf(objs);
    if (!doc) return fail(PdfError::decode_error("no document"));
    auto page = doc->get_page_cached(0);
    if (!page) return fail(page.error());
    FigureCounter dev;
    interp::PDFResourceManager rsrc;
    interp::PDFPageInterpreter<FigureCounter> in(rsrc, dev);
    in.budget.set_limits(limits);
    if (auto r = in.process_page(**page, doc.get()); !r) return fail(r.error());
    return dev.figures;
}

// The figures of that page under the engine's own bounds; SIZE_MAX when it fails.
size_t figures_drawn(const std::string& content, const std::string& resources,
                     const std::map<uint32_t, std::string>& extra) {
    const Result<size_t> figures = page_figures(content, resources, extra);
    return figures ? *figures : SIZE_MAX;
}

// n forms nested: the page draws form 5 (named F5), each form the next (names differ: a name
// already being drawn is not drawn again), the last a square.
std::string nested_forms(size_t n) {
    std::map<uint32_t, std::string> forms;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = 5 + i;
        const std::string next = "F" + std::to_string(id + 1);
        forms[id] = i + 1 == n ? form_stream("0 0 1 1 re f", "<< >>")
                               : form_stream("/" + next + " Do",
                                             "<< /XObject << /" + next + " " + std::to_string(id + 1) + " 0 R >> >>");
    }
    const size_t got = figures_drawn("/F5 Do", "<< /XObject << /F5 5 0 R >> >>", forms);
    return got == n ? "" : "drew " + std::to_string(got) + " levels";
}

// One form drawn n times by the page, under a stand-in bound on form runs (interp_budget_test walks
// the real one, interp_xobject_test meets it with a form bomb).
std::string form_runs(size_t n) {
    interp::PageLimits limits;
    limits.form_runs = kOut;
    const Result<size_t> got = page_figures(repeat("/F Do\n", n), "<< /XObject << /F 5 0 R >> >>",
                                            {{5, form_stream("0 0 1 1 re f", "<< >>")}}, limits);
    if (!got) return refusal(got.error());
    return *got == n ? "" : "drew " + std::to_string(*got) + " runs";
}

// One bound of a page with small stand-in limits, charged `n` units.
std::string page_bound(size_t n, size_t interp::PageLimits::*field, const std::function<bool(interp::PageBudget&, size_t)>& charge) {
    interp::PageLimits lim;
    lim.*field = kOut;
    interp::PageBudget budget;
    budget.set_limits(lim);
    if (charge(budget, n)) return "";
    return budget.error() ? refusal(*budget.error()) : "refused without an error";
}

// The content budget of a call with a small stand-in limit, `n` bytes of content run by one page.
std::string call_bound(size_t n) {
    interp::CallBudget call(kOut);
    interp::PageBudget budget;
    budget.set_call(&call);
    if (budget.run_content(n)) return "";
    return budget.error() ? refusal(*budget.error()) : "refused without an error";
}

// The content budget of a call over an input of `n` bytes, when it is more than the floor.
std::string call_budget_of_input(size_t n) {
    const size_t limit = interp::CallBudget::for_input(n)->content().limit();
    return limit == limits::kCallContentFloor ? "" : "budget " + std::to_string(limit);
}

// The shared runs of a call over an input of `n` bytes, when they are more than their floor.
std::string shared_runs_of_input(size_t n) {
    const size_t limit = interp::CallBudget::for_input(n)->shared_runs().limit();
    return limit == limits::kCallSharedRunsFloor ? "" : "budget " + std::to_string(limit);
}

// A shared stream's runs on a second page of a call whose shared runs have a stand-in limit of 16.
std::string shared_runs_bound(size_t n) {
    interp::CallBudget call(size_t{1} << 20, kOut);
    const interp::StreamKey key{true, 5};
    interp::CallPage first, second;
    first.reset(&call, 0);
    second.reset(&call, 1);
    if (!first.run_shared(key, n)) return "first page refused";
    if (second.run_shared(key, n)) return "";
    return refusal(second.error(*second.refused()));
}

// Two pages of one call that run a content stream of `n` bytes: "" when the call's content counts
// it once.
std::string shared_stream_size(size_t n) {
    auto doc = open_built_pdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>"},
         {4, "<< /Length " + std::to_string(n) + " >>\nstream\n" + std::string(n, ' ') + "\nendstream"}});
    if (!doc) return "no document";
    auto page = doc->get_page_cached(0);
    if (!page) return "no page";
    interp::CallBudget call(size_t{1} << 40);
    for (int i = 0; i < 2; ++i) {
        FigureCounter dev;
        interp::PDFResourceManager rsrc;
        interp::PDFPageInterpreter<FigureCounter> in(rsrc, dev);
        in.budget.set_call(&call);
        if (!in.process_page(**page, doc.get())) return "page failed";
    }
    return call.content().used() == n ? "" : "counted on each page";
}

// Shared streams of `n` bytes in all (in pieces of at most kMaxCallSharedStreamBytes) that a
// second page decodes: "" when the call keeps them all.
std::string kept_shared_bytes(size_t n) {
    interp::SharedStreams shared;
    uint64_t id = 0;
    for (size_t left = n; left > 0; ++id) {
        const size_t piece = std::min(left, limits::kMaxCallSharedStreamBytes);
        const PdfBytes data = PdfBytes::from_vector(std::vector<uint8_t>(piece));
        shared.offer({true, id}, data, 0);
        shared.offer({true, id}, data, 1);
        left -= piece;
    }
    const size_t kept = shared.kept_bytes();
    return kept == n ? "" : "kept " + std::to_string(kept) + " of " + std::to_string(n);
}

// --- tables --------------------------------------------------------------------------------------

// The tables of a page of `edges` and `chars` under one table limit set to kOut (the others
// unbounded): "" when found, else the page's error.
std::string table_bound(size_t layout::table::TableLimits::*field, const std::vector<layout::table::EdgeObj>& edges,
                        const TableChars& chars = {}) {
    constexpr size_t kAll = std::numeric_limits<size_t>::max();
    layout::table::TableLimits lim{kAll, kAll, kAll};
    lim.*field = kOut;
    layout::table::PageGeometry g;
    g.mediabox = {0, 0, 1e6, 1e6};
    g.page_bbox = {0, 0, 1e6, 1e6};
    return outcome(layout::table::extract_tables_from_objects(chars.chars, edges, {}, g, chars.arena, lim));
}

layout::table::EdgeObj table_vline(double x, double top, double bottom) {
    return {x, x, top, bottom, 0.0, bottom - top, layout::table::Orientation::Vertical,
            layout::table::edge_type::kLine};
}
layout::table::EdgeObj table_hline(double y, double x0, double x1) {
    return {x0, x1, y, y, x1 - x0, 0.0, layout::table::Orientation::Horizontal, layout::table::edge_type::kLine};
}

// n short vertical rules across one horizontal rule: n crossings.
std::string table_crossings(size_t n) {
    std::vector<layout::table::EdgeObj> e{table_hline(10, 0, 10.0 * static_cast<double>(n))};
    for (size_t k = 0; k < n; ++k) e.push_back(table_vline(10.0 * static_cast<double>(k) + 5, 0, 20));
    return table_bound(&layout::table::TableLimits::crossings, e);
}

// One row of n cells: n slots.
std::string table_cells(size_t n) {
    const double w = 10.0 * static_cast<double>(n);
    std::vector<layout::table::EdgeObj> e{table_hline(0, 0, w), table_hline(20, 0, w)};
    for (size_t k = 0; k <= n; ++k) e.push_back(table_vline(10.0 * static_cast<double>(k), 0, 20));
    return table_bound(&layout::table::TableLimits::cells, e);
}

// Two cells one above the other with n characters in the upper one: each is tested against that
// cell only, n tests.
std::string table_char_tests(size_t n) {
    const std::vector<layout::table::EdgeObj> e{table_vline(0, 0, 40), table_vline(100, 0, 40), table_hline(0, 0, 100),
                                                table_hline(20, 0, 100), table_hline(40, 0, 100)};
    TableChars chars;
    for (size_t k = 0; k < n; ++k) chars.add("a", 10, 5, 15, 10);
    return table_bound(&layout::table::TableLimits::char_tests, e, chars);
}

// --- values --------------------------------------------------------------------------------------

PDFObject nested_arrays(size_t n, PDFObject inner) {
    for (size_t i = 0; i < n; ++i) inner = PDFObject(PDFArray{std::move(inner)});
    return inner;
}

// Whether `n` levels of arrays (of stack values, or of tokens) lead to the integer 1.
template <class V>
bool reaches_int(const V* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!v || !v->array_if() || v->array_if()->empty()) return false;
        v = &v->array_if()->front();
    }
    return v && v->int_if() && *v->int_if() == 1;
}

std::string property_nesting(size_t n) {
    auto v = interp::pdfobject_to_stackvalue(nested_arrays(n, PDFObject(int64_t{1})), nullptr);
    return v && reaches_int(&*v, n) ? "" : "levels below " + std::to_string(limits::kMaxNesting) + " dropped";
}

// A property list of n values: one array of n - 1 integers.
std::string property_values(size_t n) {
    PDFArray a(n - 1, PDFObject(int64_t{1}));
    auto v = interp::pdfobject_to_stackvalue(PDFObject(std::move(a)), nullptr);
    if (!v || !v->array_if()) return "nothing";
    const size_t kept = v->array_if()->size();
    return kept == n - 1 ? "" : "kept " + std::to_string(kept) + " of " + std::to_string(n - 1);
}

// DecodeParms whose reference sits n arrays deep.
std::string decode_parms_depth(size_t n) {
    auto doc = open_built_pdf({{1, "<< /Type /Catalog >>"}, {5, "/Resolved"}});
    PDFObject out = interp::resolve_decode_parms(nested_arrays(n, PDFObject(PDFObjRef{5, 0})), *doc);
    const PDFObject* v = &out;
    for (size_t i = 0; i < n; ++i) v = &v->array_if()->front();
    return v->is_name() ? "" : "reference left unresolved";
}

// DecodeParms of n values visited before its last: an array, n - 2 integers, a reference.
std::string decode_parms_visits(size_t n) {
    auto doc = open_built_pdf({{1, "<< /Type /Catalog >>"}, {5, "/Resolved"}});
    PDFArray a(n - 2, PDFObject(int64_t{0}));
    a.push_back(PDFObject(PDFObjRef{5, 0}));
    PDFObject out = interp::resolve_decode_parms(PDFObject(std::move(a)), *doc);
    return out.array_if()->back().is_name() ? "" : "reference left unresolved";
}

std::string content_nesting(size_t n) {
    interp::PDFContentParser p({PdfBytes::copy_of(as_bytes(std::string(n, '[') + "1" + std::string(n, ']') + " x"))});
    auto t = p.next();
    if (!t || !t->operand_if()) return "no operand";
    return reaches_int(t->operand_if(), n) ? "" : "levels below " + std::to_string(limits::kMaxNesting) + " dropped";
}

// An image colour space reached through n resource names, the last naming DeviceRGB.
std::string colorspace_depth(size_t n) {
    PDFDict spaces;
    for (size_t k = 0; k < n; ++k) {
        spaces.set(Name("C" + std::to_string(k)),
                   PDFObject::name(k + 1 < n ? "C" + std::to_string(k + 1) : std::string("DeviceRGB")));
    }
    PDFDict resources;
    resources.set(Name("ColorSpace"), PDFObject(std::move(spaces)));
    const image::ImageColorSpace cs = image::image_colorspace(PDFObject::name("C0"), {nullptr, &resources});
    return cs.known && cs.components == 3 ? "" : "counted as unresolved";
}

// An Indexed space whose lookup stream holds n bytes (one grey entry).
std::string palette_stream(size_t n) {
    auto doc = open_built_pdf({{1, "<< /Type /Catalog >>"},
                               {5, "<< /Length " + std::to_string(n) + " >>\nstream\n" + std::string(n, 'x') +
                                       "\nendstream"}});
    const PDFObject cs(PDFArray{PDFObject::name("Indexed"), PDFObject::name("DeviceGray"), PDFObject(int64_t{0}),
                                PDFObject(PDFObjRef{5, 0})});
    return image::image_colorspace(cs, {doc.get(), nullptr}).palette ? "" : "no palette";
}

// A file of n bytes written by an image-export call over an input of `input_bytes`.
std::string export_budget(uint64_t input_bytes, size_t n) {
    image::ExportCall call(image::ExportCall::budget_for(input_bytes));
    return outcome(call.admit(n));
}

// n image streams whose export failed, the last of them remembered or not.
std::string remembered_failures(size_t n) {
    image::ExportCall call;
    for (uint64_t i = 0; i < n; ++i) call.remember_failed_export({true, i, 0}, PdfError::decode_error("bad"));
    return call.failed_export({true, n - 1, 0}) ? "" : "not remembered";
}

// n image exports of one page's run remembered by its call, the last of them or not: the page's
// run again is handed those remembered.
std::string remembered_page_exports(size_t n) {
    image::ExportCall call;
    for (uint64_t i = 0; i < n; ++i) call.record(0, image::ExportedImage{i, true, 1, i + 1, 0});
    return call.start_page(0).size() == n ? "" : "not remembered";
}

// The file name of a name that would make it n bytes long.
std::string image_file_name(size_t n) {
    const std::string name = image::ImageWriter::compose_filename(std::nullopt, std::string(n - 6, 'x'), 1, ".bin");
    return name.size() == n ? "" : "cut to " + std::to_string(name.size()) + " bytes";
}

// Data of n bytes decoded by the image filter chain under a limit of 16.
std::string image_chain(size_t n) {
    auto r = image::decode_image_data(PdfBytes::copy_of(ByteView(flate_of(n))),
                                      image::FilterList{{{"FlateDecode", {}}}}, kOut);
    if (!r) return refusal(r.error());
    return r->data.size() == n ? "" : "cut to " + std::to_string(r->data.size()) + " bytes";
}

std::vector<Case> cases() {
    using namespace std::string_literals;
    const std::string over_out = "decode error: output exceeds limit";
    const std::string parser_deep = "invalid token at position " + std::to_string(limits::kMaxNesting + 1) +
                                    ": nesting too deep";
    return {
        // Objects and syntax.
        {"kMaxNesting (object parser)", limits::kMaxNesting,
         [](size_t n) {
             const std::string s = std::string(n, '[') + "1" + std::string(n, ']');
             return outcome(parser::PDFParser(as_bytes(s)).parse_object());
         },
         parser_deep},
        {"kMaxNesting (PostScript parser)", limits::kMaxNesting,
         [](size_t n) {
             const std::string s = std::string(n, '[') + "1" + std::string(n, ']');
             return outcome(parser::PSStackParser::from_bytes(as_bytes(s)).next_object());
         },
         parser_deep},
        // A stream inside an array: its data may hold the limit's bytes before the endstream.
        {"kMaxDirectStreamBytes", limits::kMaxDirectStreamBytes,
         [](size_t n) {
             const std::string s = "[<<>>stream\n" + std::string(n, 'x') + "endstream]";
             return outcome(parser::PDFParser(as_bytes(s)).parse_object());
         },
         "invalid token at position 11: unexpected keyword: Stream"},
        // A header whose dictionary shows ">> stream" in strings before its own stream keyword,
        // once two objects that never end (an unclosed string each) have spent the scan's parses
        // of whole objects: tried at the limit's keywords, the last its own, it is found a stream.
        {"kMaxScanStreamTries", limits::kMaxScanStreamTries,
         [](size_t n) {
             const std::string s = repeat("0 0 obj (\n<< >> stream\n", 2) + "1 0 obj << " +
                                   repeat("/S (>> stream x) ", n - 1) + "/Length 1 >> stream\nx\nendstream endobj";
             const ByteView f = as_bytes(s);
             const document::StreamKeywords keywords(f);
             bool stream = false;
             document::scan_objects(
                 f, keywords, document::direct_length,
                 [&](const document::ObjHeader&, const document::ScannedStream* st) { stream = st; });
             return stream ? std::string() : "no stream";
         },
         "no stream"},
        {"kMaxNesting (content tokenizer)", limits::kMaxNesting, content_nesting, "levels below 256 dropped"},
        {"kMaxNesting (property values)", limits::kMaxNesting, property_nesting, "levels below 256 dropped"},

        // Decoders: the shared output limit (512 MiB) flows through each decoder's `limit`
        // parameter, walked here with a stand-in of 16 bytes.
        {"kMaxDecodedBytes (ASCII85)", kOut,
         [](size_t n) { return outcome(codec::ascii85decode(as_bytes(ascii85_of(n)), kOut)); }, over_out},
        {"kMaxDecodedBytes (ASCIIHex)", kOut,
         [](size_t n) { return outcome(codec::asciihexdecode(as_bytes(asciihex_of(n)), kOut)); }, over_out},
        {"kMaxDecodedBytes (RunLength)", kOut,
         [](size_t n) { return outcome(codec::rldecode(ByteView(runlength_of(n)), kOut)); }, over_out},
        {"kMaxDecodedBytes (LZW)", kOut, [](size_t n) { return outcome(codec::lzwdecode(ByteView(lzw_of(n)), kOut)); },
         over_out},
        {"kMaxDecodedBytes (Flate)", kOut,
         [](size_t n) { return outcome(document::flate_decode(ByteView(flate_of(n)), kOut)); },
         "decode error: decoded data exceed the limit of 16 bytes"},
        {"kMaxDecodedBytes (CCITT)", kOut,
         [](size_t n) { return outcome(codec::ccittfaxdecode(ByteView(ccitt_rows(n)), ccitt_params(8), kOut)); },
         "decode error: CCITTFaxDecode output exceeds the limit of 16 bytes"},
        {"kMaxDecodedBytes (filter chain)", kOut,
         [](size_t n) {
             return outcome(document::apply_filter_list(PdfBytes::copy_of(ByteView(flate_of(n))), {{"FlateDecode", {}}}, kOut));
         },
         "decode error: decoded data exceed the limit of 16 bytes"},
        // The image chain stops at its limit and keeps what came before; its checked form fails.
        {"kImageDecodeCap (image filter chain)", kOut, image_chain, "cut to 16 bytes"},
        {"kImageDecodeCap (checked image filter chain)", kOut,
         [](size_t n) {
             return outcome(image::decode_stream_data_limited(PdfBytes::copy_of(ByteView(flate_of(n))),
                                                              image::FilterList{{{"FlateDecode", {}}}}, kOut));
         },
         "decode error: decoded data exceeds expected size (17 > 16)"},

        // Image export: colour spaces, palettes, and the bytes one call may write (counted, not
        // written: the budget is admitted before a file is opened).
        {"kMaxColorSpaceDepth", limits::kMaxColorSpaceDepth, colorspace_depth, "counted as unresolved"},
        {"kMaxPaletteStreamBytes", limits::kMaxPaletteStreamBytes, palette_stream, "no palette"},
        {"kImageExportFloorBytes", limits::kImageExportFloorBytes, [](size_t n) { return export_budget(0, n); },
         "io error: image export stopped: the images of one call may take at most " +
             std::to_string(limits::kImageExportFloorBytes) + " bytes"},
        {"kImageExportBytesPerInputByte", limits::kImageExportBytesPerInputByte * limits::kImageExportFloorBytes,
         [](size_t n) { return export_budget(limits::kImageExportFloorBytes, n); },
         "io error: image export stopped: the images of one call may take at most " +
             std::to_string(limits::kImageExportBytesPerInputByte * limits::kImageExportFloorBytes) + " bytes"},
        {"kMaxImageFileNameBytes", limits::kMaxImageFileNameBytes, image_file_name, "cut to 255 bytes"},
        {"kMaxRememberedImageFailures", limits::kMaxRememberedImageFailures, remembered_failures, "not remembered"},
        {"kMaxRememberedPageExports", limits::kMaxRememberedPageExports, remembered_page_exports, "not remembered"},

        // CCITT columns: one value for the codec and both filter chains. A row at the limit is
        // 128 KiB, so the limit itself is walked.
        {"kMaxCcittColumns (codec)", limits::kMaxCcittColumns,
         [](size_t n) { return outcome(codec::ccittfaxdecode(ByteView(ccitt_rows(1)), ccitt_params(n))); },
         "decode error: CCITTFaxDecode: Columns 1048577 exceeds the supported maximum of 1048576"},
        {"kMaxCcittColumns (filter chain)", limits::kMaxCcittColumns,
         [](size_t n) {
             return outcome(document::apply_filter_list(PdfBytes::copy_of(ByteView(ccitt_rows(1))),
                                                        {{"CCITTFaxDecode", ccitt_dict(n)}}));
         },
         "decode error: invalid CCITTFaxDecode Columns: 1048577"},
        {"kMaxCcittColumns (image filter chain)", limits::kMaxCcittColumns,
         [](size_t n) {
             return outcome(image::decode_image_data(PdfBytes::copy_of(ByteView(ccitt_rows(1))),
                                                     image::FilterList{{{"CCITTFaxDecode", ccitt_dict(n)}}}, std::nullopt));
         },
         "decode error: invalid CCITTFaxDecode Columns: 1048577"},

        // Document.
        {"kMaxFetchDepth", limits::kMaxFetchDepth,
         [](size_t n) {
             std::vector<document::FetchGuard> held;
             for (uint32_t id = 1; id <= n; ++id) {
                 auto g = document::FetchGuard::enter(0xF00D, id);
                 if (!g) return refusal(g.error());
                 held.push_back(std::move(*g));
             }
             return ""s;
         },
         "PDF syntax error: object fetches nested too deeply at obj 65"},
        {"kMaxReferenceChain", limits::kMaxReferenceChain, resolve_chain,
         "PDF syntax error: reference chain too long at obj 4098"},
        {"kMaxNumberTreeDepth (page labels)", limits::kMaxNumberTreeDepth, label_tree, "deepest level not read"},
        {"kMaxStatedPageCount", limits::kMaxStatedPageCount, stated_count, "taken as 1048576"},
        {"kMaxRememberedStreamFailures", limits::kMaxRememberedStreamFailures, remembered_refusals, "not remembered"},
        {"kMaxRomanLabelValue", limits::kMaxRomanLabelValue,
         [](size_t n) {
             const std::string s = document::format_roman(static_cast<uint32_t>(n));
             return s.front() == 'm' ? "" : "written as " + s;
         },
         "written as 100000"},

        // Fonts.
        {"kMaxCidRangeSpan", limits::kMaxCidRangeSpan, cidrange_span, "code 0 not mapped"},
        {"kMaxCidRangeCodes", limits::kMaxCidRangeCodes, cidrange_total, "code 65 not mapped"},
        {"kMaxBfRangeArrayItems", limits::kMaxBfRangeArrayItems, bfrange_array, "code 65536 not mapped"},
        {"kMaxCodesPerSubtable", limits::kMaxCodesPerSubtable, truetype_codes, "code 65 not mapped"},

        // Page interpretation. The page bounds are walked with stand-ins of 16 through PageLimits
        // (interp_budget_test walks the real values).
        {"kMaxPageContentBytes", kOut,
         [](size_t n) {
             return page_bound(n, &interp::PageLimits::content_bytes,
                               [](interp::PageBudget& b, size_t k) { return b.run_content(k); });
         },
         "decode error: decoded data exceed the limit of 16 bytes"},
        {"kMaxPageOperators", kOut,
         [](size_t n) {
             return page_bound(n, &interp::PageLimits::operators, [](interp::PageBudget& b, size_t k) {
                 for (size_t i = 0; i < k; ++i)
                     if (!b.count_operator()) return false;
                 return true;
             });
         },
         "decode error: page content exceeds the limit of 16 operators"},
        {"kMaxPageTextBytes", kOut,
         [](size_t n) {
             return page_bound(n, &interp::PageLimits::text_bytes,
                               [](interp::PageBudget& b, size_t k) { return b.count_text(k); });
         },
         "decode error: page content exceeds the limit of 16 bytes of shown text"},
        {"kMaxPageGraphics", kOut,
         [](size_t n) {
             return page_bound(n, &interp::PageLimits::graphics,
                               [](interp::PageBudget& b, size_t k) { return b.count_graphics(k); });
         },
         "decode error: page content exceeds the limit of 16 path segments and images"},
        // The call's budget: the total walked with a stand-in of 16, the floor and the ratio at the
        // input size where the ratio takes over (4,294,967 bytes).
        {"kCallContentFloor", kOut, call_bound,
         "decode error: pages of this call exceed the limit of 16 bytes of decoded content"},
        {"kCallContentPerInputByte", limits::kCallContentFloor / limits::kCallContentPerInputByte, call_budget_of_input,
         "budget 2147484000"},
        // Shared streams: the size counted once per call, what a call keeps of them, and their runs
        // after the first page (a stand-in of 16; the ratio where it passes the floor, 2 MiB).
        {"kMaxCallSharedStreamBytes", limits::kMaxCallSharedStreamBytes, shared_stream_size, "counted on each page"},
        {"kMaxCallKeptSharedBytes", limits::kMaxCallKeptSharedBytes, kept_shared_bytes, "kept 67108864 of 67108865"},
        {"kCallSharedRunsFloor", kOut, shared_runs_bound,
         "decode error: pages of this call exceed the limit of 16 bytes of decoded content"},
        {"kCallSharedRunsPerInputByte", limits::kCallSharedRunsFloor / limits::kCallSharedRunsPerInputByte,
         shared_runs_of_input, "budget 8589938688"},
        {"kMaxFormDepth", limits::kMaxFormDepth, nested_forms, "drew 64 levels"},
        {"kMaxFormRunsPerPage", kOut, form_runs, "decode error: page content exceeds the limit of 16 form runs"},
        {"kMaxPropertyValues", limits::kMaxPropertyValues, property_values, "kept 65535 of 65536"},
        {"kMaxDecodeParmsDepth", static_cast<size_t>(limits::kMaxDecodeParmsDepth), decode_parms_depth,
         "reference left unresolved"},
        {"kMaxDecodeParmsVisits", limits::kMaxDecodeParmsVisits, decode_parms_visits, "reference left unresolved"},

        // Table work, walked with stand-ins of 16 through TableLimits (table_grid_test walks the
        // crossings at full size, test_tables.py all three).
        {"kMaxTableCrossings", kOut, table_crossings,
         "decode error: page tables exceed the limit of 16 rule crossings"},
        {"kMaxTableCells", kOut, table_cells,
         "decode error: page tables exceed the limit of 16 table cells (rows x columns)"},
        {"kMaxTableCharTests", kOut, table_char_tests,
         "decode error: page tables exceed the limit of 16 character tests"},
    };
}

TEST(Limits, EachLimitAcceptsItsEdgeAndRefusesOneMore) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(c.probe(c.edge), "") << "at " << c.edge;
        EXPECT_EQ(c.probe(c.edge + 1), c.refused) << "at " << c.edge + 1;
    }
}

// The limits not walked above: too large to reach in a test and taken by no parameter, or
// walked by the test of their own subsystem (named), or only reachable from Python (the binding's
// tests walk them). Their relations are fixed here.

// The page may run what the decoders may produce, and no more; image export decodes less.
static_assert(limits::kMaxPageContentBytes == limits::kMaxDecodedBytes);
static_assert(limits::kImageDecodeCap <= limits::kMaxDecodedBytes);
// One image decoded to the cap fits the budget of bytes an export call writes, with room to spare.
static_assert(limits::kImageExportFloorBytes > limits::kImageDecodeCap + limits::kImageDecodeCap / 8);
// A CCITT row at the limit is small next to what one decoder may produce.
static_assert(limits::kMaxCcittColumns / 8 * 2 < limits::kMaxDecodedBytes);
// Every object a file can hold decrypts whole, converts to Python without RecursionError, and
// resolves further than any fetch can nest.
static_assert(limits::kMaxDecryptDepth == static_cast<int>(limits::kMaxNesting));
static_assert(limits::kMaxConvertDepth > static_cast<int>(limits::kMaxNesting) + 1);
static_assert(limits::kMaxFetchDepth <= limits::kMaxReferenceChain);
// An array-form bfrange may fill a whole two-byte row, as a cidrange may.
static_assert(limits::kMaxBfRangeArrayItems == limits::kMaxCidRangeSpan);
// The heavy-page thresholds sit below the page bounds (otherwise no page would be heavy).
static_assert(limits::kHeavyPageDecodedBytes < limits::kMaxPageContentBytes);
static_assert(limits::kHeavyPageTextBytes < limits::kMaxPageTextBytes);
static_assert(limits::kHeavyPageGraphics < limits::kMaxPageGraphics);
// Walked by their own tests: kMaxGroupingEntries (layout_group_test, through the bound
// parameter), kMaxTableCrossings at full size (table_grid_test), kMaxLayoutPadding (table_text_test),
// kBmpBelievableBytes and kImageDecodeCap at full size (image_writer_test), the page bounds at
// full size (interp_budget_test). Caches (object, font, page, object-stream) only bound memory;
// kMaxXRefFieldWidth and kMaxTrailerXRefCandidates only cut damaged cross references short.

}  // namespace
