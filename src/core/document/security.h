// The decryption interface of an encrypted document, the readers of its encryption
// dictionary, and the factory that picks a standard security handler by V and R.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"

namespace kestune::document {

// Decrypts the strings and streams of a document. Built once while the document opens (the
// password is checked then), immutable afterwards and shared by every reading thread.
class PDFSecurityHandler {
public:
    virtual ~PDFSecurityHandler() = default;

    // Decrypted bytes of a string (`attrs` null) or of a stream's data (`attrs` its dictionary).
    // Never fails: each handler says what bytes it cannot decrypt turn into.
    virtual std::vector<uint8_t> decrypt(uint32_t objid, uint16_t genno, ByteView data,
                                         const PDFDict* attrs) const = 0;
    virtual bool is_printable() const = 0;
    virtual bool is_modifiable() const = 0;
    virtual bool is_extractable() const = 0;

    std::vector<uint8_t> decrypt_string(uint32_t objid, uint16_t genno, ByteView data) const {
        return decrypt(objid, genno, data, nullptr);
    }
    std::vector<uint8_t> decrypt_stream(uint32_t objid, uint16_t genno, ByteView data,
                                        const PDFDict& attrs) const {
        return decrypt(objid, genno, data, &attrs);
    }
};

// The permission flags `P` of an encryption dictionary (low 32 bits, two's complement).
struct PermissionFlags {
    uint32_t p = 0xFFFFFFFFu;
    bool is_printable() const { return (p & 0x4) != 0; }
    bool is_modifiable() const { return (p & 0x8) != 0; }
    bool is_extractable() const { return (p & 0x10) != 0; }
};

// The standard handler families, chosen by the pair (V, R).
enum class StandardHandlerKind : uint8_t { V2, V4, V5 };

// Which handler serves (V, R): (1,2), (1,3) and (2,3) V2, (4,4) V4, (5,5) and (5,6) V5; none otherwise.
std::optional<StandardHandlerKind> standard_handler_for(int64_t v, int64_t r);

// Builds the handler named by `encrypt` and checks `password` against it. No handler (and
// success) for an empty dictionary. `doc_id` holds the strings of the trailer's ID array.
Result<std::unique_ptr<PDFSecurityHandler>> create_security_handler(const PDFDict& encrypt,
                                                                   const std::vector<std::string>& doc_id,
                                                                   std::string_view password);

// Builds one standard handler; the revision-specific constructors plug in here.
Result<std::unique_ptr<PDFSecurityHandler>> build_standard_handler(StandardHandlerKind kind, const PDFDict& encrypt,
                                                                   const std::vector<std::string>& doc_id,
                                                                   std::string_view password);

// Readers of the encryption dictionary. Values are taken as they stand (a reference is a value
// of kind "ref"); none converts between kinds.
Result<int64_t> get_int(const PDFDict& encrypt, std::string_view key);
int64_t get_int_default(const PDFDict& encrypt, std::string_view key, int64_t def);
Result<uint32_t> get_uint32(const PDFDict& encrypt, std::string_view key);
Result<std::string> get_bytes(const PDFDict& encrypt, std::string_view key);
std::string get_name_default(const PDFDict& encrypt, std::string_view key, std::string_view def);
bool get_bool_default(const PDFDict& encrypt, std::string_view key, bool def);
std::optional<PDFDict> get_dict(const PDFDict& encrypt, std::string_view key);

}  // namespace kestune::document
