/*
 * Records what is drawn on a page as items in arena memory and turns them into an LTPage.
 * begin_page opens the page's container in cur_item_; begin_figure sets the open container aside
 * on stack_, and end_figure brings it back with the closed figure added, so new items go to
 * whichever container is open. Text-only recording skips paths and images and sends the page's own
 * characters straight to the analysis when laparams_ is set. Figures must be closed before
 * end_page_arena, which end_page calls before it builds the page and analyses it.
 */
#include "core/device/layout_analyzer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/error.h"
#include "core/font/font.h"

namespace kestune::device {

using arena::ArenaChar;
using arena::ArenaCurve;
using arena::ArenaDash;
using arena::ArenaFigure;
using arena::ArenaImage;
using arena::ArenaLine;
using arena::ArenaPathOp;
using arena::ArenaPathStyle;
using arena::ArenaRect;

namespace {

// Indexed by the numeric value of PathSegment::kind, so the order here must match that
// enumeration.
constexpr char kOpLetters[] = {'m', 'l', 'c', 'h'};

// Exact comparison without tolerance; a point with a NaN coordinate equals nothing, not even
// itself.
bool same_point(const Point& a, const Point& b) { return a[0] == b[0] && a[1] == b[1]; }

// |u - v| < 1e-6, false for NaN.
bool approx_eq(double u, double v) { return std::fabs(u - v) < 1e-6; }

// "(cid:N)" into a caller's buffer.
std::string_view cid_text(uint32_t cid, char (&buf)[24]) {
    static constexpr char prefix[] = "(cid:";
    size_t n = sizeof prefix - 1;
    std::memcpy(buf, prefix, n);
    char digits[12];
    size_t d = 0;
    // The digits come out lowest first and are copied back in reverse: 120 is stored as 0, 2, 1
    // and written as "(cid:120)". The do-while gives cid 0 its one digit. At most 5 + 10 + 1 = 16
    // characters are used, and the result is a view that lives only as long as buf.
    do {
        digits[d++] = static_cast<char>('0' + cid % 10);
        cid /= 10;
    } while (cid != 0);
    while (d > 0) buf[n++] = digits[--d];
    buf[n++] = ')';
    return std::string_view(buf, n);
}

// (a * d) * scaling > 0 and c * b <= 0; false when a product is NaN.
bool upright_of(const Matrix& m, double scaling) { return (m[0] * m[3]) * scaling > 0 && (m[2] * m[1]) <= 0; }

}  // namespace

// The views in `out` point into the coordinates of `path`, so `path` must outlive their use.
// paint_segments passes the member ops_, whose capacity is reused from path to path.
void path_segments_to_path_ops(std::span<const interp::PathSegment> path, std::vector<PathOpView>& out) {
    out.clear();
    out.reserve(path.size());
    for (const interp::PathSegment& s : path) {
        out.push_back({kOpLetters[static_cast<size_t>(s.kind)], std::span<const double>(s.pts.data(), s.coord_count())});
    }
}

PDFLayoutAnalyzer::PDFLayoutAnalyzer(std::optional<layout::LAParams> laparams, int32_t pageno,
                                     arena::ArenaContext arena, SharedImageWriter image_writer)
    : pageno_(pageno), laparams_(std::move(laparams)), image_writer_(std::move(image_writer)), arena_(arena) {}

// Must come before anything is recorded on a page. The font, glyph and colour-space caches hold
// keys interned for one page, so they are emptied here and no key is carried into the next.
void PDFLayoutAnalyzer::begin_page(const Rect& mediabox, const Matrix& ctm) {
    marked_content_.clear();
    cur_item_.reset();
    last_font_.reset();
    last_font_key_ = 0;
    last_font_slot_ = 0;
    font_slots_.clear();
    slot_fonts_.clear();
    glyphs_.clear();
    glyph_count_ = 0;
    recent_cs_names_ = {};
    // The page container starts at the origin whatever the media box's corner is; only the size is
    // taken. A 612 by 792 box under a quarter-turn ctm gives a page 792 wide and 612 high.
    const Rect r = utils::apply_matrix_rect(ctm, mediabox);
    const double w = std::fabs(r[0] - r[2]);
    const double h = std::fabs(r[1] - r[3]);
    cur_item_.emplace(Container{std::pmr::vector<ArenaItem>(arena_.bump()), Rect{0.0, 0.0, w, h}});
    // The page's characters for text-only analysis live in the worker's page memory, like its
    // records, with room for a page of text at once.
    page_chars_.emplace(true, arena_.bump());
    if (text_only_ && laparams_) page_chars_->reserve_chars(kPageCharsReserve);
}

std::optional<arena::ArenaPage> PDFLayoutAnalyzer::end_page_arena() {
    // A container left on stack_ means a figure was begun and not ended; cur_item_ would then be
    // that figure and not the page.
    if (!stack_.empty()) fatal_internal("stack not empty");
    if (!cur_item_) return std::nullopt;
    // The page takes the current number, and the counter moves on only when a page was really
    // open; a call without one returns nothing and leaves the number unchanged.
    arena::ArenaPage page{std::move(cur_item_->items), cur_item_->bbox, 0.0, pageno_};
    cur_item_.reset();
    ++pageno_;
    return page;
}

std::optional<layout::LTPage> PDFLayoutAnalyzer::end_page() {
    // Closing the arena page first checks the figure nesting and advances the page number; the
    // records it returns are then turned into layout items one by one, in drawing order.
    std::optional<arena::ArenaPage> recorded = end_page_arena();
    if (!recorded) return std::nullopt;
    layout::LTPage page(recorded->pageid, recorded->bbox, 0.0);
    arena::Materializer m(arena_, text_only_);
    page.container.items.reserve(recorded->items.size());
    for (const ArenaItem& r : recorded->items) page.add(m.item(r));
    if (text_only_ && laparams_) {
        // The page's own characters were gathered for the analysis as they were shown (see
        // append_text_char); its figures keep theirs.
        layout::LayoutArena chars = std::move(*page_chars_);
        // Cleared at once because its content has been moved away; append_text_char tests
        // page_chars_ before it adds to it.
        page_chars_.reset();
        page.container.analyze_with_chars(*laparams_, keep_groups_, std::move(chars));
    } else if (laparams_) {
        page.analyze(*laparams_, keep_groups_);
    }
    return page;
}

void PDFLayoutAnalyzer::begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) {
    if (cur_item_) {
        // The enclosing page or figure waits on stack_ with the items it has so far, so figures
        // can nest to any depth. With no container open, nothing is pushed, and end_figure relies
        // on that.
        stack_.push_back(std::move(*cur_item_));
        cur_item_.reset();
    }
    const Matrix fm = utils::mult_matrix(matrix, ctm_);
    // The box arrives as a Form's BBox, two corners (x0, y0, x1, y1), the way PDF defines it;
    // the figure keeps it as (x, y, width, height), and both boxes are formed from that one form.
    // Images come as (0, 0, 1, 1), which both readings agree on.
    const Rect xywh{bbox[0], bbox[1], bbox[2] - bbox[0], bbox[3] - bbox[1]};
    // A BBox of (10, 20, 110, 70) is kept as (10, 20, 100, 50), and its corners are rebuilt as
    // (10, 20, 110, 70) before the matrix maps them.
    const auto [x, y, w, h] = xywh;
    const Rect mapped = utils::apply_matrix_rect(fm, Rect{x, y, x + w, y + h});
    figure_stack_.push_back({intern(name), xywh, fm});
    cur_item_.emplace(Container{std::pmr::vector<ArenaItem>(arena_.bump()), mapped});
}

