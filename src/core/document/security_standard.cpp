/*
 * Implements the standard password handlers: each `create` reads its dictionary entries, tests the
 * password and keeps the recovered file key, which `decrypt` later applies to strings and streams.
 * Revisions 2 to 4 derive the file key from the password by MD5 and check it by recomputing U; the
 * owner path first recovers the user password from O and then takes the same user test. Revisions
 * 5 and 6 check salted hashes and unwrap a stored file key with AES. From revision 4 on, crypt
 * filters choose the method for strings and streams separately.
 */
#include "core/document/security_standard.h"

#include <algorithm>
#include <cstring>

#include "core/codec/aes.h"
#include "core/codec/digest.h"
#include "core/codec/rc4.h"
#include "core/document/saslprep.h"
#include "core/utils/text.h"

namespace kestune::document {

namespace {

// The password padding string of the RC4 revisions.
constexpr std::array<uint8_t, 32> kPadding = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                              0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                              0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
// Four separate characters and not a string literal, so no terminating zero gets into the hash.
constexpr uint8_t kAesSalt[4] = {'s', 'A', 'l', 'T'};
// The AES block size, which is also the length of the IV in front of the encrypted data.
constexpr size_t kBlock = 16;

PdfError incorrect_password() { return PdfError::encryption_error("Incorrect password"); }

// The view owns nothing: the string must outlive it, so the `create` functions hold O, U and the
// document ID in named locals while they use the views.
ByteView view_of(const std::string& s) { return as_bytes(s); }

std::vector<uint8_t> unchanged(ByteView data) { return std::vector<uint8_t>(data.begin(), data.end()); }

// RC4 over `data` with `key` (1 to 256 bytes, as every caller here guarantees).
std::vector<uint8_t> rc4(ByteView key, ByteView data) {
    auto cipher = codec::Arcfour::create(key);
    // A key of a wrong length here would be a programming error and not bad input, so it ends in
    // fatal_internal instead of an error result.
    if (!cipher) fatal_internal("RC4 key of an invalid length");
    return cipher->process(data);
}

// What the RC4 revisions need to test a password.
struct Rc4Params {
    int64_t r = 0;
    size_t n = 0;  // file key length in bytes
    ByteView o, u;
    uint32_t p = 0;
    ByteView docid;
    bool encrypt_metadata = true;
};

// The password's first 32 bytes completed with the padding string.
std::array<uint8_t, 32> pad_password(ByteView password) {
    // Left uninitialised because the two copies below fill it: a 5-byte password takes 5 bytes and
    // the padding string supplies the other 27, while one of 32 bytes or more takes no padding.
    std::array<uint8_t, 32> out;
    const size_t k = std::min<size_t>(password.size(), 32);
    std::copy_n(password.begin(), k, out.begin());
    std::copy_n(kPadding.begin(), 32 - k, out.begin() + k);
    return out;
}

// The file key is an MD5 digest over the padded password, O, P, the document ID and, for
// unencrypted metadata, four 0xFF bytes. The order of these parts is fixed: changing it gives
// another key, and correct passwords stop matching. The caller must keep `n` within the 16 bytes
// of the digest.
std::vector<uint8_t> compute_encryption_key(const Rc4Params& s, ByteView password) {
    const auto padded = pad_password(password);
    // P is hashed least significant byte first whatever the byte order of the machine: 0xFFFFFFFC
    // gives FC FF FF FF.
    const uint8_t p_le[4] = {static_cast<uint8_t>(s.p), static_cast<uint8_t>(s.p >> 8), static_cast<uint8_t>(s.p >> 16),
                             static_cast<uint8_t>(s.p >> 24)};
    static constexpr uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // An empty view adds nothing to the digest, so files of revisions 2 and 3 and those with
    // encrypted metadata hash only the first four parts.
    const ByteView meta = (s.r >= 4 && !s.encrypt_metadata) ? ByteView(kNoMetadata) : ByteView();
    codec::Md5Digest d = codec::md5({padded, s.o, p_le, s.docid, meta});
    if (s.r >= 3) {
        // Each round hashes only the first n bytes of the last digest, so a 5-byte key and a
        // 16-byte key part ways from the first round on.
        for (int i = 0; i < 50; ++i) d = codec::md5({ByteView(d).first(s.n)});
    }
    return std::vector<uint8_t>(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(s.n));
}

// RC4 applied with the key XOR i for each i in order (the 19 or 20 passes of revisions 3 and 4).
void rc4_passes(std::vector<uint8_t>& data, ByteView key, int first, int last) {
    std::array<uint8_t, 16> k{};
    const int step = first <= last ? 1 : -1;
    for (int i = first;; i += step) {
        for (size_t j = 0; j < key.size(); ++j) k[j] = key[j] ^ static_cast<uint8_t>(i);
        data = rc4(ByteView(k).first(key.size()), data);
        if (i == last) break;
    }
}

// Returns the file key when the password reproduces U, else none. Owner authentication ends here
// too, so this comparison decides for both kinds of password.
std::optional<std::vector<uint8_t>> authenticate_user_password(const Rc4Params& s, ByteView password) {
    std::vector<uint8_t> key = compute_encryption_key(s, password);
    // Revision 2 encrypts the padding string in a single pass, and all 32 bytes of U have to
    // match.
    if (s.r == 2) {
        std::vector<uint8_t> u = rc4(key, kPadding);
        if (s.u.size() == u.size() && std::equal(u.begin(), u.end(), s.u.begin())) return key;
        return std::nullopt;
    }
    const codec::Md5Digest x0 = codec::md5({kPadding, s.docid});
    // This pass with the plain key and the 19 below make 20 in all.
    std::vector<uint8_t> x = rc4(key, x0);
    rc4_passes(x, key, 1, 19);
    // The computed value is one 16-byte digest, so only the first 16 bytes of U are compared;
    // whatever follows them has no say.
    if (s.u.size() >= 16 && std::equal(x.begin(), x.begin() + 16, s.u.begin())) return key;
    return std::nullopt;
}

// Rebuilds the key that encrypted O from the owner password, decrypts O into the padded user
// password, and hands that to the user test. The recovered 32 bytes can go through pad_password
// again unchanged, since it keeps the first 32 bytes and then has no padding to add.
std::optional<std::vector<uint8_t>> authenticate_owner_password(const Rc4Params& s, ByteView password) {
    const auto padded = pad_password(password);
    codec::Md5Digest d = codec::md5({padded});
    if (s.r >= 3) {
        // Unlike the file key, this chain hashes the whole 16-byte digest each time; the cut to
        // the key length comes once, afterwards.
        for (int i = 0; i < 50; ++i) d = codec::md5({d});
    }
    // Revision 2 has a fixed 40-bit key, revision 3 follows Length, and revision 4 uses the full
    // digest.
    const size_t klen = s.r == 2 ? 5 : s.r == 3 ? s.n : 16;
    const ByteView key = ByteView(d).first(klen);
    std::vector<uint8_t> candidate;
    if (s.r == 2) {
        candidate = rc4(key, s.o);
    } else {
        candidate.assign(s.o.begin(), s.o.end());
        // RC4 undoes itself with the same key, so the passes run from 19 down to 0 to peel off
        // encryption applied from 0 up to 19.
        rc4_passes(candidate, key, 19, 0);
    }
    return authenticate_user_password(s, candidate);
}

// The user test, then the owner test, with the password's UTF-8 bytes; a non-ASCII password that
// fails is tried again, the same two ways, as its PDFDocEncoding bytes.
std::optional<std::vector<uint8_t>> authenticate_rc4(const Rc4Params& s, std::string_view password) {
    auto try_bytes = [&](ByteView pw) -> std::optional<std::vector<uint8_t>> {
        if (auto k = authenticate_user_password(s, pw)) return k;
        return authenticate_owner_password(s, pw);
    };
    if (auto k = try_bytes(as_bytes(password))) return k;
    const bool ascii = std::all_of(password.begin(), password.end(), [](char c) { return (c & 0x80) == 0; });
    // Printable ASCII has the same bytes in both encodings, so a second attempt would only repeat
    // the first.
    if (ascii) return std::nullopt;
    if (auto pdfdoc = utils::encode_pdfdoc(password)) return try_bytes(view_of(*pdfdoc));
    return std::nullopt;
}

std::string first_doc_id(const std::vector<std::string>& doc_id) { return doc_id.empty() ? std::string() : doc_id[0]; }

// The per-object key input: the file key, 3 bytes of the object number and 2 of the generation
// (least significant first), then "sAlT" for AES.
codec::Md5Digest object_key(ByteView file_key, uint32_t objid, uint16_t genno, bool aes) {
    // Object 0x010203 of generation 1 contributes the bytes 03 02 01 01 00.
    const uint8_t num[5] = {static_cast<uint8_t>(objid), static_cast<uint8_t>(objid >> 8),
                            static_cast<uint8_t>(objid >> 16), static_cast<uint8_t>(genno),
                            static_cast<uint8_t>(genno >> 8)};
    return codec::md5({file_key, num, aes ? ByteView(kAesSalt) : ByteView()});
}

std::vector<uint8_t> decrypt_rc4(ByteView file_key, uint32_t objid, uint16_t genno, ByteView data) {
    const codec::Md5Digest k = object_key(file_key, objid, genno, false);
    // The object key is five bytes longer than the file key but never longer than the digest: a
    // 5-byte file key gives 10 bytes, a 16-byte one stays at 16.
    return rc4(ByteView(k).first(std::min<size_t>(file_key.size() + 5, 16)), data);
}

// AES-CBC with the IV in the first 16 bytes and lenient PKCS#7 padding. Data shorter than the IV
// comes back unchanged; an incomplete last block is dropped.
std::vector<uint8_t> decrypt_aes_cbc(ByteView key, ByteView data) {
    if (data.size() < kBlock) return unchanged(data);
    const ByteView iv = data.first(kBlock);
    ByteView body = data.subspan(kBlock);
    // Data of 40 bytes leaves 24 after the IV, of which 16 are decrypted. Data of 16 to 31 bytes
    // has no whole block and gives an empty result.
    body = body.first(body.size() - body.size() % kBlock);
    if (body.empty()) return {};
    auto plain = codec::aes_cbc_decrypt(key, iv, body);
    if (!plain) fatal_internal("AES decryption of whole blocks failed");
    // Only the size of the unpadded result is used: padding sits at the end, so shortening the
    // decrypted buffer removes it in place.
    plain->resize(codec::unpad_aes(*plain).size());
    return std::move(*plain);
}

// StrF, StmF (resolved through CF, in that order) and EncryptMetadata.
Result<CryptFilters> read_crypt_filters(const PDFDict& encrypt) {
    const std::string strf = get_name_default(encrypt, "StrF", "Identity");
    const std::string stmf = get_name_default(encrypt, "StmF", "Identity");
    // Without a CF dictionary the lookup runs on an empty one, so "Identity" still works while a
    // filter of another name is reported as not found.
    const PDFDict cf = get_dict(encrypt, "CF").value_or(PDFDict());
    CryptFilters f;
    f.strf = KESTUNE_TRY(resolve_crypt_method(cf, strf));
    f.stmf = KESTUNE_TRY(resolve_crypt_method(cf, stmf));
    f.encrypt_metadata = get_bool_default(encrypt, "EncryptMetadata", true);
    return f;
}

}  // namespace

Result<CryptMethod> resolve_crypt_method(const PDFDict& cf, std::string_view name) {
    // Tested before the lookup, so a CF entry that is itself called Identity has no effect. A
    // named filter must exist in CF, but one without a CFM name counts as Identity.
    if (name == "Identity") return CryptMethod::Identity;
    const PDFObject* entry = cf.get(name);
    if (!entry || !entry->is_dict())
        return fail(PdfError::encryption_error("Crypt filter '" + std::string(name) + "' not found in CF"));
    const PDFObject* cfm = entry->dict_if()->get("CFM");
    if (!cfm || !cfm->is_name()) return CryptMethod::Identity;
    const std::string_view m = *cfm->as_name();
    if (m == "None") return CryptMethod::Identity;
    if (m == "V2") return CryptMethod::V2;
    if (m == "AESV2") return CryptMethod::AESV2;
    if (m == "AESV3") return CryptMethod::AESV3;
    return fail(PdfError::encryption_error("Unknown crypt filter method: " + std::string(m)));
}

// None means the data is stored in clear: a metadata stream of a document with EncryptMetadata
// false. Otherwise null `attrs` selects the string filter and a dictionary the stream filter.
std::optional<CryptMethod> CryptFilters::method_for(const PDFDict* attrs) const {
    if (!encrypt_metadata && is_metadata_stream(attrs)) return std::nullopt;
    return attrs ? stmf : strf;
}

bool is_metadata_stream(const PDFDict* attrs) {
    // Strings arrive with null `attrs`, so they are never taken for metadata, whatever
    // EncryptMetadata says.
    if (!attrs) return false;
    const PDFObject* t = attrs->get("Type");
    return t && t->is_name() && *t->as_name() == "Metadata";
}

// ---- revisions 2 and 3 ----

Result<std::unique_ptr<PDFStandardSecurityHandlerV2>> PDFStandardSecurityHandlerV2::create(
    const PDFDict& encrypt, const std::vector<std::string>& doc_id, std::string_view password) {
    const int64_t r = KESTUNE_TRY(get_int(encrypt, "R"));
    const int64_t length_entry = get_int_default(encrypt, "Length", 40);
    const std::string o = KESTUNE_TRY(get_bytes(encrypt, "O"));
    const std::string u = KESTUNE_TRY(get_bytes(encrypt, "U"));
    const uint32_t p = KESTUNE_TRY(get_uint32(encrypt, "P"));
    if (r != 2 && r != 3) return fail(PdfError::encryption_error("Unsupported revision: R=" + std::to_string(r)));

    // A named copy, because the view stored in the parameters below would otherwise point into a
    // destroyed temporary.
    const std::string docid = first_doc_id(doc_id);
    // Length is in bits and capped at the 16 bytes MD5 can supply: 40 gives 5 bytes, 60 rounds
    // down to 7, and 256 is treated as 128. Revision 2 ignores it and uses 5 bytes.
    const int64_t length = std::min<int64_t>(length_entry, 128);
    // Revision 3 takes its key length from Length; below one byte there is no RC4 key at all.
    if (r == 3 && length < 8)
        return fail(PdfError::encryption_error("Invalid key length: " + std::to_string(length_entry) + " bits"));
    Rc4Params s{r, r == 2 ? size_t{5} : static_cast<size_t>(length / 8), view_of(o), view_of(u), p, view_of(docid),
                true};

    auto key = authenticate_rc4(s, password);
    if (!key) return fail(incorrect_password());
    return std::unique_ptr<PDFStandardSecurityHandlerV2>(new PDFStandardSecurityHandlerV2(std::move(*key), p));
}

std::vector<uint8_t> PDFStandardSecurityHandlerV2::decrypt(uint32_t objid, uint16_t genno, ByteView data,
                                                           const PDFDict*) const {
    // Strings and streams are treated alike: these revisions have no crypt filters, so the stream
    // dictionary is not consulted.
    return decrypt_rc4(key_, objid, genno, data);
}

// ---- revision 4 ----

Result<std::unique_ptr<PDFStandardSecurityHandlerV4>> PDFStandardSecurityHandlerV4::create(
    const PDFDict& encrypt, const std::vector<std::string>& doc_id, std::string_view password) {
    const int64_t r = KESTUNE_TRY(get_int(encrypt, "R"));
    if (r != 4) return fail(PdfError::encryption_error("V4 handler requires R=4, got R=" + std::to_string(r)));
    const std::string o = KESTUNE_TRY(get_bytes(encrypt, "O"));
    const std::string u = KESTUNE_TRY(get_bytes(encrypt, "U"));
    const uint32_t p = KESTUNE_TRY(get_uint32(encrypt, "P"));
    // The filters are read before the password test because EncryptMetadata is part of the file
    // key; with the wrong flag a correct password would fail.
    const CryptFilters filters = KESTUNE_TRY(read_crypt_filters(encrypt));

    const std::string docid = first_doc_id(doc_id);
    // The file key is 16 bytes whatever Length says; this handler does not read that entry.
    Rc4Params s{4, 16, view_of(o), view_of(u), p, view_of(docid), filters.encrypt_metadata};
    auto key = authenticate_rc4(s, password);
    if (!key) return fail(incorrect_password());
    return std::unique_ptr<PDFStandardSecurityHandlerV4>(new PDFStandardSecurityHandlerV4(std::move(*key), p, filters));
}

std::vector<uint8_t> PDFStandardSecurityHandlerV4::decrypt(uint32_t objid, uint16_t genno, ByteView data,
                                                           const PDFDict* attrs) const {
    const std::optional<CryptMethod> method = filters_.method_for(attrs);
    if (!method) return unchanged(data);
    switch (*method) {
        case CryptMethod::V2:
            return decrypt_rc4(key_, objid, genno, data);
        case CryptMethod::AESV2: {
            if (data.size() < kBlock) break;
            // The salted digest is used whole, which makes this AES-128 with a separate key for
            // each object.
            const codec::Md5Digest k = object_key(key_, objid, genno, true);
            return decrypt_aes_cbc(k, data);
        }
        case CryptMethod::Identity:
        // AESV3 works with the 32-byte file key of revisions 5 and 6, which this handler does not
        // have, so such data is returned as it stands.
        case CryptMethod::AESV3:
            break;
    }
    return unchanged(data);
}

// ---- revisions 5 and 6 ----

std::string normalize_password(int64_t r, std::string_view password) {
    std::string pw;
    if (r == 6 && !password.empty()) {
        auto prepared = saslprep_utf8(password, true);
        pw = prepared ? std::move(*prepared) : std::string(password);
    } else {
        pw = std::string(password);
    }
    if (pw.size() > 127) pw.resize(127);
    return pw;
}

// Revision 5 stops after one SHA-256 over password, salt and `extra`. Otherwise the digest goes
// through rounds of AES and SHA-2 whose number and hash sizes depend on the data. `extra` is the
// first 48 bytes of U for owner checks and absent for user checks.
std::array<uint8_t, 32> password_hash(int64_t r, ByteView pw, ByteView salt, std::optional<ByteView> extra) {
    const ByteView ex = extra.value_or(ByteView());
    codec::Sha2Digest k = codec::sha2(256, {pw, salt, ex});
    std::array<uint8_t, 32> out;
    if (r != 5) {
        std::vector<uint8_t> k1;
        for (unsigned round = 1;; ++round) {
            const ByteView kv = k.view();
            // Recomputed each round because the digest K can be 32, 48 or 64 bytes long. The 64
            // copies make the input a multiple of the AES block: an empty password without `extra`
            // and a 32-byte K give 2048 bytes.
            const size_t unit = pw.size() + kv.size() + ex.size();
            k1.resize(unit * 64);
            for (size_t i = 0; i < 64; ++i) {
                uint8_t* dst = k1.data() + i * unit;
                if (!pw.empty()) std::memcpy(dst, pw.data(), pw.size());
                std::memcpy(dst + pw.size(), kv.data(), kv.size());
                if (!ex.empty()) std::memcpy(dst + pw.size() + kv.size(), ex.data(), ex.size());
            }
            // The first half of a 32-byte span of K is the AES-128 key and the second half the IV;
            // the smallest digest is just long enough for both.
            auto e = codec::aes_cbc_encrypt(kv.first(16), kv.subspan(16, 16), k1);
            if (!e) fatal_internal("AES-128 encryption of the password hash failed");
            unsigned sum = 0;
            // Stands for the first 16 bytes read as one big-endian number modulo 3: 256 leaves
            // remainder 1 when divided by 3, so adding up the bytes gives the same remainder.
            for (size_t i = 0; i < 16; ++i) sum += (*e)[i];
            const unsigned bits = sum % 3 == 0 ? 256 : sum % 3 == 1 ? 384 : 512;
            k = codec::sha2(bits, {*e});
            // At least 64 rounds run. Round 64 ends the loop if the last encrypted byte is 32 or
            // less, and the bound rises by one each round, so round 287 accepts even 255. Testing
            // the round first also keeps the unsigned subtraction from wrapping.
            if (round >= 64 && e->back() <= round - 32) break;
        }
    }
    // The last digest may be longer than 32 bytes; only its first 32 are the result.
    std::copy_n(k.bytes.begin(), 32, out.begin());
    return out;
}

Result<std::unique_ptr<PDFStandardSecurityHandlerV5>> PDFStandardSecurityHandlerV5::create(
    const PDFDict& encrypt, const std::vector<std::string>&, std::string_view password) {
    const int64_t r = KESTUNE_TRY(get_int(encrypt, "R"));
    if (r != 5 && r != 6)
        return fail(PdfError::encryption_error("V5 handler requires R=5 or R=6, got R=" + std::to_string(r)));
    const std::string o = KESTUNE_TRY(get_bytes(encrypt, "O"));
    const std::string u = KESTUNE_TRY(get_bytes(encrypt, "U"));
    const std::string oe = KESTUNE_TRY(get_bytes(encrypt, "OE"));
    const std::string ue = KESTUNE_TRY(get_bytes(encrypt, "UE"));
    const uint32_t p = KESTUNE_TRY(get_uint32(encrypt, "P"));
    auto too_short = [](const char* what, size_t got, int expected) {
        return fail(PdfError::encryption_error(std::string(what) + " value too short: " + std::to_string(got) +
                                               " bytes, expected " + std::to_string(expected)));
    };
    // These checks make the fixed offsets below valid. Longer strings are accepted and their extra
    // bytes ignored.
    if (o.size() < 48) return too_short("O", o.size(), 48);
    if (u.size() < 48) return too_short("U", u.size(), 48);
    if (oe.size() < 32) return too_short("OE", oe.size(), 32);
    if (ue.size() < 32) return too_short("UE", ue.size(), 32);
    const CryptFilters filters = KESTUNE_TRY(read_crypt_filters(encrypt));

    // O and U: a 32-byte hash, an 8-byte validation salt and an 8-byte key salt.
    const ByteView ov = view_of(o), uv = view_of(u);
    const std::string pws = normalize_password(r, password);
    const ByteView pw = view_of(pws);
    static constexpr uint8_t kZeroIv[16] = {};
    // Holds the encrypted file key once a password test has passed, and so doubles as the success
    // flag.
    std::optional<ByteView> wrapped;
    std::array<uint8_t, 32> k{};
    const ByteView u48 = uv.first(48);
    // The owner test comes first and mixes in the first 48 bytes of U, which ties O to this U. The
    // validation salt at offset 32 proves the password; the key salt at offset 40 then gives a
    // different hash, used as the key that unwraps OE.
    const auto o_check = password_hash(r, pw, ov.subspan(32, 8), u48);
    if (std::equal(o_check.begin(), o_check.end(), ov.begin())) {
        k = password_hash(r, pw, ov.subspan(40, 8), u48);
        wrapped = view_of(oe).first(32);
    } else {
        // The user test follows the same pattern with the salts of U and without extra input, and
        // unwraps UE.
        const auto u_check = password_hash(r, pw, uv.subspan(32, 8), std::nullopt);
        if (std::equal(u_check.begin(), u_check.end(), uv.begin())) {
            k = password_hash(r, pw, uv.subspan(40, 8), std::nullopt);
            wrapped = view_of(ue).first(32);
        }
    }
    if (!wrapped) return fail(incorrect_password());
    // Exactly two blocks with a zero IV and no padding, so the 32 decrypted bytes are the file key
    // as a whole.
    auto key = codec::aes_cbc_decrypt(k, kZeroIv, *wrapped);
    if (!key) fatal_internal("AES-256 unwrapping of the file key failed");

    return std::unique_ptr<PDFStandardSecurityHandlerV5>(new PDFStandardSecurityHandlerV5(std::move(*key), p, filters));
}

std::vector<uint8_t> PDFStandardSecurityHandlerV5::decrypt(uint32_t, uint16_t, ByteView data,
                                                           const PDFDict* attrs) const {
    // The file key is used directly for each object, so the object and generation numbers play no
    // part. A result of none compares unequal to AESV3, which sends clear metadata to the
    // unchanged return along with the other methods.
    if (filters_.method_for(attrs) == CryptMethod::AESV3) return decrypt_aes_cbc(key_, data);
    return unchanged(data);
}

// ---- dispatch ----

Result<std::unique_ptr<PDFSecurityHandler>> build_standard_handler(StandardHandlerKind kind, const PDFDict& encrypt,
                                                                   const std::vector<std::string>& doc_id,
                                                                   std::string_view password) {
    switch (kind) {
        case StandardHandlerKind::V2:
            // Each case unwraps the specific handler or passes its error on, and the pointer then
            // converts to the base interface.
            return KESTUNE_TRY(PDFStandardSecurityHandlerV2::create(encrypt, doc_id, password));
        case StandardHandlerKind::V4:
            return KESTUNE_TRY(PDFStandardSecurityHandlerV4::create(encrypt, doc_id, password));
        case StandardHandlerKind::V5:
            return KESTUNE_TRY(PDFStandardSecurityHandlerV5::create(encrypt, doc_id, password));
    }
    // Reached only by a value outside the enumeration, since the three cases above return.
    fatal_internal("unknown standard handler kind");
}

}  // namespace kestune::document
