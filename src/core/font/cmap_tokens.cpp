#include "core/font/cmap_tokens.h"

#include "core/utils/ascii.h"

namespace kestune::font::detail {

struct CMapTokenizer::Impl {
    ByteView data;
    size_t pos = 0;

    bool at_end() const { return pos >= data.size(); }

    void skip_space_and_comments() {
        while (pos < data.size()) {
            const uint8_t c = data[pos];
            if (is_pdf_whitespace(c)) {
                ++pos;
            } else if (c == '%') {
                while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
            } else {
                break;
            }
        }
    }

    void read_hex(std::string& out) {
        // pos is just after '<'
        int hi = -1;
        while (pos < data.size()) {
            const uint8_t c = data[pos];
            if (c == '>') {
                ++pos;
                break;
            }
            if (is_pdf_whitespace(c)) {
                ++pos;
                continue;
            }
            const int n = hex_nibble(c);
            if (n < 0) break;  // ends the string without consuming the byte
            ++pos;
            if (hi < 0) {
                hi = n;
            } else {
                out.push_back(static_cast<char>((hi << 4) | n));
                hi = -1;
            }
        }
        if (hi >= 0) out.push_back(static_cast<char>(hi << 4));
    }

    void read_literal(std::string& out) {
        // pos is just after '('
        int depth = 1;
        while (pos < data.size()) {
            uint8_t c = data[pos++];
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0) return;
            } else if (c == '\\' && pos < data.size()) {
                c = data[pos++];
                switch (c) {
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case '\r':
                        if (pos < data.size() && data[pos] == '\n') ++pos;
                        continue;
                    case '\n': continue;
                    default:
                        if (c >= '0' && c <= '7') {
                            int v = c - '0';
                            for (int i = 0; i < 2 && pos < data.size() && data[pos] >= '0' && data[pos] <= '7'; ++i)
                                v = v * 8 + (data[pos++] - '0');
                            c = static_cast<uint8_t>(v & 0xFF);
                        }
                }
            }
            out.push_back(static_cast<char>(c));
        }
    }

    size_t word_end(size_t from) const {
        size_t e = from;
        while (e < data.size() && !is_pdf_delimiter(data[e])) ++e;
        return e;
    }

    static bool parse_int(std::string_view w, int64_t& v) {
        size_t i = 0;
        bool neg = false;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) neg = w[i++] == '-';
        if (i == w.size()) return false;
        uint64_t acc = 0;
        for (; i < w.size(); ++i) {
            if (!is_digit(static_cast<uint8_t>(w[i]))) return false;
            if (acc > (uint64_t{1} << 62)) return false;
            acc = acc * 10 + static_cast<uint64_t>(w[i] - '0');
        }
        v = neg ? -static_cast<int64_t>(acc) : static_cast<int64_t>(acc);
        return true;
    }

    bool next(CMapToken& tok) {
        skip_space_and_comments();
        if (at_end()) return false;
        tok.text.clear();
        tok.value = 0;
        const uint8_t c = data[pos];
        switch (c) {
            case '<':
                if (pos + 1 < data.size() && data[pos + 1] == '<') {
                    pos += 2;
                    tok.kind = CMapToken::Kind::Other;
                    tok.text = "<<";
                    return true;
                }
                ++pos;
                tok.kind = CMapToken::Kind::String;
                read_hex(tok.text);
                return true;
            case '(':
                ++pos;
                tok.kind = CMapToken::Kind::String;
                read_literal(tok.text);
                return true;
            case '[':
                ++pos;
                tok.kind = CMapToken::Kind::ArrayOpen;
                return true;
            case ']':
                ++pos;
                tok.kind = CMapToken::Kind::ArrayClose;
                return true;
            case '/': {
                ++pos;
                const size_t e = word_end(pos);
                tok.kind = CMapToken::Kind::Name;
                tok.text.assign(as_chars(data.subspan(pos, e - pos)));
                pos = e;
                return true;
            }
            case '>': case ')': case '{': case '}':
                ++pos;
                tok.kind = CMapToken::Kind::Other;
                tok.text.assign(1, static_cast<char>(c));
                if (c == '>' && pos < data.size() && data[pos] == '>') {
                    ++pos;
                    tok.text = ">>";
                }
                return true;
            default: break;
        }
        const size_t e = word_end(pos);
        std::string_view w = as_chars(data.subspan(pos, e - pos));
        pos = e;
        int64_t v = 0;
        if (parse_int(w, v)) {
            tok.kind = CMapToken::Kind::Int;
            tok.value = v;
        } else if (!w.empty() && (is_digit(static_cast<uint8_t>(w[0])) || w[0] == '.' || w[0] == '-' || w[0] == '+')) {
            tok.kind = CMapToken::Kind::Real;
            tok.text.assign(w);
        } else {
            tok.kind = CMapToken::Kind::Keyword;
            tok.text.assign(w);
        }
        return true;
    }
};

CMapTokenizer::CMapTokenizer(ByteView data) : impl_(new Impl{data, 0}) {}
CMapTokenizer::~CMapTokenizer() { delete impl_; }
bool CMapTokenizer::next(CMapToken& tok) { return impl_->next(tok); }

}  // namespace kestune::font::detail