void PDFLayoutAnalyzer::end_figure(std::string_view /*name*/) {
    if (!cur_item_) return;
    Container closed = std::move(*cur_item_);
    cur_item_.reset();
    if (figure_stack_.empty()) return;
    const FigureState fig = figure_stack_.back();
    figure_stack_.pop_back();
    // No waiting parent means the figure was begun outside a page: its content is dropped and no
    // container stays open.
    if (stack_.empty()) return;
    Container parent = std::move(stack_.back());
    stack_.pop_back();
    // Text-only recording keeps a figure only for the text in it: one without any (a symbol drawn
    // thousands of times on a map, an image) would cost the page its record and nothing else.
    if (!text_only_ || !closed.items.empty()) {
        // The figure joins its parent only when it closes, after what the parent had received
        // before it, which keeps the drawing order.
        parent.items.push_back(ArenaFigure{fig.name, fig.bbox, fig.matrix, std::move(closed.items)});
    }
    cur_item_.emplace(std::move(parent));
}

void PDFLayoutAnalyzer::paint_segments(const PDFGraphicState& gstate, bool stroke, bool fill, bool evenodd,
                                       std::span<const interp::PathSegment> path) {
    // Returns before the conversion, so text-only recording spends nothing on paths.
    if (text_only_) return;
    path_segments_to_path_ops(path, ops_);
    paint_path(gstate, stroke, fill, evenodd, ops_);
}

