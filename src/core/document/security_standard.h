// The standard security handlers: RC4 and AES-128 (revisions 2 to 4) and AES-256 (revisions 5
// and 6). Each checks the password while it is built and then decrypts strings and streams.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/security.h"

namespace kestune::document {

// How a crypt filter encrypts: not at all, RC4, AES-128-CBC or AES-256-CBC.
enum class CryptMethod : uint8_t { Identity, V2, AESV2, AESV3 };

// The method of the crypt filter `name` in the `CF` dictionary (`Identity` needs no entry).
Result<CryptMethod> resolve_crypt_method(const PDFDict& cf, std::string_view name);

// True when a stream's dictionary says `/Type /Metadata`.
bool is_metadata_stream(const PDFDict* attrs);

// What every standard handler holds: the file key, found while it was built, and the permissions.
class StandardSecurityHandler : public PDFSecurityHandler {
public:
    bool is_printable() const override { return perms_.is_printable(); }
    bool is_modifiable() const override { return perms_.is_modifiable(); }
    bool is_extractable() const override { return perms_.is_extractable(); }

    // The file key: 5 to 16 bytes for RC4 revisions, 16 for revision 4, 32 for revisions 5 and 6.
    const std::vector<uint8_t>& key() const { return key_; }

protected:
    StandardSecurityHandler(std::vector<uint8_t> key, uint32_t p) : key_(std::move(key)), perms_{p} {}

    std::vector<uint8_t> key_;
    PermissionFlags perms_;
};

// The crypt filters of revisions 4 to 6: a method for strings, one for streams, and whether
// metadata streams are encrypted.
struct CryptFilters {
    CryptMethod strf = CryptMethod::Identity;
    CryptMethod stmf = CryptMethod::Identity;
    bool encrypt_metadata = true;

    // The method for a string (`attrs` null) or a stream; none for a metadata stream left in the clear.
    std::optional<CryptMethod> method_for(const PDFDict* attrs) const;
};

// RC4 for (V 1, R 2), (V 1, R 3) and (V 2, R 3): one method for strings and streams.
class PDFStandardSecurityHandlerV2 final : public StandardSecurityHandler {
public:
    static Result<std::unique_ptr<PDFStandardSecurityHandlerV2>> create(const PDFDict& encrypt,
                                                                        const std::vector<std::string>& doc_id,
                                                                        std::string_view password);

    std::vector<uint8_t> decrypt(uint32_t objid, uint16_t genno, ByteView data, const PDFDict* attrs) const override;

private:
    using StandardSecurityHandler::StandardSecurityHandler;
};

// Crypt filters for (V 4, R 4): RC4 or AES-128 chosen separately for strings and streams.
class PDFStandardSecurityHandlerV4 final : public StandardSecurityHandler {
public:
    static Result<std::unique_ptr<PDFStandardSecurityHandlerV4>> create(const PDFDict& encrypt,
                                                                        const std::vector<std::string>& doc_id,
                                                                        std::string_view password);

    std::vector<uint8_t> decrypt(uint32_t objid, uint16_t genno, ByteView data, const PDFDict* attrs) const override;

private:
    PDFStandardSecurityHandlerV4(std::vector<uint8_t> key, uint32_t p, CryptFilters filters)
        : StandardSecurityHandler(std::move(key), p), filters_(filters) {}

    CryptFilters filters_;
};

// AES-256 for (V 5, R 5) and (V 5, R 6): the file key is unwrapped from OE or UE.
class PDFStandardSecurityHandlerV5 final : public StandardSecurityHandler {
public:
    static Result<std::unique_ptr<PDFStandardSecurityHandlerV5>> create(const PDFDict& encrypt,
                                                                        const std::vector<std::string>& doc_id,
                                                                        std::string_view password);

    std::vector<uint8_t> decrypt(uint32_t objid, uint16_t genno, ByteView data, const PDFDict* attrs) const override;

private:
    PDFStandardSecurityHandlerV5(std::vector<uint8_t> key, uint32_t p, CryptFilters filters)
        : StandardSecurityHandler(std::move(key), p), filters_(filters) {}

    CryptFilters filters_;
};

// The password bytes of revisions 5 and 6: SASLprep for revision 6 (the raw text when it is
// refused), then at most the first 127 bytes.
std::string normalize_password(int64_t r, std::string_view password);

// The revision 5 hash (one SHA-256) or the revision 6 iterated hash of a prepared password with an
// 8-byte salt and, for owner tests, the 48 bytes of U.
std::array<uint8_t, 32> password_hash(int64_t r, ByteView pw, ByteView salt, std::optional<ByteView> extra);

}  // namespace kestune::document
