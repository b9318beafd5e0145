// PDFParser: reads one complete PDF object at a time (numbers, booleans, null, names, strings,
// arrays, dictionaries and `n g R` references) from bytes in PDF syntax. It does not know `obj`
// or `endobj`, and leaves the `stream` after a top-level dictionary to its caller, which takes
// the stream bytes through remaining(). A stream written inside an array or dictionary (which
// PDF does not allow, but some writers do) is read as its dictionary: its data are skipped up to
// the next `endstream`, within kMaxDirectStreamBytes; without one the keyword is an error, as
// anywhere else.
// A parser given the StreamEnds of its buffer asks it for the `endstream` instead of scanning.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/model/objects.h"
#include "core/parser/lexer.h"
#include "core/parser/stream_ends.h"
#include "core/parser/token.h"

namespace kestune::parser {

class PDFParser {
public:
    // Over the caller's bytes, no copy; the caller keeps them alive as long as the parser.
    explicit PDFParser(ByteView borrowed) : base_(PSBaseParser::borrowed(borrowed)) {}
    // Over a private copy of the bytes.
    static PDFParser from_bytes(ByteView data) { return PDFParser(PSBaseParser::from_bytes(data)); }
    // Over a shared buffer, no copy.
    static PDFParser new_shared(PdfBytes data) { return PDFParser(PSBaseParser::new_shared(std::move(data))); }

    // The next object. No token left fails with UnexpectedEof; a keyword that cannot start an
    // object with TokenError "unexpected keyword: <kind name>".
    Result<PDFObject> parse_object();
    // Gives a token back; the last one pushed is read first, before the lexer's next token.
    void push_back(PSToken token) { lookahead_.push_back(std::move(token)); }
    // The input from the lexer's offset to the end; tokens held back are not part of it.
    ByteView remaining() const { return base_.remaining(); }
    // The lexer's offset.
    size_t tell() const { return base_.tell(); }
    // Finds the ends of streams inside objects through `ends`, an index of the buffer that holds
    // this parser's input at offset `at`; both must outlive the parser.
    void use_stream_ends(const StreamEnds& ends, size_t at) {
        ends_ = &ends;
        ends_at_ = at;
    }

private:
    explicit PDFParser(PSBaseParser base) : base_(std::move(base)) {}

    Result<std::optional<PSToken>> next_token();
    Result<PDFObject> parse_object_at(size_t depth);
    Result<PDFObject> token_to_object(PSToken token, size_t depth);
    Result<PDFObject> integer_or_ref(int64_t n);
    Result<PDFObject> parse_array(size_t depth);
    Result<PDFObject> parse_dict(size_t depth);
    // After a dictionary inside an array or dictionary: skips `stream` ... `endstream` when
    // that follows it; any other token is given back.
    void skip_direct_stream();
    // Where the data of a stream inside an object end: the offset just past their `endstream`
    // when the data, starting at the lexer's offset after one optional CR and LF, hold at most
    // kMaxDirectStreamBytes bytes.
    std::optional<size_t> direct_stream_end() const;

    PSBaseParser base_;
    std::vector<PSToken> lookahead_;
    const StreamEnds* ends_ = nullptr;
    size_t ends_at_ = 0;
};

}  // namespace kestune::parser