void PDFLayoutAnalyzer::paint_path(const PDFGraphicState& gstate, bool stroke, bool fill, bool evenodd,
                                   std::span<const PathOpView> path) {
    // A path that does not start with a move has no starting point and is dropped whole.
    if (text_only_ || path.empty() || path[0].op != 'm') return;
    size_t moves = 0;
    // The common case of a single move goes on as it is; only paths with several moves need to be
    // cut up.
    for (const PathOpView& op : path) moves += op.op == 'm';
    if (moves == 1) {
        paint_single(gstate, stroke, fill, evenodd, path);
        return;
    }
    // Sub-paths: an m followed by at least one other operation; an m followed by an m is dropped.
    size_t i = 0;
    // Each piece runs from one m up to the next. For m l h m m l the pieces are "mlh", a lone "m",
    // which is dropped, and "ml"; each kept piece becomes an item of its own with the same paint
    // flags.
    while (i < path.size()) {
        if (path[i].op != 'm') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < path.size() && path[j].op != 'm') ++j;
        if (j > i + 1) paint_single(gstate, stroke, fill, evenodd, path.subspan(i, j - i));
        i = j;
    }
}

// Builds shape_, the operation letters, and pts_, one mapped end point per letter, side by side,
// then chooses a line, a rectangle or a curve from them. Both are members reused between calls, so
// they are cleared first and must keep equal lengths.
void PDFLayoutAnalyzer::paint_single(const PDFGraphicState& gstate, bool stroke, bool fill, bool evenodd,
                                     std::span<const PathOpView> path) {
    // The last two operands of an operation: its end point (control points are not shape points).
    const auto end_point = [](const PathOpView& op) -> Point {
        const size_t n = op.operands.size();
        if (n < 2) return Point{0.0, 0.0};
        return Point{op.operands[n - 2], op.operands[n - 1]};
    };
    shape_.clear();
    pts_.clear();
    const Point start = end_point(path[0]);
    std::pmr::vector<ArenaPathOp> original(arena_.bump());
    original.reserve(path.size());
    for (const PathOpView& op : path) {
        shape_.push_back(op.op);
        // A close operation carries no operands, so it is given the starting point, where it
        // returns to.
        pts_.push_back(utils::apply_matrix_pt(ctm_, op.op == 'h' ? start : end_point(op)));
        ArenaPathOp rec;
        rec.op = op.op;
        // The original path keeps control points too: a curve with six operands gives three
        // points, a close gives none. The size check keeps surplus operands from running past the
        // fixed array.
        for (size_t k = 0; k + 1 < op.operands.size() && rec.npts < rec.pts.size(); k += 2) {
            rec.pts[rec.npts++] = utils::apply_matrix_pt(ctm_, Point{op.operands[k], op.operands[k + 1]});
        }
        original.push_back(rec);
    }

    // A closing line back to the start folds into the close operation.
    const size_t len = shape_.size();
    // A rectangle whose fourth side is drawn before the close, "mllllh", becomes "mlllh" and is
    // then recognised below. The point dropped is that of the h, which equals the one before it.
    // The original path was recorded earlier and keeps the extra line.
    if (len > 3 && shape_.ends_with("lh") && same_point(pts_[len - 2], pts_[0])) {
        shape_.resize(len - 2);
        shape_.push_back('h');
        pts_.pop_back();
    }

    ArenaPathStyle style;
    style.linewidth = gstate.linewidth;
    style.stroke = stroke;
    style.fill = fill;
    style.evenodd = evenodd;
    // Colour ids are given in order of first use, so swapping these two lines would change the
    // numbering; push_char interns in the opposite order.
    style.stroking_color = arena_.intern_color(gstate.scolor.components().span());
    style.non_stroking_color = arena_.intern_color(gstate.ncolor.components().span());
    style.original_path.emplace(std::move(original));
    if (gstate.dash) {
        style.dashing_style.emplace(
            ArenaDash{std::pmr::vector<double>(gstate.dash->first.begin(), gstate.dash->first.end(), arena_.bump()),
                      gstate.dash->second});
    }
    style.mcid = current_mcid();
    style.tag = current_tag_key();

    if (shape_ == "ml" || shape_ == "mlh") {
        append(ArenaLine{std::move(style), pts_[0], pts_[1]});
        return;
    }
    // Four corners plus a return to the first. With an h the fifth point is the start by
    // construction; with a fourth line it must match exactly.
    if ((shape_ == "mlllh" || shape_ == "mllll") && pts_.size() >= 5) {
        const auto [x0, y0] = pts_[0];
        const auto [x1, y1] = pts_[1];
        const auto [x2, y2] = pts_[2];
        const auto [x3, y3] = pts_[3];
        const bool closed = same_point(pts_[0], pts_[4]);
        // The sides must run along the axes, starting either up or across. (0,0) (0,5) (9,5) (9,0)
        // passes as vertical first and gives the rectangle 0, 0, 9, 5 from corners 0 and 2. Under
        // a slanted ctm neither test holds and the shape is stored as a curve.
        const bool vertical_first =
            approx_eq(x0, x1) && approx_eq(y1, y2) && approx_eq(x2, x3) && approx_eq(y3, y0);
        const bool horizontal_first =
            approx_eq(y0, y1) && approx_eq(x1, x2) && approx_eq(y2, y3) && approx_eq(x3, x0);
        if (closed && (vertical_first || horizontal_first)) {
            append(ArenaRect{std::move(style), Rect{x0, y0, x2, y2}});
            return;
        }
    }
    // Whatever is left is a curve, with end points only; its control points are found in the
    // original path.
    append(ArenaCurve{std::move(style), std::pmr::vector<Point>(pts_.begin(), pts_.end(), arena_.bump())});
}

