/*
 * Runs AES-CBC through OpenSSL's EVP interface in both directions and strips PKCS#7 padding. The
 * two public ciphers check the lengths and choose the cipher, then share one routine that returns
 * as many bytes as it was given. That routine leaves padding in place, so removing it after
 * decryption is a separate step for the caller.
 */
#include "core/codec/aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace kestune::codec {

namespace {

constexpr size_t kBlock = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

PdfError not_whole_blocks() {
    return PdfError::invalid_argument("AES data length must be a multiple of 16 bytes");
}

// Runs one CBC pass over `data` with padding off; the inputs are already checked.
Result<Bytes> run_cbc(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView data, bool encrypt) {
    Bytes out(data.size());
    if (data.empty()) return out;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return fail(PdfError::encryption_error("AES cipher setup failed"));
    // OpenSSL takes int lengths: feed very large inputs in whole-block chunks.
    constexpr size_t kChunk = size_t{1} << 30;
    // Offset into both buffers: with whole blocks and no padding, output keeps pace with input.
    size_t done = 0;
    while (done < data.size()) {
        const size_t n = std::min(kChunk, data.size() - done);
        int written = 0;
        // The context carries the CBC chain from one chunk to the next. A short write would leave
        // a gap in `out`, so it counts as failure.
        if (EVP_CipherUpdate(ctx.get(), out.data() + done, &written, data.data() + done, static_cast<int>(n)) != 1 ||
            static_cast<size_t>(written) != n)
            return fail(PdfError::encryption_error("AES cipher failed"));
        done += n;
    }
    int tail = 0;
    // Nothing may be left to write here: `done` is already the end of `out`.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + done, &tail) != 1 || tail != 0)
        return fail(PdfError::encryption_error("AES cipher failed"));
    return out;
}

}  // namespace

Result<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data) {
    if (iv.size() != kBlock) return fail(PdfError::invalid_argument("AES IV must be 16 bytes"));
    if (key.size() != 16 && key.size() != 32) return fail(PdfError::invalid_argument("AES key must be 16 or 32 bytes"));
    if (data.size() % kBlock != 0) return fail(not_whole_blocks());
    // Past the checks above, a key that is not 16 bytes has 32.
    return run_cbc(key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), key, iv, data, false);
}

Result<Bytes> aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data) {
    if (key.size() != 16) return fail(PdfError::invalid_argument("AES-128 key must be 16 bytes"));
    if (iv.size() != kBlock) return fail(PdfError::invalid_argument("AES IV must be 16 bytes"));
    if (data.size() % kBlock != 0) return fail(not_whole_blocks());
    return run_cbc(EVP_aes_128_cbc(), key, iv, data, true);
}

ByteView unpad_aes(ByteView data) {
    if (data.empty()) return data;
    const size_t n = data.back();
    if (n < 1 || n > kBlock || n > data.size()) return data;
    // Sixteen bytes ending 03 03 03 become thirteen; an ending of 02 03 03 fails here and is
    // returned whole.
    for (size_t k = data.size() - n; k < data.size(); ++k)
        if (data[k] != n) return data;
    return data.first(data.size() - n);
}

}  // namespace kestune::codec
