// Test helper: a device that logs every call of the page interpreter as one line of text, and a
// harness that runs content strings through an interpreter over it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/interp/interpreter.h"
#include "core/utils/text.h"

namespace kestune::testing {

// Shortest form; -0 is written as 0 (the page matrix negates zero origins).
inline std::string num_text(double v) {
    // Both zeros compare equal to 0, so this replaces -0.0 by +0.0 and leaves every other value,
    // NaN included, as it is.
    if (v == 0) v = 0.0;
    std::string s;
    utils::append_shortest(s, v);
    return s;
}

// The first `count` values in parentheses, with commas and no spaces: {1, 2.5} gives "(1,2.5)".
// The loop indexes without a check, so `count` must not exceed N; path_text passes less when a
// segment uses only its leading coordinates.
template <size_t N>
std::string nums_text(const std::array<double, N>& v, size_t count = N) {
    std::string s = "(";
    for (size_t i = 0; i < count; ++i) {
        if (i) s += ",";
        s += num_text(v[i]);
    }
    return s + ")";
}

// One overload per colour form, picked by std::visit, so a form added to the variant needs its own
// overload here.
inline std::string color_text(const Color& c) {
    struct V {
        std::string operator()(const Color::Gray& g) { return "Gray(" + num_text(g.g) + ")"; }
        std::string operator()(const Color::Rgb& c) {
            return "Rgb(" + num_text(c.r) + "," + num_text(c.g) + "," + num_text(c.b) + ")";
        }
        std::string operator()(const Color::Cmyk& c) {
            return "Cmyk(" + num_text(c.c) + "," + num_text(c.m) + "," + num_text(c.y) + "," + num_text(c.k) + ")";
        }
        std::string operator()(const Color::PatternColored& p) { return "PatternColored(" + p.name + ")"; }
        // Recurses for the underlying colour, so a gray base gives "PatternUncolored(Gray(0),P1)".
        // The base is dereferenced unchecked and must be set.
        std::string operator()(const Color::PatternUncolored& p) {
            return "PatternUncolored(" + color_text(*p.base) + "," + p.name + ")";
        }
    };
    return std::visit(V{}, c.variant());
}

// A PDF object in short form: 1, 2.5, /N, (s), [..], <<K: v>>, null; streams and references by kind.
inline std::string object_text(const PDFObject& o) {
    // Each case reads the variant as the type its kind stands for; std::get throws if the two ever
    // disagree. Arrays and dictionaries recurse, but a reference is not followed, so objects that
    // refer to each other cannot make this loop.
    switch (o.kind()) {
        case PDFObject::Kind::Null: return "null";
        case PDFObject::Kind::Bool: return std::get<bool>(o.variant()) ? "true" : "false";
        case PDFObject::Kind::Int: return std::to_string(std::get<int64_t>(o.variant()));
        case PDFObject::Kind::Real: return num_text(std::get<double>(o.variant()));
        case PDFObject::Kind::Name: return "/" + o.name_if()->str();
        case PDFObject::Kind::String: return "(" + o.string_if()->bytes + ")";
        case PDFObject::Kind::Array: {
            std::string s = "[";
            // The opening bracket is one character, so a longer text means an element is already
            // there and a space is due. The dictionary below tests for more than 2 because "<<" is
            // two characters.
            for (const auto& e : *o.array_if()) s += (s.size() > 1 ? " " : "") + object_text(e);
            return s + "]";
        }
        case PDFObject::Kind::Dict: {
            std::string s = "<<";
            for (const auto& [k, v] : *o.dict_if()) s += (s.size() > 2 ? " " : "") + k.str() + ": " + object_text(v);
            return s + ">>";
        }
        // Only the kind is given for a stream; render_image logs the attributes and the size
        // itself.
        case PDFObject::Kind::Stream: return "stream";
        case PDFObject::Kind::Ref: return "ref";
    }
    return "?";
}

// Segments in order, separated by spaces, such as "M(0,0) L(10,0) h". Moves and lines use the
// first two coordinates, curves all three points, and a close has none.
inline std::string path_text(std::span<const interp::PathSegment> path) {
    std::string s;
    for (const auto& seg : path) {
        if (!s.empty()) s += " ";
        switch (seg.kind) {
            case interp::PathSegment::Kind::MoveTo: s += "M" + nums_text(seg.pts, 2); break;
            case interp::PathSegment::Kind::LineTo: s += "L" + nums_text(seg.pts, 2); break;
            case interp::PathSegment::Kind::CurveTo: s += "C" + nums_text(seg.pts, 6); break;
            case interp::PathSegment::Kind::ClosePath: s += "h"; break;
        }
    }
    return s;
}

// Items in order, numbers bare and strings in parentheses, such as "[(A) -120 (B)]". The bytes are
// copied unescaped, so a parenthesis within a string looks like the ones added here.
inline std::string seq_text(std::span<const interp::PDFTextSeqItem> seq) {
    std::string s = "[";
    for (const auto& item : seq) {
        if (s.size() > 1) s += " ";
        if (const double* n = item.number_if()) s += num_text(*n);
        if (const std::string* b = item.bytes_if()) s += "(" + *b + ")";
    }
    return s + "]";
}

// Each device call appends one line to `log`, so tests can compare the order and arguments of
// calls as text. The interpreter is a template over the device type, so these signatures must
// accept the arguments it passes. Changing the wording of a line changes what tests see.
struct RecordingDevice : interp::PDFDevice {
    std::vector<std::string> log;