void PDFLayoutAnalyzer::render_image(std::string_view name, const PDFStream& stream, const PDFDict* resources) {
    if (text_only_ || stack_.empty()) return;  // images are recorded inside their figure only
    const Rect bbox = cur_item_ ? cur_item_->bbox : Rect{0.0, 0.0, 0.0, 0.0};
    const auto int32_of = [](const PDFObject* o) -> std::optional<int32_t> {
        if (o && o->is_int()) return static_cast<int32_t>(std::get<int64_t>(o->variant()));  // low 32 bits
        return std::nullopt;
    };
    // The short keys are the abbreviations PDF allows in inline images. A size that is missing or
    // not an integer stays empty.
    arena::SrcSize srcsize{int32_of(stream.get_any({"Width", "W"})), int32_of(stream.get_any({"Height", "H"}))};
    const PDFObject* im = stream.get_any({"ImageMask", "IM"});
    const bool imagemask = im && im->is_bool() && std::get<bool>(im->variant());
    // An image that states no integer bit depth is recorded with 1 bit per component.
    const int32_t bits = int32_of(stream.get_any({"BitsPerComponent", "BPC"})).value_or(1);

    // Built in place so that the colour-space list keeps the arena's allocator (a move assignment
    // would leave it on the heap).
    ArenaImage rec{.name = intern(name),
                   .bbox = bbox,
                   .srcsize = srcsize,
                   .imagemask = imagemask,
                   .bits = bits,
                   .colorspace = std::pmr::vector<Key>(arena_.bump())};
    // A colour space is a single name or an array. From an array only the direct names are kept,
    // in order: [/Indexed /DeviceRGB 255 ...] gives Indexed and DeviceRGB, while numbers, strings
    // and nested arrays are passed over.
    if (const PDFObject* cs = stream.get_any({"ColorSpace", "CS"})) {
        if (const Name* n = cs->name_if()) {
            rec.colorspace.push_back(intern(n->view()));
        } else if (const PDFArray* a = cs->array_if()) {
            for (const PDFObject& e : *a) {
                if (const Name* n = e.name_if()) rec.colorspace.push_back(intern(n->view()));
            }
        }
    }
    // Has to run before append, which moves the record and its colour-space list away.
    if (image_writer_) {
        std::vector<std::string_view> spaces;
        spaces.reserve(rec.colorspace.size());
        for (Key k : rec.colorspace) spaces.push_back(arena_.resolve(k));
        // Failures are not reported: an image that cannot be exported is left out.
        (void)image_writer_->export_image(name, stream, srcsize, bits, spaces, resources);
    }
    append(std::move(rec));
}

