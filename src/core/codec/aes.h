// AES in CBC mode without padding (both directions), and the PKCS#7 padding remover, for PDF
// encryption. The ciphers refuse key, IV and data lengths they cannot process with an error.
#pragma once

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::codec {

// Decrypts whole 16-byte blocks with AES-128 (16-byte key) or AES-256 (32-byte key); the result has
// the length of `data`, padding still in place. Refuses, checked in this order: an IV that is not 16
// bytes ("AES IV must be 16 bytes"), a key of another length ("AES key must be 16 or 32 bytes"),
// data that is not a whole number of blocks.
Result<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data);

// Encrypts whole 16-byte blocks with AES-128, adding no padding. Refuses, in this order: a key that is
// not 16 bytes ("AES-128 key must be 16 bytes"), an IV that is not 16 bytes ("AES IV must be 16
// bytes"), data that is not a whole number of blocks.
Result<Bytes> aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data);

// `data` without its PKCS#7 padding when the last byte n is 1..16, at most the length, and the last
// n bytes all equal n; otherwise `data` whole. A view into `data`.
ByteView unpad_aes(ByteView data);

}  // namespace kestune::codec
