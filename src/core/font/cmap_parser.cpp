/*
 * Builds the code-to-CID table of a composite font from an embedded CMap program in one pass over
 * its tokens, without running it as PostScript. A keyword opens or closes a block and drops the
 * pending operands; inside a block, strings gather in `strs` until the operand that completes an
 * entry arrives. Malformed entries are dropped and reading goes on. Predefined maps named by
 * `usecmap` are only noted on the way and added after the last token.
 */
#include "core/font/cmap_parser.h"

#include <string>
#include <vector>

#include "core/font/cmap_tokens.h"

namespace kestune::font {

namespace {

using detail::CMapToken;
using detail::CMapTokenizer;

// The kind of entries being read; an "end..." keyword, like any other that opens no block, gives
// None again.
enum class Block : uint8_t { None, CodeSpace, CidChar, CidRange, NotDefRange };

// CMap codes are one to four bytes long, so an empty or longer string is no code.
bool valid_code(const std::string& s) { return !s.empty() && s.size() <= 4; }

}  // namespace

CMap parse_embedded_cmap(ByteView data) {
    CMap cmap;
    CMapTokenizer lex(data);
    CMapToken tok;
    Block block = Block::None;
    std::vector<std::string> strs;
    std::optional<std::string> last_name;  // the last name operand, for usecmap and def
    std::optional<std::string> key;        // "/Key value def" pairs outside blocks
    int64_t last_int = 0;
    bool has_int = false;
    std::vector<std::string> used;

    while (lex.next(tok)) {
        using K = CMapToken::Kind;
        if (tok.kind == K::Keyword) {
            const std::string_view w = tok.text;
            strs.clear();
            if (w == "begincodespacerange") block = Block::CodeSpace;
            else if (w == "begincidchar") block = Block::CidChar;
            else if (w == "begincidrange") block = Block::CidRange;
            else if (w == "beginnotdefrange") block = Block::NotDefRange;
            else {
                block = Block::None;
                // "/Foo usecmap" has a single name operand, which landed in `key`, not in
                // `last_name`.
                if (w == "usecmap" && (last_name || key)) used.push_back(last_name ? *last_name : *key);
                if (w == "def" && key) {
                    if (*key == "CMapName" && last_name) cmap.attrs["CMapName"] = *last_name;
                    if (*key == "WMode" && has_int) {
                        const int64_t wmode = last_int;
                        // Kept as an attribute too, because get_cmap_from_spec lets the CMap's
                        // name decide the direction only when WMode is absent here.
                        cmap.attrs["WMode"] = std::to_string(wmode);
                        cmap.vertical = wmode == 1;
                    }
                }
            }
            // Operands belong to the keyword that follows them, so a leftover name or number must
            // not reach a later `def`.
            key.reset();
            last_name.reset();
            has_int = false;
            continue;
        }
        if (block == Block::None) {
            if (tok.kind == K::Name) {
                // The first name since the last keyword is the key: "/CMapName /Foo def" gives the
                // key CMapName and the value Foo.
                if (!key) key = tok.text;
                else last_name = tok.text;
            } else if (tok.kind == K::Int) {
                last_int = tok.value;
                has_int = true;
            }
            continue;
        }
        switch (block) {
            case Block::CodeSpace:
                if (tok.kind != K::String) {
                    strs.clear();
                    break;
                }
                strs.push_back(std::move(tok.text));
                if (strs.size() == 2) {
                    cmap.add_codespace_range(std::move(strs[0]), std::move(strs[1]));
                    strs.clear();
                }
                break;
            case Block::CidChar:
                if (tok.kind == K::String) {
                    strs.assign(1, std::move(tok.text));
                } else if (tok.kind == K::Int && strs.size() == 1) {
                    if (valid_code(strs[0]) && tok.value >= 0 && tok.value <= 0xFFFFFFFFll)
                        cmap.add_code2cid(strs[0], static_cast<uint32_t>(tok.value));
                    strs.clear();
                } else {
                    strs.clear();
                }
                break;
            case Block::CidRange:
                if (tok.kind == K::String) {
                    // A third string without a CID starts a new range: after <00> <10> <20>, only
                    // <20> is kept.
                    if (strs.size() == 2) strs.clear();
                    strs.push_back(std::move(tok.text));
                } else if (tok.kind == K::Int && strs.size() == 2) {
                    // The ends are compared byte by byte, so both need the same length.
                    if (valid_code(strs[0]) && strs[0].size() == strs[1].size() && tok.value >= 0 && tok.value <= 0xFFFFFFFFll)
                        cmap.add_cid_range(std::move(strs[0]), std::move(strs[1]), static_cast<uint32_t>(tok.value));
                    strs.clear();
                } else {
                    strs.clear();
                }
                break;
            default:
                break;  // notdef ranges map to CID 0, which carries no text: not kept
        }
    }

    // A used CMap's codes come after the program's own, which take precedence.
    for (const std::string& name : used) {
        DynCMap base = CMapDB::for_name(name);
        if (std::holds_alternative<IdentityCMap>(base)) {
            // The explicit length keeps the zero bytes, which would end a plain literal at once.
            // CIDs count from 0 at <0000>, so <0102> gives 258.
            cmap.add_cid_range(std::string("\0\0", 2), "\xFF\xFF", 0);
        } else if (std::holds_alternative<IdentityCMapByte>(base)) {
            cmap.add_cid_range(std::string("\0", 1), "\xFF", 0);
        } else {
            for (const CidRange& r : std::get<CMap>(base).ranges) cmap.ranges.push_back(r);
        }
    }
    return cmap;
}

}  // namespace kestune::font
