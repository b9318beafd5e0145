/*
 * Computes MD5 and SHA-2 digests through OpenSSL's EVP interface: each entry point picks an
 * algorithm and one shared helper feeds the parts in order to a single context, ending in a fatal
 * error if OpenSSL fails.
 */
#include "core/codec/digest.h"

#include <openssl/evp.h>

#include <memory>

#include "core/error.h"

namespace kestune::codec {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Digests the parts into `out` (large enough for the digest); returns the digest length.
size_t run_digest(const EVP_MD* md, std::initializer_list<ByteView> parts, uint8_t* out) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) fatal_internal("digest setup failed");
    for (ByteView p : parts) {
        // Empty parts are skipped since they add nothing; an empty list still yields the digest of
        // the empty message.
        if (!p.empty() && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) fatal_internal("digest update failed");
    }
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) fatal_internal("digest final failed");
    return len;
}

}  // namespace

Md5Digest md5(std::initializer_list<ByteView> parts) {
    Md5Digest d{};
    run_digest(EVP_md5(), parts, d.data());
    return d;
}

Sha2Digest sha2(unsigned bits, std::initializer_list<ByteView> parts) {
    // Any value other than 512 or 384 selects SHA-256.
    const EVP_MD* md = bits == 512 ? EVP_sha512() : bits == 384 ? EVP_sha384() : EVP_sha256();
    Sha2Digest d;
    d.size = run_digest(md, parts, d.bytes.data());
    return d;
}

}  // namespace kestune::codec
