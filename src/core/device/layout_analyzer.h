// PDFLayoutAnalyzer: the page recorder behind the layout devices. It turns the interpreter's page
// events into arena records inside a stack of open containers (the page, then one per figure),
// classifies painted paths into lines, rectangles and curves, records images and the
// marked-content context, and at the end of a page gives the arena page or the LTPage with layout
// analysis applied.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/device/image_export.h"
#include "core/font/font.h"
#include "core/interp/types.h"
#include "core/layout/items.h"
#include "core/layout/layout_arena.h"
#include "core/layout/params.h"
#include "core/model/objects.h"
#include "core/model/state.h"
#include "core/parser/token.h"
#include "core/utils/matrix.h"

namespace kestune::device {

using arena::ArenaItem;
using arena::Key;
using utils::Matrix;
using utils::Point;
using utils::Rect;

// One operation of a painted path: its letter (m, l, c, h) and its operands (x, y pairs).
struct PathOpView {
    char op = 'h';
    std::span<const double> operands;
};

// The arguments of a glyph shown without a font.
struct FallbackCharRender {
    Matrix char_matrix = utils::kIdentityMatrix;
    std::optional<std::string_view> fallback_fontname;  // the text state's font name
    double fontsize = 0.0;
    double scaling = 1.0;
    double rise = 0.0;
    uint32_t cid = 0;
};

// The operations of a path, one per segment, in order (views into `path`).
void path_segments_to_path_ops(std::span<const interp::PathSegment> path, std::vector<PathOpView>& out);

class PDFLayoutAnalyzer {
public:
    // Characters a text-only page has room for from the start.
    static constexpr size_t kPageCharsReserve = 1024;

    struct Container {
        std::pmr::vector<ArenaItem> items;
        Rect bbox{};
    };
    struct FigureState {
        Key name = 0;
        Rect bbox{};  // (x, y, width, height) from the corners begin_figure was given
        Matrix matrix = utils::kIdentityMatrix;
    };
    struct MarkedContentState {
        Key tag = 0;
        std::optional<int32_t> mcid;
    };

    PDFLayoutAnalyzer(std::optional<layout::LAParams> laparams, int32_t pageno, arena::ArenaContext arena,
                      SharedImageWriter image_writer = nullptr);

    void set_ctm(const Matrix& ctm) { ctm_ = ctm; }
    const Matrix& ctm() const { return ctm_; }
    void begin_page(const Rect& mediabox, const Matrix& ctm);
    std::optional<arena::ArenaPage> end_page_arena();
    std::optional<layout::LTPage> end_page();
    // `bbox` is the figure's box as two corners (x0, y0, x1, y1): a Form's BBox, (0, 0, 1, 1) for images.
    void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix);
    void end_figure(std::string_view name);
    void paint_path(const PDFGraphicState& gstate, bool stroke, bool fill, bool evenodd,
                    std::span<const PathOpView> path);
    // The device form: the segments as path operations, then paint_path.
    void paint_segments(const PDFGraphicState& gstate, bool stroke, bool fill, bool evenodd,
                        std::span<const interp::PathSegment> path);
    // `resources`: those in force where the image is drawn, handed on to the image writer (none
    // for an image drawn outside the interpreter).
    void render_image(std::string_view name, const PDFStream& stream, const PDFDict* resources = nullptr);
    void begin_tag(const parser::PSLiteral& tag, const std::optional<interp::PDFStackDict>& props);
    void end_tag();

    // Records one glyph of a font (text showing) and gives its advance.
    double render_char(const Matrix& matrix, const font::PDFFont& font, double fontsize, double scaling, double rise,
                       uint32_t cid, const PDFGraphicState& gstate) {
        return render_char(matrix, font, font_name_key(font), fontsize, scaling, rise, cid, gstate);
    }
    // The same with the font's name already interned (font_name_key).
    double render_char(const Matrix& matrix, const font::PDFFont& font, Key fontname, double fontsize, double scaling,
                       double rise, uint32_t cid, const PDFGraphicState& gstate);
    // Records one glyph shown without a font and gives its advance.
    double render_char_without_font(const PDFGraphicState& gstate, const FallbackCharRender& args);
    // The interned name of a font ("unknown" when it has none), remembered for the last font seen.
    Key font_name_key(const font::PDFFont& font);
    Key font_name_key(const std::shared_ptr<const font::PDFCIDFont>& font);