    void set_ctm(const utils::Matrix& m) { log.push_back("set_ctm" + nums_text(m)); }
    void begin_page(uint32_t pageid, const utils::Rect& box, const utils::Matrix& m) {
        log.push_back("begin_page(" + std::to_string(pageid) + " " + nums_text(box) + " " + nums_text(m) + ")");
    }
    void end_page(uint32_t pageid) { log.push_back("end_page(" + std::to_string(pageid) + ")"); }
    void begin_figure(std::string_view name, const utils::Rect& bbox, const utils::Matrix& m) {
        log.push_back("begin_figure(" + std::string(name) + " " + nums_text(bbox) + " " + nums_text(m) + ")");
    }
    void end_figure(std::string_view name) { log.push_back("end_figure(" + std::string(name) + ")"); }
    // Flags as three letters: s(troke) f(ill) e(venodd), '-' when off.
    void paint_path(const PDFGraphicState&, bool stroke, bool fill, bool evenodd,
                    std::span<const interp::PathSegment> path) {
        // The three positions are fixed, so stroke and fill without even-odd is "sf-" and a path
        // painted with none of them is "---".
        std::string flags = {stroke ? 's' : '-', fill ? 'f' : '-', evenodd ? 'e' : '-'};
        log.push_back("paint_path(" + flags + ": " + path_text(path) + ")");
    }
    void render_image(std::string_view name, const PDFStream& stream, const PDFDict& /*resources*/) {
        // The attributes are wrapped in an object so that object_text prints them as a dictionary.
        // The size is that of `rawdata` as held by the stream; nothing is decoded here, so an
        // image with unusable data is still logged.
        log.push_back("render_image(" + std::string(name) + " " + object_text(PDFObject(stream.attrs)) + " " +
                      std::to_string(stream.rawdata.size()) + " bytes)");
    }
    // The sequence and the text matrix it is shown at.
    void render_string(PDFTextState& ts, std::span<const interp::PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                       const PDFGraphicState&) {
        // `ts` is only read: this device does not advance the text position, so a later string
        // shows just what the interpreter itself did to the matrix.
        log.push_back("render_string(" + seq_text(seq) + " tm" + nums_text(ts.matrix) + " " + ncs.name + ")");
    }
    void begin_tag(const parser::PSLiteral& tag, std::optional<interp::PDFStackDict> props) {
        std::string s = "begin_tag(" + tag.name.str();
        // The properties came by value, so they can be moved into the stack value that prints
        // them. A tag without properties logs its name alone.
        if (props) s += " " + interp::PDFStackValue(std::move(*props)).debug_text();
        log.push_back(s + ")");
    }
    void end_tag() { log.push_back("end_tag"); }

    // The whole log on one line, with " | " between calls; no calls give an empty string.
    std::string joined() const {
        std::string s;
        for (const auto& l : log) s += (s.empty() ? "" : " | ") + l;
        return s;
    }
};

using RecordingInterpreter = interp::PDFPageInterpreter<RecordingDevice>;

// An interpreter over a recording device, for running content strings.
struct Harness {
    RecordingDevice dev;
    interp::PDFResourceManager rsrc;
    // Built from `rsrc` and `dev`, so it must stay declared after them: members are initialised in
    // declaration order.
    RecordingInterpreter interp{rsrc, dev};

    // Runs the content (split into streams at each "\x01") and returns the device calls it made.
    std::string run(std::string_view content) {
        std::vector<PdfBytes> streams;
        size_t start = 0;
        // Every cut ends one stream and the rest forms the last, so n cuts give n + 1 streams,
        // empty ones included: "q\x01Q" gives "q" and "Q", and empty content gives one empty
        // stream.
        for (;;) {
            size_t cut = content.find('\x01', start);
            std::string_view part = content.substr(start, cut == std::string_view::npos ? cut : cut - start);
            streams.push_back(PdfBytes::copy_of(as_bytes(part)));
            if (cut == std::string_view::npos) break;
            start = cut + 1;
        }
        // Only the log is reset, so the result holds this run's calls alone; the device, resource
        // manager and interpreter are the same objects in every run.
        dev.log.clear();
        interp.execute(streams);
        return dev.joined();
    }
};

}  // namespace kestune::testing