void PDFLayoutAnalyzer::begin_tag(const parser::PSLiteral& tag, const std::optional<interp::PDFStackDict>& props) {
    std::optional<int32_t> mcid;
    if (props) {
        if (const interp::PDFStackValue* v = props->get("MCID")) {
            if (const int64_t* i = v->int_if()) mcid = static_cast<int32_t>(*i);  // low 32 bits
        }
    }
    // An entry is pushed even when there is no MCID, because each end_tag removes exactly one.
    marked_content_.push_back({intern(tag.name.view()), mcid});
}

void PDFLayoutAnalyzer::end_tag() {
    // An end without a matching begin is ignored.
    if (!marked_content_.empty()) marked_content_.pop_back();
}

// Searches from the innermost tag outwards: inside a tag with MCID 3, a nested tag that has none
// still yields 3.
std::optional<int32_t> PDFLayoutAnalyzer::current_mcid() const {
    for (auto it = marked_content_.rbegin(); it != marked_content_.rend(); ++it) {
        if (it->mcid) return it->mcid;
    }
    return std::nullopt;
}

// ---- characters ----

Key PDFLayoutAnalyzer::font_name_key(const font::PDFFont& font) {
    // A font known only by reference reuses the key when it is the last one seen, but is given no
    // slot, so its glyphs are not cached.
    if (last_font_ && last_font_.get() == &font) return last_font_key_;
    const std::optional<std::string> name = font.fontname();
    return intern(name ? std::string_view(*name) : std::string_view("unknown"));
}

Key PDFLayoutAnalyzer::font_name_key(const std::shared_ptr<const font::PDFCIDFont>& font) {
    if (last_font_ && last_font_ == font) return last_font_key_;
    // Fonts are numbered in order of first use on the page, and a font keeps its number when the
    // text returns to it, so glyphs cached under that slot are found again.
    auto [it, added] = font_slots_.try_emplace(font.get(), static_cast<uint32_t>(slot_fonts_.size()));
    if (added) {
        const std::optional<std::string> name = font->fontname();
        slot_fonts_.emplace_back(font, intern(name ? std::string_view(*name) : std::string_view("unknown")));
    }
    last_font_slot_ = it->second;
    last_font_key_ = slot_fonts_[last_font_slot_].second;
    last_font_ = font;
    return last_font_key_;
}

PDFLayoutAnalyzer::GlyphInfo PDFLayoutAnalyzer::compute_glyph(const font::PDFFont& font, uint32_t cid) {
    char buf[24];
    const std::optional<std::string> unichr = font.to_unichr(cid);
    GlyphInfo g;
    // A glyph without a Unicode mapping is written as its "(cid:N)" text, interned while buf is
    // still alive.
    g.text = intern(unichr ? std::string_view(*unichr) : cid_text(cid, buf));
    g.width = font.char_width(cid);
    g.disp = font.char_disp(cid);
    return g;
}

namespace {

// The mask must be the table size minus one and the size a power of two, which holds because the
// table starts at 256 entries and doubles.
size_t glyph_hash(uint64_t key, size_t mask) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; }

}  // namespace

