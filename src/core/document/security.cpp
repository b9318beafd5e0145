/*
 * Reads typed entries from the encryption dictionary and uses V and R to choose which standard
 * handler to build. The readers come in two styles: those returning a Result fail on an absent
 * entry or one of the wrong kind, while the others fall back to a default or to none. The factory
 * only selects; the chosen handler reads the remaining entries and tests the password.
 */
#include "core/document/security.h"

namespace kestune::document {

namespace {

PdfError missing(std::string_view key) {
    return PdfError::encryption_error("Missing " + std::string(key) + " in /Encrypt");
}

}  // namespace

Result<int64_t> get_int(const PDFDict& encrypt, std::string_view key) {
    const PDFObject* v = encrypt.get(key);
    if (!v) return fail(missing(key));
    return v->as_int();
}

// An entry of another kind gives `def` just like an absent one, so a malformed optional entry is
// not an error here.
int64_t get_int_default(const PDFDict& encrypt, std::string_view key, int64_t def) {
    const PDFObject* v = encrypt.get(key);
    if (v && v->is_int()) return *v->as_int();
    return def;
}

// Keeps the low 32 bits, so a flag word written signed or unsigned reads the same: -4 and
// 4294967292 both give 0xFFFFFFFC.
Result<uint32_t> get_uint32(const PDFDict& encrypt, std::string_view key) {
    int64_t v = KESTUNE_TRY(get_int(encrypt, key));
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

Result<std::string> get_bytes(const PDFDict& encrypt, std::string_view key) {
    const PDFObject* v = encrypt.get(key);
    if (!v) return fail(missing(key));
    std::string_view s = KESTUNE_TRY(v->as_string());
    return std::string(s);
}

std::string get_name_default(const PDFDict& encrypt, std::string_view key, std::string_view def) {
    const PDFObject* v = encrypt.get(key);
    if (v && v->is_name()) return std::string(*v->as_name());
    return std::string(def);
}

bool get_bool_default(const PDFDict& encrypt, std::string_view key, bool def) {
    const PDFObject* v = encrypt.get(key);
    if (v && v->is_bool()) return *v->as_bool();
    return def;
}

std::optional<PDFDict> get_dict(const PDFDict& encrypt, std::string_view key) {
    const PDFObject* v = encrypt.get(key);
    if (v && v->is_dict()) return *v->dict_if();
    return std::nullopt;
}

std::optional<StandardHandlerKind> standard_handler_for(int64_t v, int64_t r) {
    // Revision 3 also comes with V 1 (a 40-bit key under the revision-3 algorithms).
    if ((v == 1 && (r == 2 || r == 3)) || (v == 2 && r == 3)) return StandardHandlerKind::V2;
    if (v == 4 && r == 4) return StandardHandlerKind::V4;
    if (v == 5 && (r == 5 || r == 6)) return StandardHandlerKind::V5;
    return std::nullopt;
}

Result<std::unique_ptr<PDFSecurityHandler>> create_security_handler(const PDFDict& encrypt,
                                                                   const std::vector<std::string>& doc_id,
                                                                   std::string_view password) {
    if (encrypt.empty()) return std::unique_ptr<PDFSecurityHandler>();
    // An absent V becomes 0, which pairs with no revision and so ends in the unsupported error
    // below; an absent R fails at once with its own message.
    int64_t v = get_int_default(encrypt, "V", 0);
    int64_t r = KESTUNE_TRY(get_int(encrypt, "R"));
    auto kind = standard_handler_for(v, r);
    if (!kind) {
        return fail(PdfError::encryption_error("Unsupported encryption: V=" + std::to_string(v) +
                                               ", R=" + std::to_string(r)));
    }
    return build_standard_handler(*kind, encrypt, doc_id, password);
}

}  // namespace kestune::document
