// Stream decoding for a document: decryption, then the filter chain named by the stream.
#include "core/document/document.h"

namespace kestune::document {

// A stream that carries no object or generation number is decoded as object 0, generation 0; the
// numbers matter only if the data still have to be decrypted.
Result<PdfBytes> PDFDocument::decode_stream(const PDFStream& stream, size_t limit) const {
    return decode_stream_with_objid(stream, stream.objid.value_or(0), static_cast<uint16_t>(stream.genno.value_or(0)),
                                    limit);
}

Result<PdfBytes> PDFDocument::decode_stream_with_objid(const PDFStream& stream, uint32_t objid, uint16_t genno,
                                                       size_t limit) const {
    PdfBytes data = stream.rawdata;  // shares the file's bytes
    // Decryption comes before the filters because a PDF encrypts the already encoded bytes. The
    // flag keeps data that were decrypted earlier from going through the cipher twice.
    if (!stream.rawdata_decrypted && security_handler_) {
        data = PdfBytes::from_vector(security_handler_->decrypt_stream(objid, genno, data.view(), stream.attrs));
    }
    return apply_filters(std::move(data), stream, limit);
}

Result<PdfBytes> PDFDocument::apply_filters(PdfBytes data, const PDFStream& stream, size_t limit) const {
    std::vector<FilterEntry> filters = get_filters(stream);
    // Without a filter the data go back as they are, and `limit` is not applied here.
    if (filters.empty()) return data;
    return apply_filter_list(std::move(data), filters, limit);
}

void PDFDocument::remember_decode_refusal(const PDFStream& stream, size_t limit, const PdfError& error) const {
    if (!error.is_over_limit()) return;
    const std::optional<StreamId> id = stream_id(stream, data_.view());
    if (!id) return;
    // A refusal under a higher limit tells more: one at 1000 bytes also answers for 500, while one
    // at 500 says nothing about 1000.
    const auto larger = [](const DecodeRefusal& seen, const DecodeRefusal& kept) { return seen.limit > kept.limit; };
    decode_refusals_.remember(*id, DecodeRefusal{limit, error}, larger);
}

// With a refusal kept at limit 1000, a request for 1000 gets the stored error, one for 400 a new
// error made for 400, and one for 2000 nothing, as it might succeed.
std::optional<PdfError> PDFDocument::known_decode_refusal(const PDFStream& stream, size_t limit) const {
    const std::optional<StreamId> id = stream_id(stream, data_.view());
    if (!id) return std::nullopt;
    std::optional<DecodeRefusal> seen = decode_refusals_.find(*id);
    if (!seen || limit > seen->limit) return std::nullopt;
    if (limit == seen->limit) return std::move(seen->error);
    return decode_limit_error(limit);
}

PDFObject PDFDocument::resolve_filter_object(const PDFObject& value) const {
    auto r = resolve_internal(value);
    if (!r) return value;
    if (PDFArray* arr = r->array_if()) {
        for (PDFObject& e : *arr) {
            if (e.is_ref()) {
                // An element whose reference fails to resolve stays a reference, so the positions
                // of the others do not shift.
                if (auto er = resolve_internal(e)) e = std::move(*er);
            }
        }
    }
    return std::move(*r);
}

std::vector<FilterEntry> PDFDocument::get_filters(const PDFStream& stream, bool* unnamed) const {
    const PDFObject* f = stream.attrs.get("Filter");
    if (!f) return {};
    // Direct names and dictionaries (the common case) need no resolution.
    PDFObject filter_value = f->is_name() ? PDFObject() : resolve_filter_object(*f);
    // `filters` may refer to `filter_value`, which therefore has to live until the entries are
    // built.
    const PDFObject& filters = f->is_name() ? *f : filter_value;
    const PDFObject* p = stream.attrs.get("DecodeParms");
    PDFObject parms_value = !p || p->is_dict() ? PDFObject() : resolve_filter_object(*p);
    // A missing DecodeParms is passed on as null, a direct dictionary in place, and anything else
    // in its resolved form.
    return filter_entries(filters, !p || p->is_dict() ? p : &parms_value, unnamed);
}

}  // namespace kestune::document
