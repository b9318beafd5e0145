/*
 * Turns the bytes of a word into a keyword kind and back, using tables computed at compile time
 * from a single macro list. A kind's number doubles as its index into the forms and the names, so
 * the enum must follow the order of that list. Lookup sends words of one or two bytes to a
 * directly indexed table, and longer ones to a short run of candidates sharing their length and
 * first byte. A word that matches no form keeps its own bytes.
 */
#include "core/parser/keyword.h"

#include <array>
#include <cstring>

namespace kestune::parser {
namespace {

constexpr std::string_view kForms[] = {
#define KESTUNE_KEYWORD_FORM(kind, form) std::string_view(form),
    KESTUNE_KEYWORDS(KESTUNE_KEYWORD_FORM)
#undef KESTUNE_KEYWORD_FORM
};

constexpr const char* kNames[] = {
#define KESTUNE_KEYWORD_NAME(kind, form) #kind,
    KESTUNE_KEYWORDS(KESTUNE_KEYWORD_NAME)
#undef KESTUNE_KEYWORD_NAME
    "Unknown",
};

// The loops and the order array below are sized with the literal 160, so a change to the list
// means changing them too. Numbers up to 160, including the plus-one encodings, fit in uint8_t.
static_assert(std::size(kForms) == 160, "the keyword table has 160 named kinds");
static_assert(std::size(kNames) == kNamedKeywordCount + 1);

constexpr size_t kMaxFormLength = 19;  // "begincodespacerange"

// The named kinds ordered by (length, first byte), and for every (length, first byte) the range
// of that order holding the candidates: a word is compared only with forms of its length and
// first byte.
struct Range {
    // Half-open: begin equal to end means no candidates.
    uint8_t begin = 0;
    uint8_t end = 0;
};

struct DispatchTable {
    std::array<uint8_t, 160> order{};
    std::array<std::array<Range, 256>, kMaxFormLength + 1> ranges{};
};

// Reads the first byte of each form, so forms must not be empty; forms_are_valid asserts that.
constexpr bool sorts_before(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return static_cast<uint8_t>(a[0]) < static_cast<uint8_t>(b[0]);
}

constexpr DispatchTable build_dispatch() {
    DispatchTable t;
    for (size_t i = 0; i < 160; ++i) t.order[i] = static_cast<uint8_t>(i);
    // Insertion sort (stable, constexpr-friendly).
    for (size_t i = 1; i < 160; ++i) {
        uint8_t v = t.order[i];
        size_t j = i;
        while (j > 0 && sorts_before(kForms[v], kForms[t.order[j - 1]])) {
            t.order[j] = t.order[j - 1];
            --j;
        }
        t.order[j] = v;
    }
    for (size_t i = 0; i < 160; ++i) {
        std::string_view f = kForms[t.order[i]];
        Range& r = t.ranges[f.size()][static_cast<uint8_t>(f[0])];
        // Sorting has made forms of equal length and first byte adjacent, so the first one sets
        // begin and the later ones only push end forward.
        if (r.begin == r.end) r.begin = static_cast<uint8_t>(i);
        r.end = static_cast<uint8_t>(i + 1);
    }
    return t;
}

constexpr DispatchTable kDispatch = build_dispatch();

// Words of one or two ASCII bytes, most content operators, by direct index: the kind's number
// plus one, or 0 for none.
constexpr size_t kShortIndexSize = 128 * 129;
// One-byte words use slots 0 to 127 and ignore b1; two-byte words start at 128. The bytes "Tj"
// (84, 106) give 128 + 84 * 128 + 106 = 10986, and the highest slot, 16511, is the last of the
// table.
constexpr size_t short_index(size_t n, uint8_t b0, uint8_t b1) { return n == 1 ? b0 : 128 + size_t{b0} * 128 + b1; }

constexpr std::array<uint8_t, kShortIndexSize> build_short_table() {
    std::array<uint8_t, kShortIndexSize> t{};
    for (size_t i = 0; i < 160; ++i) {
        std::string_view f = kForms[i];
        if (f.size() > 2 || static_cast<uint8_t>(f[0]) >= 128 || static_cast<uint8_t>(f.back()) >= 128) continue;
        t[short_index(f.size(), static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f.back()))] = static_cast<uint8_t>(i + 1);
    }
    return t;
}

constexpr std::array<uint8_t, kShortIndexSize> kShortTable = build_short_table();

constexpr bool forms_are_valid() {
    for (auto f : kForms) {
        if (f.empty() || f.size() > kMaxFormLength) return false;
    }
    return true;
}
static_assert(forms_are_valid());

}  // namespace

// Matches whole words exactly, case included. The length check comes first because the length is
// used as a row index into the ranges.
std::optional<KeywordKind> Keyword::lookup(ByteView bytes) {
    size_t n = bytes.size();
    if (n == 0 || n > kMaxFormLength) return std::nullopt;
    if (n <= 2) {
        const uint8_t b0 = bytes[0], b1 = bytes[n - 1];
        if (b0 >= 128 || b1 >= 128) return std::nullopt;  // every form is ASCII
        const uint8_t k = kShortTable[short_index(n, b0, b1)];
        if (k == 0) return std::nullopt;
        return static_cast<KeywordKind>(k - 1);
    }
    const Range r = kDispatch.ranges[n][bytes[0]];
    for (size_t i = r.begin; i < r.end; ++i) {
        uint8_t k = kDispatch.order[i];
        // Forms are a few bytes long: a plain loop beats a call to memcmp.
        const char* form = kForms[k].data();
        // Starts at 1 because the chosen range already guarantees the first byte.
        size_t j = 1;
        while (j < n && static_cast<uint8_t>(form[j]) == bytes[j]) ++j;
        if (j == n) return static_cast<KeywordKind>(k);
    }
    return std::nullopt;
}

Keyword Keyword::from_bytes(ByteView bytes) {
    if (auto k = lookup(bytes)) return named(*k);
    Keyword w;
    w.bytes_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return w;
}

// For an unknown word the view points into this object and lives no longer than it; for a named
// kind it points to static text.
std::string_view Keyword::as_bytes() const {
    if (kind_ == KeywordKind::Unknown) return bytes_;
    return kForms[static_cast<size_t>(kind_)];
}

const char* Keyword::kind_name(KeywordKind kind) {
    size_t i = static_cast<size_t>(kind);
    // The bound is inclusive because kNames has one extra entry, "Unknown", after the named kinds;
    // kForms has none, so form() uses a strict bound.
    return i <= kNamedKeywordCount ? kNames[i] : "Unknown";
}

std::string_view Keyword::form(KeywordKind kind) {
    size_t i = static_cast<size_t>(kind);
    return i < kNamedKeywordCount ? kForms[i] : std::string_view();
}

std::string Keyword::debug_text() const {
    if (kind_ != KeywordKind::Unknown) return kind_name();
    std::string s = "Unknown([";
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i) s += ", ";
        // Going through uint8_t keeps bytes from 128 up positive where char is signed: the bytes
        // 97 and 255 print as Unknown([97, 255]).
        s += std::to_string(static_cast<unsigned>(static_cast<uint8_t>(bytes_[i])));
    }
    s += "])";
    return s;
}

}  // namespace kestune::parser