void PDFLayoutAnalyzer::grow_glyphs() {
    std::vector<GlyphEntry> old = std::move(glyphs_);
    glyphs_.assign(old.empty() ? 256 : old.size() * 2, GlyphEntry{});
    const size_t mask = glyphs_.size() - 1;
    // An entry's place depends on the mask, so each one is inserted afresh; key 0 marks an empty
    // place.
    for (GlyphEntry& e : old) {
        if (e.key == 0) continue;
        size_t i = glyph_hash(e.key, mask);
        while (glyphs_[i].key != 0) i = (i + 1) & mask;
        glyphs_[i] = std::move(e);
    }
}

// Open addressing with linear probing. The returned reference points into the table and holds only
// until a later call makes it grow.
const PDFLayoutAnalyzer::GlyphInfo& PDFLayoutAnalyzer::cached_glyph(uint32_t slot, const font::PDFFont& font,
                                                                    uint32_t cid) {
    // Keeps the table at most half full, so a probe always meets an empty place and ends. An empty
    // table grows on first use, and one of 256 entries grows when 128 are taken, since 129 * 2
    // exceeds 256.
    if ((glyph_count_ + 1) * 2 > glyphs_.size()) grow_glyphs();
    // Adding 1 to the slot keeps the key from being 0, the empty mark: slot 0 with cid 0 gives 1
    // << 32.
    const uint64_t key = (uint64_t{slot} + 1) << 32 | cid;
    const size_t mask = glyphs_.size() - 1;
    size_t i = glyph_hash(key, mask);
    while (glyphs_[i].key != 0) {
        if (glyphs_[i].key == key) return glyphs_[i].info;
        i = (i + 1) & mask;
    }
    // The key is set after the glyph is computed, so if the font calls throw, the place still
    // counts as empty.
    glyphs_[i].info = compute_glyph(font, cid);
    glyphs_[i].key = key;
    ++glyph_count_;
    return glyphs_[i].info;
}

Key PDFLayoutAnalyzer::colorspace_key(const std::string& name) {
    // Two names are remembered, enough for text whose stroking and non-stroking spaces differ. Key
    // 0 marks an unused place, so an empty name does not match one.
    for (const auto& [cached, key] : recent_cs_names_)
        if (key != 0 && cached == name) return key;
    const Key key = intern(name);
    recent_cs_names_[1] = std::move(recent_cs_names_[0]);
    recent_cs_names_[0] = {name, key};
    return key;
}

// Used in text-only recording. Characters inside a figure, or on a page without layout analysis,
// become records in the open container, holding a box and text only.
void PDFLayoutAnalyzer::append_text_char(const Rect& box, Key text) {
    if (!cur_item_) return;
    if (laparams_ && stack_.empty() && page_chars_) {
        // A character of the page itself goes straight to the analysis (its text stays in the
        // page arena until the page is done).
        page_chars_->push_char(layout::LTComponent::from_rect(box), arena_.resolve(text));
        return;
    }
    // Made in place in the list: the record is written once.
    ArenaChar& c = std::get<ArenaChar>(cur_item_->items.emplace_back(std::in_place_type<ArenaChar>));
    c.bbox = box;
    c.text = text;
}

void PDFLayoutAnalyzer::push_char(const Rect& box, Key text, Key fontname, double size, bool upright, double adv,
                                  const Matrix& matrix, const PDFGraphicState& gstate) {
    ArenaChar c;
    c.bbox = box;
    c.text = text;
    c.fontname = fontname;
    c.size = size;
    c.upright = upright;
    c.adv = adv;
    c.matrix = matrix;
    // Non-stroking first: colour ids follow first use.
    c.ncolor = arena_.intern_color(gstate.ncolor.components().span());
    c.scolor = arena_.intern_color(gstate.scolor.components().span());
    c.tag = current_tag_key();
    c.ncs_name = colorspace_key(gstate.ncs.name);
    c.scs_name = colorspace_key(gstate.scs.name);
    c.mcid = current_mcid();
    append(std::move(c));
}

