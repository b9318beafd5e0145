// Keyword: the closed set of bare words of PDF and PostScript syntax (file structure, content
// operators, CMap words, PostScript and Type 1 font words), plus Unknown for any other word.
// The lexers match a word once; everything downstream compares the small tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/bytes.h"

namespace kestune::parser {

// X(kind, byte form), in the fixed declaration order of the kinds.
#define KESTUNE_KEYWORDS(X)                                                                       \
    X(ArrayStart, "[") X(ArrayEnd, "]") X(DictStart, "<<") X(DictEnd, ">>") X(BraceOpen, "{")     \
    X(BraceClose, "}") X(True, "true") X(False, "false") X(Null, "null") X(Obj, "obj")            \
    X(EndObj, "endobj") X(R, "R") X(Stream, "stream") X(EndStream, "endstream") X(Xref, "xref")   \
    X(Trailer, "trailer") X(StartXref, "startxref")                                               \
    X(Q, "Q") X(Qq, "q") X(Cm, "cm") X(Ww, "w") X(J, "J") X(Jj, "j") X(M, "M") X(D, "d")         \
    X(Ri, "ri") X(I, "i") X(Gs, "gs")                                                             \
    X(Mm, "m") X(L, "l") X(C, "c") X(V, "v") X(Y, "y") X(H, "h") X(Re, "re")                      \
    X(S, "S") X(Ss, "s") X(F, "F") X(Ff, "f") X(FStar, "f*") X(B, "B") X(BStar, "B*") X(Bb, "b")  \
    X(BbStar, "b*") X(N, "n")                                                                     \
    X(WClip, "W") X(WStar, "W*")                                                                  \
    X(BT, "BT") X(ET, "ET")                                                                       \
    X(Tc, "Tc") X(Tw, "Tw") X(Tz, "Tz") X(TL, "TL") X(Tf, "Tf") X(Tr, "Tr") X(Ts, "Ts")           \
    X(Td, "Td") X(TD, "TD") X(Tm, "Tm") X(TStar, "T*")                                            \
    X(Tj, "Tj") X(TJ, "TJ") X(Quote, "'") X(DoubleQuote, "\"")                                    \
    X(CS, "CS") X(Cs, "cs") X(SC, "SC") X(SCN, "SCN") X(Sc, "sc") X(Scn, "scn") X(G, "G")         \
    X(Gg, "g") X(RG, "RG") X(Rg, "rg") X(K, "K") X(Kk, "k")                                       \
    X(Do, "Do")                                                                                   \
    X(BI, "BI") X(ID, "ID") X(EI, "EI")                                                           \
    X(MP, "MP") X(DP, "DP") X(BMC, "BMC") X(BDC, "BDC") X(EMC, "EMC")                             \
    X(Sh, "sh")                                                                                   \
    X(D0, "d0") X(D1, "d1")                                                                       \
    X(BX, "BX") X(EX, "EX")                                                                       \
    X(BeginCMap, "begincmap") X(EndCMap, "endcmap") X(UseCMap, "usecmap")                         \
    X(BeginCodeSpaceRange, "begincodespacerange") X(EndCodeSpaceRange, "endcodespacerange")       \
    X(BeginBfChar, "beginbfchar") X(EndBfChar, "endbfchar") X(BeginBfRange, "beginbfrange")       \
    X(EndBfRange, "endbfrange") X(BeginCidChar, "begincidchar") X(EndCidChar, "endcidchar")       \
    X(BeginCidRange, "begincidrange") X(EndCidRange, "endcidrange")                               \
    X(BeginNotDefChar, "beginnotdefchar") X(EndNotDefChar, "endnotdefchar")                       \
    X(BeginNotDefRange, "beginnotdefrange") X(EndNotDefRange, "endnotdefrange")                   \
    X(Begin, "begin") X(End, "end") X(Def, "def") X(Bind, "bind") X(Dup, "dup") X(Exch, "exch")   \
    X(Pop, "pop") X(Index, "index") X(Roll, "roll") X(Copy, "copy") X(Clear, "clear")             \
    X(Count, "count") X(Dict, "dict") X(Get, "get") X(Put, "put") X(Known, "known")               \
    X(Where, "where") X(CurrentDict, "currentdict") X(If, "if") X(IfElse, "ifelse") X(For, "for") \
    X(Loop, "loop") X(Repeat, "repeat") X(Exit, "exit") X(Exec, "exec") X(Array, "array")         \
    X(PsString, "string") X(Length, "length") X(GetInterval, "getinterval")                       \
    X(PutInterval, "putinterval") X(Aload, "aload") X(Astore, "astore")                           \
    X(DefineFont, "definefont") X(FindFont, "findfont") X(MakeFont, "makefont")                   \
    X(ScaleFont, "scalefont") X(SetFont, "setfont") X(CurrentFont, "currentfont")                 \
    X(FontDirectory, "FontDirectory") X(Eexec, "eexec") X(CurrentFile, "currentfile")             \
    X(CloseFile, "closefile") X(ReadOnly, "readonly") X(ExecuteOnly, "executeonly")               \
    X(NoAccess, "noaccess") X(Mark, "mark") X(CountToMark, "counttomark")                         \
    X(ClearToMark, "cleartomark") X(Load, "load") X(Store, "store") X(Save, "save")               \
    X(Restore, "restore") X(SetGlobal, "setglobal")

enum class KeywordKind : uint8_t {
#define KESTUNE_KEYWORD_ENUM(kind, form) kind,
    KESTUNE_KEYWORDS(KESTUNE_KEYWORD_ENUM)
#undef KESTUNE_KEYWORD_ENUM
    Unknown,
};

inline constexpr size_t kNamedKeywordCount = static_cast<size_t>(KeywordKind::Unknown);

class Keyword {
public:
    // Unknown with no bytes.
    Keyword() = default;

    static Keyword named(KeywordKind kind) {
        Keyword k;
        k.kind_ = kind;
        return k;
    }
    // The named kind whose byte form equals the bytes exactly (case-sensitive), else Unknown
    // holding a copy of the bytes. Only Unknown allocates.
    static Keyword from_bytes(ByteView bytes);
    static Keyword from_bytes(std::string_view bytes) { return from_bytes(::kestune::as_bytes(bytes)); }
    // The named kind of the bytes, without building a Keyword (no allocation).
    static std::optional<KeywordKind> lookup(ByteView bytes);

    KeywordKind kind() const { return kind_; }
    bool is(KeywordKind kind) const { return kind_ == kind; }
    bool is_unknown() const { return kind_ == KeywordKind::Unknown; }

    // The byte form of a named kind; for Unknown its stored bytes.
    std::string_view as_bytes() const;
    // The kind name, e.g. "EndObj"; "Unknown" for Unknown.
    const char* kind_name() const { return kind_name(kind_); }
    static const char* kind_name(KeywordKind kind);
    // The byte form of a named kind; empty for Unknown.
    static std::string_view form(KeywordKind kind);
    // The kind name; for Unknown the bytes as decimal values, e.g. "Unknown([97, 98])".
    std::string debug_text() const;

    bool operator==(const Keyword& o) const {
        return kind_ == o.kind_ && (kind_ != KeywordKind::Unknown || bytes_ == o.bytes_);
    }

private:
    KeywordKind kind_ = KeywordKind::Unknown;
    std::string bytes_;  // only for Unknown
};

}  // namespace kestune::parser