    std::optional<int32_t> current_mcid() const;
    Key current_tag_key() const { return marked_content_.empty() ? 0 : marked_content_.back().tag; }

    // Text-only recording, for callers that read nothing of a page but its text: characters keep
    // only their box and text, paths and images are not recorded, and neither are figures that end
    // without text (forms drawing paths, images). With layout parameters the page's own characters
    // (not those of its figures) are gathered for end_page's analysis instead of being recorded, so
    // end_page_arena does not list them. Off by default.
    void set_text_only(bool on) { text_only_ = on; }
    bool text_only() const { return text_only_; }

    int32_t pageno() const { return pageno_; }
    const std::optional<layout::LAParams>& laparams() const { return laparams_; }
    // Whether end_page keeps the hierarchy of text groups (on by default; text output never reads it).
    void set_keep_groups(bool keep) { keep_groups_ = keep; }
    arena::ArenaContext& arena() { return arena_; }
    // Scratch for decoding shown strings (kept to avoid allocating per string).
    std::vector<uint32_t>& cid_buffer() { return cids_; }

private:
    // What a glyph of a font gives every time it is shown: its text (interned), width and
    // displacement.
    struct GlyphInfo {
        Key text = 0;
        double width = 0.0;
        font::CharDisp disp;
    };
    struct GlyphEntry {
        uint64_t key = 0;  // (font slot + 1) << 32 | code; 0: empty
        GlyphInfo info;
    };
    GlyphInfo compute_glyph(const font::PDFFont& font, uint32_t cid);
    // The glyph of the font in the font slot `slot`, computed on its first use on the page.
    const GlyphInfo& cached_glyph(uint32_t slot, const font::PDFFont& font, uint32_t cid);
    void grow_glyphs();

    Key intern(std::string_view s) { return arena_.intern(s); }
    Key colorspace_key(const std::string& name);
    void append(ArenaItem item) {
        if (cur_item_) cur_item_->items.push_back(std::move(item));
    }
    void paint_single(const PDFGraphicState& gstate, bool stroke, bool fill, bool evenodd,
                      std::span<const PathOpView> path);
    // A character of text-only recording: its box and text.
    void append_text_char(const Rect& box, Key text);
    void push_char(const Rect& box, Key text, Key fontname, double size, bool upright, double adv,
                   const Matrix& matrix, const PDFGraphicState& gstate);

    int32_t pageno_;
    std::optional<layout::LAParams> laparams_;
    bool keep_groups_ = true;
    std::vector<Container> stack_;
    std::vector<FigureState> figure_stack_;
    std::optional<Container> cur_item_;
    Matrix ctm_ = utils::kIdentityMatrix;
    SharedImageWriter image_writer_;
    arena::ArenaContext arena_;
    std::vector<MarkedContentState> marked_content_;

    // Reused scratch: path letters and points, path operations, decoded CIDs.
    std::string shape_;
    std::vector<Point> pts_;
    std::vector<PathOpView> ops_;
    std::vector<uint32_t> cids_;
    bool text_only_ = false;
    // Text-only recording with analysis: the page's own characters, gathered as they are shown
    // (from begin_page to end_page, in the page memory).
    std::optional<layout::LayoutArena> page_chars_;
    // The font whose name was interned last on this page, and its slot.
    std::shared_ptr<const font::PDFCIDFont> last_font_;
    Key last_font_key_ = 0;
    uint32_t last_font_slot_ = 0;
    // Every font shown on this page gets a slot and is held for the page (so its address cannot
    // be reused by another font while glyphs are cached under it), with its interned name.
    std::unordered_map<const font::PDFCIDFont*, uint32_t> font_slots_;
    std::vector<std::pair<std::shared_ptr<const font::PDFCIDFont>, Key>> slot_fonts_;
    // Glyphs met on this page by font slot and code: open addressing, linear probing.
    std::vector<GlyphEntry> glyphs_;
    size_t glyph_count_ = 0;
    // The colour-space names interned last (a page's characters mostly share one or two).
    std::array<std::pair<std::string, Key>, 2> recent_cs_names_{};
};

}  // namespace kestune::device