// Works out the character's box in text space, maps it through `matrix` and records it. The
// advance is returned the same way in both recording modes, unmapped, for the caller to move on
// by.
KESTUNE_FMA_CLONES double PDFLayoutAnalyzer::render_char(const Matrix& matrix, const font::PDFFont& font, Key fontname, double fontsize,
                                      double scaling, double rise, uint32_t cid, const PDFGraphicState& gstate) {
    // The font of the text state has a slot (font_name_key gave `fontname`): its glyphs are
    // worked out once per page. Any other font is asked every time.
    GlyphInfo uncached;
    // Both branches give an lvalue, so a cached glyph is used in place without a copy.
    const GlyphInfo& glyph = last_font_ && last_font_.get() == &font ? cached_glyph(last_font_slot_, font, cid)
                                                                     : (uncached = compute_glyph(font, cid));
    const Key text = glyph.text;
    const double width = glyph.width;
    const font::CharDisp& disp = glyph.disp;
    // Width 0.5 at font size 12 and scaling 1 advances by 6. The grouping of these products fixes
    // their rounding; regrouping them can change the last bits of boxes and advances.
    const double adv = (width * fontsize) * scaling;
    const bool vertical = font.is_vertical();
    double lx, ly, ux, uy;
    // Places the glyph by its vertical origin, given in thousandths of the font size; a missing vx
    // means half the size. Size 10, vx 500, vy 880, width -1 and no rise give x from -5 to 5 and y
    // from -8.8 to 1.2. A vertical font whose glyph has no such displacement uses the horizontal
    // box.
    if (const auto* v = std::get_if<font::VerticalDisp>(&disp); vertical && v) {
        const double vx = v->vx ? (*v->vx * fontsize) * 0.001 : 0.5 * fontsize;
        const double vy = ((1000 - v->vy) * fontsize) * 0.001;
        lx = -vx;
        ly = adv + (rise + vy);
        ux = fontsize - vx;
        uy = rise + vy;
    } else {
        // The box stands on the descent line and is as tall as the font's height: size 10, descent
        // -0.2 and height 0.9 give y from -2 to 7.
        const double dsc = font.get_descent() * fontsize;
        lx = 0.0;
        ly = rise + dsc;
        ux = adv;
        uy = font.get_height() * fontsize + (rise + dsc);
    }
    const Rect box = utils::apply_matrix_rect(matrix, Rect{lx, ly, ux, uy});
    if (text_only_) {
        append_text_char(box, text);
        return adv;
    }
    const bool upright = upright_of(matrix, scaling);
    // Measured on the mapped box, so the matrix counts: the 9 units above become 18 under a
    // doubling matrix. Vertical text is measured across its column.
    const double size = vertical ? box[2] - box[0] : box[3] - box[1];
    push_char(box, text, fontname, size, upright, adv, matrix, gstate);
    return adv;
}

double PDFLayoutAnalyzer::render_char_without_font(const PDFGraphicState& gstate, const FallbackCharRender& args) {
    char buf[24];
    std::string_view text;
    // Codes of printable ASCII stand for themselves, so 65 gives "A"; others are spelled out, so
    // 200 gives "(cid:200)".
    if (args.cid >= 32 && args.cid <= 126) {
        buf[0] = static_cast<char>(args.cid);
        text = std::string_view(buf, 1);
    } else {
        text = cid_text(args.cid, buf);
    }
    const Key text_key = intern(text);
    // Without font metrics the box is estimated from the size alone: 0.6 of it wide and one size
    // tall, starting a quarter below the baseline. Size 10 with scaling 1 and no rise gives an
    // advance of 6 and y from -2.5 to 7.5.
    const double adv = (args.fontsize * args.scaling) * 0.6;
    const double y0 = (-0.25 * args.fontsize) + args.rise;
    const double y1 = args.fontsize + y0;
    const Rect box = utils::apply_matrix_rect(args.char_matrix, Rect{0.0, y0, adv, y1});
    if (text_only_) {
        append_text_char(box, text_key);
        return adv;
    }
    const bool upright = upright_of(args.char_matrix, args.scaling);
    const Key fontname = intern(args.fallback_fontname.value_or("unknown"));
    push_char(box, text_key, fontname, box[3] - box[1], upright, adv, args.char_matrix, gstate);
    return adv;
}

}  // namespace kestune::device
