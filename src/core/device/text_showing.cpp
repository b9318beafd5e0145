/*
 * Places the glyphs of one text-showing operator. The pen starts from the text state's line
 * matrix, moves in local variables through spacing numbers, glyph advances and character and word
 * spacing, and is stored back once at the end. Each glyph goes to the analyzer with its own
 * matrix, and the advance the analyzer returns decides where the next one stands.
 */
#include "core/device/text_showing.h"

#include "core/font/font.h"
#include "core/model/bytes.h"

namespace kestune::device {

KESTUNE_FMA_CLONES void render_text_sequence(PDFLayoutAnalyzer& analyzer, PDFTextState& textstate,
                          std::span<const interp::PDFTextSeqItem> seq, const PDFGraphicState& gstate) {
    // Computed once: within the sequence only the pen moves, and it is applied per glyph by
    // translating this matrix.
    const Matrix m = utils::mult_matrix(textstate.matrix, analyzer.ctm());
    const double fontsize = textstate.fontsize;
    const double scaling = textstate.scaling * 0.01;
    const double charspace = textstate.charspace * scaling;
    const double wordspace = textstate.wordspace * scaling;
    const double rise = textstate.rise;
    double x = textstate.linematrix[0];
    double y = textstate.linematrix[1];
    const font::PDFCIDFont* font = textstate.font.get();
    const bool vertical = font && font->is_vertical();
    const Key fontname = font ? analyzer.font_name_key(textstate.font) : 0;
    bool needcharspace = false;

    std::vector<uint32_t>& cids = analyzer.cid_buffer();
    for (const interp::PDFTextSeqItem& item : seq) {
        if (const double* n = item.number_if()) {
            // Numbers are thousandths of the font size and are subtracted: 500 at size 12 and
            // scaling 1.0 gives 6, so a positive number pulls the next glyph back.
            const double d = *n * ((0.001 * fontsize) * scaling);
            if (vertical) {
                y -= d;
            } else {
                x -= d;
            }
            needcharspace = true;
            continue;
        }
        // An item that is not a number must hold bytes; the pointer is used unchecked.
        const std::string& bytes = *item.bytes_if();
        cids.clear();
        if (font) {
            font->decode_into(as_bytes(bytes), cids);
        } else {
            // Without a font each byte is one code; reading it as unsigned keeps bytes above 127
            // in the range 128 to 255.
            for (unsigned char b : bytes) cids.push_back(b);
        }
        for (uint32_t cid : cids) {
            // Character spacing is added before a glyph, not after it: with spacing 1 and advances
            // of 5 from x = 0, glyphs stand at 0, 6 and 12.
            if (needcharspace) {
                if (vertical) {
                    y += charspace;
                } else {
                    x += charspace;
                }
            }
            const Matrix char_matrix = utils::translate_matrix(m, Point{x, y});
            double adv;
            if (font) {
                adv = analyzer.render_char(char_matrix, *font, fontname, fontsize, scaling, rise, cid, gstate);
            } else {
                FallbackCharRender args;
                args.char_matrix = char_matrix;
                if (textstate.fontname) args.fallback_fontname = *textstate.fontname;
                args.fontsize = fontsize;
                args.scaling = scaling;
                args.rise = rise;
                args.cid = cid;
                adv = analyzer.render_char_without_font(gstate, args);
            }
            if (vertical) {
                y += adv;
            } else {
                x += adv;
            }
            // Comes on top of the character spacing that the next glyph adds.
            if (wordspace != 0 && cid == 32) {
                if (vertical) {
                    y += wordspace;
                } else {
                    x += wordspace;
                }
            }
            needcharspace = true;
        }
    }
    textstate.linematrix = {x, y};
}

}  // namespace kestune::device
