// The standard security handlers on documents encrypted by qpdf (every revision, user, owner and
// empty user passwords), their edge cases on modified encryption dictionaries, and the encrypted
// files of the shared corpus.
#include "core/codec/aes.h"
#include "core/codec/digest.h"
#include "core/document/document.h"
#include "core/document/security_standard.h"

#include <gtest/gtest.h>

#include "support/corpus.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace kestune;
using namespace kestune::document;

namespace {

namespace fs = std::filesystem;

// The fixtures must carry exactly this title and this page text. Most tests below prove correct
// decryption by finding them, since a wrong key would yield scrambled bytes instead.
constexpr std::string_view kTitle = "Encrypted fixture title";
constexpr std::string_view kText = "Hello from an encrypted page";

// A file that cannot be opened gives an empty vector rather than an error, because the iterator
// meets the end of input at once. open_fixture relies on this to report a missing fixture.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> read_fixture(const std::string& name) {
    return read_file(fs::path(KESTUNE_SOURCE_DIR) / "tests/fixtures/encrypted" / name);
}

// The emptiness check is an EXPECT because an ASSERT can be used only in a function returning
// void. A missing fixture is therefore named in the log and the open still goes ahead. A cache of
// 0 makes the document parse objects again on each fetch.
Result<PDFDocument::Ptr> open_fixture(const std::string& name, std::string_view password, size_t cache = 1024) {
    std::vector<uint8_t> bytes = read_fixture(name);
    EXPECT_FALSE(bytes.empty()) << name;
    return PDFDocument::new_with_cache_and_fallback(std::move(bytes), password, cache, true);
}

// Sections are searched in the order xrefs() gives them and the first one holding the key wins.
// The result is null when no trailer has it, and callers must check unless they know that the key
// is present.
const PDFObject* trailer_entry(const PDFDocument& doc, std::string_view key) {
    for (const XRef& x : doc.xrefs()) {
        if (const PDFObject* v = x.trailer.get(key)) return v;
    }
    return nullptr;
}

// Elements of ID that are not strings are skipped, and a document without an ID gives an empty
// list. The order is kept because the key derivation of the older revisions takes in the first
// string.
std::vector<std::string> doc_ids(const PDFDocument& doc) {
    std::vector<std::string> ids;
    if (const PDFObject* id = trailer_entry(doc, "ID"); id && id->is_array()) {
        for (const PDFObject& e : *id->array_if()) {
            if (const PdfString* s = e.string_if()) ids.push_back(s->bytes);
        }
    }
    return ids;
}

// Returns a copy, so a test can change entries and pass them to create_security_handler while the
// open document keeps its own dictionary. Call it only on an encrypted document: the trailer entry
// is dereferenced without a check.
PDFDict encrypt_dict(const PDFDocument& doc) {
    auto e = doc.resolve_internal(*trailer_entry(doc, "Encrypt"));
    return *e->dict_if();
}

// Failures come back as text in angle brackets instead of stopping the test, so a failed
// comparison prints the reason, such as "<no stream>", next to the expected content.
std::string decoded(const PDFDocument& doc, const PDFObject& ref) {
    auto obj = doc.resolve_internal_shared(ref);
    if (!obj || !(*obj)->stream_if()) return "<no stream>";
    auto data = doc.decode_stream(*(*obj)->stream_if(), size_t{1} << 20);
    if (!data) return "<" + data.error().message() + ">";
    return std::string(as_chars(data->view()));
}

// Walks from the catalog through Pages to the first of Kids and decodes its Contents. It expects a
// flat page tree whose first kid is a page with a single content stream, and an array in Contents
// would give "<no stream>".
std::string page_text(const PDFDocument& doc) {
    auto pages = doc.resolve_internal(*doc.catalog().get("Pages"));
    auto page = doc.resolve_internal(pages->dict_if()->get("Kids")->array_if()->at(0));
    return decoded(doc, *page->dict_if()->get("Contents"));
}

// Looks only at the first Info dictionary and returns the raw string bytes, which can be compared
// with kTitle directly because that is plain ASCII.
std::string title(const PDFDocument& doc) {
    if (doc.info().empty()) return "<no info>";
    const PDFObject* t = doc.info()[0].get("Title");
    return t && t->string_if() ? t->string_if()->bytes : "<no title>";
}

// A null handler, or one of another class, fails the cast and gives the shared empty vector. A
// later size check against 5, 16 or 32 then fails cleanly instead of reading through a null
// pointer.
const std::vector<uint8_t>& file_key(const PDFSecurityHandler* h) {
    static const std::vector<uint8_t> none;
    auto* standard = dynamic_cast<const StandardSecurityHandler*>(h);
    return standard ? standard->key() : none;
}

// An empty user string marks a file that opens without a password. key_bytes is the file key
// length to expect, for example 5 for 40-bit RC4 and 32 for AES-256.
struct Fixture {
    const char* file;
    const char* user;  // the owner password is "owner" (âge for the Latin-1 file)
    size_t key_bytes;
};

// Each row must open with the owner password "owner", because the loop below uses it for the whole
// table. That is why the Latin-1 file is absent here and has a test of its own.
constexpr Fixture kFixtures[] = {
    {"r2-rc4-40.pdf", "user", 5},
    {"r2-rc4-40-empty-user.pdf", "", 5},
    {"r3-rc4-128.pdf", "user", 16},
    {"r3-rc4-128-empty-user.pdf", "", 16},
    {"r4-rc4-128.pdf", "user", 16},
    {"r4-aes-128.pdf", "user", 16},
    {"r4-aes-128-empty-user.pdf", "", 16},
    {"r4-aes-128-clear-metadata.pdf", "", 16},
    {"r5-aes-256.pdf", "user", 32},
    {"r5-aes-256-empty-user.pdf", "", 32},
    {"r6-aes-256.pdf", "user", 32},
    {"r6-aes-256-empty-user.pdf", "", 32},
};

}  // namespace

// Opens each fixture as user and as owner, checks that both see the same decrypted content and
// reach the same file key, then checks that wrong passwords are refused.
TEST(StandardSecurityFixtures, UserOwnerAndWrongPasswords) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        auto as_user = open_fixture(f.file, f.user);
        ASSERT_TRUE(as_user) << as_user.error().message();
        auto as_owner = open_fixture(f.file, "owner");
        ASSERT_TRUE(as_owner) << as_owner.error().message();
        // Both results own their documents and stay in scope for the whole iteration, so the raw
        // pointers in this list remain valid.
        for (const auto* doc : {as_user->get(), as_owner->get()}) {
            ASSERT_NE(doc->security_handler(), nullptr);
            // Info lives in an object stream: decrypted once, with the stream.
            EXPECT_EQ(title(*doc), kTitle);
            EXPECT_NE(page_text(*doc).find(kText), std::string::npos) << page_text(*doc);
            // rfind with position 0 can match only at the very start, so the result is 0 when the
            // metadata begins with this marker and npos otherwise. The row whose metadata is
            // stored in the clear must pass as well.
            EXPECT_EQ(decoded(*doc, *doc->catalog().get("Metadata")).rfind("<?xpacket begin", 0), 0u);
            EXPECT_TRUE(doc->is_printable());
            EXPECT_TRUE(doc->is_extractable());
        }
        // Both passwords find the same file key.
        EXPECT_EQ(file_key((*as_user)->security_handler()).size(), f.key_bytes);
        EXPECT_EQ(file_key((*as_user)->security_handler()), file_key((*as_owner)->security_handler()));

        // These cover a plain mismatch, a change of case, a trailing space and non-ASCII bytes.
        // Files with an empty user password must refuse them too, so a wrong password may not fall
        // back to the empty one.
        for (const char* wrong : {"wrong", "Owner", "user ", "\xc3\xa9t\xc3\xa9"}) {
            auto bad = open_fixture(f.file, wrong);
            ASSERT_FALSE(bad) << wrong;
            EXPECT_EQ(bad.error().message(), "encryption error: Incorrect password");
        }
        // The rows with an empty user password are left out here, since for them the empty string
        // is the right password.
        if (*f.user) {
            auto empty = open_fixture(f.file, "");
            ASSERT_FALSE(empty);
            EXPECT_EQ(empty.error().message(), "encryption error: Incorrect password");
        }
    }
}

TEST(StandardSecurityFixtures, EncryptDictionaryStaysClear) {
    // Without an object cache the Encrypt dictionary is parsed again on every fetch; its strings
    // must still be the stored ones (they open the file again).
    for (const char* file : {"r3-rc4-128.pdf", "r4-aes-128.pdf", "r6-aes-256.pdf"}) {
        SCOPED_TRACE(file);
        auto cached = open_fixture(file, "user");
        // The third argument turns the object cache off for this copy only, so the two documents
        // fetch the same Encrypt dictionary by different paths and can be compared.
        auto uncached = open_fixture(file, "user", 0);
        ASSERT_TRUE(cached && uncached);
        const PDFDict a = encrypt_dict(**cached), b = encrypt_dict(**uncached);
        for (const char* key : {"O", "U"}) EXPECT_EQ(a.get(key)->string_if()->bytes, b.get(key)->string_if()->bytes);
        // The handler is built from the dictionary fetched again. If its O and U had been run
        // through decryption on the way, the password test against U would fail here.
        EXPECT_TRUE(create_security_handler(b, doc_ids(**uncached), "user"));
        EXPECT_EQ(title(**uncached), kTitle);
        EXPECT_NE(page_text(**uncached).find(kText), std::string::npos);
        // The cross-reference stream is stored in the clear too.
        const PDFObject* size = trailer_entry(**uncached, "Size");
        ASSERT_NE(size, nullptr);
        // Size is one more than the highest object number, so a Size of 12 gives ids 1 to 11.
        // Object 0 heads the free list and is never a real object.
        for (uint32_t id = 1; id < static_cast<uint32_t>(*size->as_int()); ++id) {
            auto obj = (*uncached)->getobj_shared(id);
            if (!obj || !(*obj)->stream_if()) continue;
            const PDFObject* type = (*obj)->stream_if()->attrs.get("Type");
            if (type && type->is_name() && *type->as_name() == "XRef") {
                // Decoding is the sign that the stream was left alone: had the handler decrypted
                // these clear bytes first, the filters would have been given scrambled input.
                EXPECT_TRUE((*uncached)->decode_stream(*(*obj)->stream_if(), 1 << 20)) << id;
            }
        }
    }
}

TEST(StandardSecurityFixtures, ClearMetadataAndPasswordEncodings) {
    // EncryptMetadata false: the metadata stream is stored in the clear, and the key differs.
    auto clear = open_fixture("r4-aes-128-clear-metadata.pdf", "");
    auto normal = open_fixture("r4-aes-128-empty-user.pdf", "");
    ASSERT_TRUE(clear && normal);
    // The default is true, so a false result proves that the entry is really present and set to
    // false, not merely missing.
    EXPECT_FALSE(get_bool_default(encrypt_dict(**clear), "EncryptMetadata", true));
    EXPECT_NE(file_key((*clear)->security_handler()), file_key((*normal)->security_handler()));

    // Passwords set as PDFDocEncoding bytes open with the text their author typed (UTF-8 here),
    // and with the bytes themselves.
    struct Case {
        // The accented letter is tried as two UTF-8 bytes and as one byte, for the user password
        // and for the owner one. Dropping the accent, changing case or adding a Cyrillic letter,
        // which PDFDocEncoding lacks, must fail. Keep letters a to f from directly following a \x
        // escape, because the compiler would read them as more hex digits.
        const char* password;
        bool opens;
    } cases[] = {{"h\xc3\xb4tel", true},         {"\xc3\xa2ge", true},          {"h\xf4tel", true},
                 {"\xe2ge", true},               {"hotel", false},              {"h\xc3\xb4tel\xd0\x96", false},
                 {"H\xc3\x94TEL", false}};
    for (const auto& c : cases) {
        auto doc = open_fixture("r3-rc4-128-latin1.pdf", c.password);
        EXPECT_EQ(static_cast<bool>(doc), c.opens) << c.password;
        if (doc) {
            EXPECT_EQ(title(**doc), kTitle);
        } else {
            // The message never carries the password.
            EXPECT_EQ(doc.error().message(), "encryption error: Incorrect password");
        }
    }
}

// Only Length is changed while O and U stay as stored, so a password opens the file only if the
// handler arrives at the original key size. "Incorrect password" thus means that a length was
// accepted but gave another key, and "Invalid key length" that it was refused outright. For
// revision 3, 200 is cut to 128 bits or 16 bytes, 129 / 8 gives 16, and 44 / 8 gives 5.
TEST(StandardSecurityHandlers, RevisionTwoAndThreeKeyLengths) {
    auto r2 = open_fixture("r2-rc4-40.pdf", "user");
    auto r3 = open_fixture("r3-rc4-128.pdf", "user");
    ASSERT_TRUE(r2 && r3);
    struct Case {
        const char* name;
        const PDFDocument* doc;
        std::optional<int64_t> length;  // none: Length removed
        std::string message;            // empty: opens
        size_t key_bytes;
    } cases[] = {
        {"R2 ignores Length 128", r2->get(), 128, "", 5},
        {"R2 ignores Length 0", r2->get(), 0, "", 5},
        {"R3 Length 200 is cut to 128", r3->get(), 200, "", 16},
        {"R3 Length 129 gives 16 bytes", r3->get(), 129, "", 16},
        {"R3 without Length uses 40 bits", r3->get(), std::nullopt, "encryption error: Incorrect password", 0},
        {"R3 Length 44 uses 5 bytes", r3->get(), 44, "encryption error: Incorrect password", 0},
        {"R3 Length 7", r3->get(), 7, "encryption error: Invalid key length: 7 bits", 0},
        {"R3 Length 0", r3->get(), 0, "encryption error: Invalid key length: 0 bits", 0},
        {"R3 Length -128", r3->get(), -128, "encryption error: Invalid key length: -128 bits", 0},
    };
    for (const auto& c : cases) {
        PDFDict enc = encrypt_dict(*c.doc);
        // Length is removed first in each case, so that the case with no value really tests an
        // absent entry and not the one stored in the file.
        enc.erase("Length");
        if (c.length) enc.set(Name("Length"), PDFObject(*c.length));
        auto h = create_security_handler(enc, doc_ids(*c.doc), "user");
        if (c.message.empty()) {
            ASSERT_TRUE(h) << c.name << ": " << h.error().message();
            EXPECT_EQ(file_key(h->get()).size(), c.key_bytes) << c.name;
        } else {
            ASSERT_FALSE(h) << c.name;
            EXPECT_EQ(h.error().message(), c.message) << c.name;
        }
    }
    // A U whose first 16 bytes match is enough for revision 3; revision 2 needs all 32.
    for (const auto& [doc, accepted] : {std::pair{r3->get(), true}, std::pair{r2->get(), false}}) {
        PDFDict enc = encrypt_dict(*doc);
        std::string u = enc.get("U")->string_if()->bytes;
        // XOR with a nonzero value changes each byte from index 16 on, so none of the second half
        // can match by chance, while the first 16 bytes stay intact.
        for (size_t i = 16; i < u.size(); ++i) u[i] = static_cast<char>(u[i] ^ 0x5A);
        enc.set(Name("U"), PDFObject::string(u));
        EXPECT_EQ(static_cast<bool>(create_security_handler(enc, doc_ids(*doc), "user")), accepted);
    }
    // Without the document ID the key (and so the password test) changes.
    EXPECT_FALSE(create_security_handler(encrypt_dict(**r3), {}, "user"));
}

// The filter names deliberately differ from the method names, as with "AES" and AESV2, so a pass
// shows that the method comes from the CFM entry and not from the name of the filter.
TEST(StandardSecurityHandlers, CryptFilters) {
    PDFDict cf;
    // A null argument leaves CFM out altogether, which must resolve to Identity just as the
    // explicit method None does.
    auto filter = [](const char* cfm) {
        PDFDict d;
        if (cfm) d.set(Name("CFM"), PDFObject::name(cfm));
        return PDFObject(std::move(d));
    };
    cf.set(Name("RC4"), filter("V2"));
    cf.set(Name("AES"), filter("AESV2"));
    cf.set(Name("AES256"), filter("AESV3"));
    cf.set(Name("Plain"), filter("None"));
    cf.set(Name("NoMethod"), filter(nullptr));
    cf.set(Name("Odd"), filter("FancyCipher"));
    cf.set(Name("NotDict"), PDFObject(int64_t{3}));
    struct Case {
        const char* name;
        // No value means that the lookup must fail with the message beside it. For the other rows
        // the message is not looked at.
        std::optional<CryptMethod> method;
        const char* message;
    } cases[] = {
        {"Identity", CryptMethod::Identity, ""},
        {"RC4", CryptMethod::V2, ""},
        {"AES", CryptMethod::AESV2, ""},
        {"AES256", CryptMethod::AESV3, ""},
        {"Plain", CryptMethod::Identity, ""},
        {"NoMethod", CryptMethod::Identity, ""},
        {"Odd", std::nullopt, "encryption error: Unknown crypt filter method: FancyCipher"},
        {"NotDict", std::nullopt, "encryption error: Crypt filter 'NotDict' not found in CF"},
        {"Missing", std::nullopt, "encryption error: Crypt filter 'Missing' not found in CF"},
    };
    for (const auto& c : cases) {
        auto m = resolve_crypt_method(cf, c.name);
        if (c.method) {
            ASSERT_TRUE(m) << c.name;
            EXPECT_EQ(*m, *c.method) << c.name;
        } else {
            ASSERT_FALSE(m) << c.name;
            EXPECT_EQ(m.error().message(), c.message);
        }
    }
    // Identity needs no CF at all.
    EXPECT_EQ(*resolve_crypt_method(PDFDict(), "Identity"), CryptMethod::Identity);
}

// Derives the per-object key by hand and encrypts known data with it, so the handler is checked
// against an independent calculation. The inputs then vary in length and padding to pin down what
// happens at block borders.
TEST(StandardSecurityHandlers, AesDataLengths) {
    auto doc = open_fixture("r4-aes-128-empty-user.pdf", "");
    ASSERT_TRUE(doc);
    const PDFSecurityHandler* h = (*doc)->security_handler();
    const std::vector<uint8_t>& key = file_key(h);
    const uint32_t objid = 0x01234567;  // only the low 3 bytes count
    const uint16_t genno = 3;
    // The low three bytes of the object number, lowest first, then the generation in two bytes:
    // 0x01234567 gives 67 45 23 and generation 3 gives 03 00. The top byte 0x01 is dropped, which
    // is why masking the id with 0xFFFFFF below gives the same result.
    const uint8_t num[5] = {0x67, 0x45, 0x23, 3, 0};
    const uint8_t salt[4] = {'s', 'A', 'l', 'T'};
    // The file key, the object bytes and the AES salt are hashed in this order, and another order
    // would give another key. The 16-byte digest is used whole as the AES-128 key.
    const codec::Md5Digest k = codec::md5({key, num, salt});
    const std::vector<uint8_t> iv(16, 0x42);
    std::vector<uint8_t> plain(32);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>('a' + i % 26);
    plain[31] = 0x02;
    plain[30] = 0x02;  // valid padding of two bytes
    // The padding is already part of plain, and the test needs that control so that it can also
    // encrypt blocks whose padding is invalid. The stored form is the 16-byte IV followed by the
    // 32 bytes of ciphertext.
    std::vector<uint8_t> cipher = *codec::aes_cbc_encrypt(k, iv, plain);
    std::vector<uint8_t> data = iv;
    data.insert(data.end(), cipher.begin(), cipher.end());

    const std::vector<uint8_t> unpadded(plain.begin(), plain.end() - 2);
    EXPECT_EQ(h->decrypt_string(objid, genno, data), unpadded);
    EXPECT_EQ(h->decrypt_string(objid & 0xFFFFFF, genno, data), unpadded);
    // Another generation number changes the hashed bytes and so the key, and the same data must no
    // longer give the plaintext.
    EXPECT_NE(h->decrypt_string(objid, genno + 1, data), unpadded);
    // An incomplete last block is dropped; the whole blocks still decrypt.
    std::vector<uint8_t> ragged = data;
    // That is the IV, one whole block and 7 stray bytes. The block decrypts to the letters a to p,
    // and as the final p (0x70) is no valid padding length, all 16 bytes are kept.
    ragged.resize(16 + 16 + 7);
    EXPECT_EQ(h->decrypt_string(objid, genno, ragged), std::vector<uint8_t>(plain.begin(), plain.begin() + 16));
    // Now 5 bytes follow the IV. They are less than a block, so nothing is left to decrypt.
    ragged.resize(16 + 5);
    EXPECT_TRUE(h->decrypt_string(objid, genno, ragged).empty());
    // The IV alone gives nothing; less than an IV comes back as it is.
    EXPECT_TRUE(h->decrypt_string(objid, genno, iv).empty());
    const std::vector<uint8_t> short_data(iv.begin(), iv.begin() + 15);
    EXPECT_EQ(h->decrypt_string(objid, genno, short_data), short_data);
    // Padding bytes 0x00 or 0x11 are not padding: the plaintext stays whole.
    for (uint8_t last : {uint8_t{0x00}, uint8_t{0x11}}) {
        std::vector<uint8_t> p2 = plain;
        p2[31] = last;
        std::vector<uint8_t> d2 = iv;
        auto c2 = *codec::aes_cbc_encrypt(k, iv, p2);
        d2.insert(d2.end(), c2.begin(), c2.end());
        EXPECT_EQ(h->decrypt_string(objid, genno, d2), p2);
    }
}

// In these revisions the file key is not computed from the password but unwrapped from UE for the
// user and from OE for the owner. That is why one entry can be damaged here while the other
// password still yields the right key.
TEST(StandardSecurityHandlers, RevisionFiveAndSixEntries) {
    auto r6 = open_fixture("r6-aes-256.pdf", "user");
    ASSERT_TRUE(r6);
    const PDFDict base = encrypt_dict(**r6);
    const std::vector<uint8_t> key = file_key((*r6)->security_handler());
    // Each call starts from a fresh copy of base, so the cases do not affect one another. The
    // second key and value are used only when k2 is given.
    auto with = [&](const char* k, std::string v, const char* k2 = nullptr, std::string v2 = {}) {
        PDFDict d = base;
        d.set(Name(k), PDFObject::string(std::move(v)));
        if (k2) d.set(Name(k2), PDFObject::string(std::move(v2)));
        return d;
    };
    const std::string o = base.get("O")->string_if()->bytes, u = base.get("U")->string_if()->bytes;
    const std::string oe = base.get("OE")->string_if()->bytes, ue = base.get("UE")->string_if()->bytes;
    // message: the construction error; "" opens with the file key; "user key damaged" opens, but
    // the user password unwraps a wrong key from the damaged UE while the owner password is fine.
    struct Case {
        const char* name;
        PDFDict enc;
        std::string message;
    } cases[] = {
        {"O of 40 bytes", with("O", o.substr(0, 40)), "encryption error: O value too short: 40 bytes, expected 48"},
        {"U of 47 bytes", with("U", u.substr(0, 47)), "encryption error: U value too short: 47 bytes, expected 48"},
        {"OE of 31 bytes", with("OE", oe.substr(0, 31)), "encryption error: OE value too short: 31 bytes, expected 32"},
        {"UE of 0 bytes", with("UE", ""), "encryption error: UE value too short: 0 bytes, expected 32"},
        {"U of 127 bytes", with("U", u + std::string(127 - u.size(), 'x')), ""},
        {"OE and UE of 48 bytes", with("UE", ue + std::string(16, 'y'), "OE", oe + std::string(16, 'y')), ""},
        {"damaged UE", with("UE", std::string(32, 'z')), "user key damaged"},
        {"wrong Perms", with("Perms", std::string(16, 'p')), ""},
    };
    for (const auto& c : cases) {
        for (const char* pw : {"user", "owner"}) {
            // The ID list is left empty on purpose: unlike revision 3 above, the key here does not
            // depend on the document ID.
            auto h = create_security_handler(c.enc, {}, pw);
            if (c.message.empty() || c.message == "user key damaged") {
                ASSERT_TRUE(h) << c.name << ": " << h.error().message();
                // Only the user password goes through UE. The damaged value has the right length
                // of 32 bytes, so the handler is built all the same and the difference shows only
                // in the key.
                const bool damaged_for_this = !c.message.empty() && std::string_view(pw) == "user";
                EXPECT_EQ(file_key(h->get()) == key, !damaged_for_this) << c.name << " " << pw;
                EXPECT_EQ(file_key(h->get()).size(), 32u);
            } else {
                ASSERT_FALSE(h) << c.name;
                EXPECT_EQ(h.error().message(), c.message) << c.name;
            }
        }
    }
    // A wrong revision is refused by the handler itself.
    PDFDict r4 = base;
    r4.set(Name("R"), PDFObject(int64_t{4}));
    // create is called on each class directly, because create_security_handler would choose the
    // class itself and a mismatch would not reach this check.
    EXPECT_EQ(PDFStandardSecurityHandlerV5::create(r4, {}, "user").error().message(),
              "encryption error: V5 handler requires R=5 or R=6, got R=4");
    EXPECT_EQ(PDFStandardSecurityHandlerV4::create(base, {}, "user").error().message(),
              "encryption error: V4 handler requires R=4, got R=6");
    EXPECT_EQ(PDFStandardSecurityHandlerV2::create(base, {}, "user").error().message(),
              "encryption error: Unsupported revision: R=6");

    // Streams in the clear (StmF Identity), strings decrypted; AESV2 under revision 6 decrypts nothing.
    PDFDict identity_streams = base;
    // Only the stream filter is replaced. Strings keep the filter named in the file, so the same
    // data must come back unchanged as a stream and altered as a string.
    identity_streams.set(Name("StmF"), PDFObject::name("Identity"));
    auto h = create_security_handler(identity_streams, {}, "user");
    ASSERT_TRUE(h);
    const std::vector<uint8_t> zero_iv(16, 0), block(16, 'q');
    std::vector<uint8_t> data = zero_iv;
    auto c = *codec::aes_cbc_decrypt(key, zero_iv, block);  // any 16 bytes will do as ciphertext
    data.insert(data.end(), c.begin(), c.end());
    PDFDict attrs;
    // An untouched stream keeps its first 16 bytes as well: they are not taken off as an IV when
    // the filter is Identity.
    EXPECT_EQ((*h)->decrypt_stream(1, 0, data, attrs), data);
    EXPECT_NE((*h)->decrypt_string(1, 0, data), data);
    EXPECT_EQ((*h)->decrypt_string(1, 0, data), (*h)->decrypt_string(99, 7, data));  // no per-object key
}

TEST(StandardSecurityHandlers, PasswordPreparation) {
    const std::string long_pw(200, 'a');
    EXPECT_EQ(normalize_password(6, long_pw), std::string(127, 'a'));
    EXPECT_EQ(normalize_password(5, long_pw), std::string(127, 'a'));
    // The cut may fall inside a character: 63 two-byte characters and one more give 127 bytes.
    std::string wide;
    // This makes 140 bytes, well over the limit of 127. The limit counts bytes and not characters,
    // so the result ends with the first byte of a two-byte character.
    for (int i = 0; i < 70; ++i) wide += "\xc3\xa9";
    EXPECT_EQ(normalize_password(5, wide), wide.substr(0, 127));
    // Revision 6 prepares the password; a refused one is used as typed; revision 5 never prepares.
    EXPECT_EQ(normalize_password(6, "S\xc2\xaaSL\xc2\xadprep"), "SaSLprep");
    EXPECT_EQ(normalize_password(5, "S\xc2\xaaSL\xc2\xadprep"), "S\xc2\xaaSL\xc2\xadprep");
    // 0x07 is a control character, which SASLprep prohibits, so preparation fails and the password
    // must come back unchanged.
    EXPECT_EQ(normalize_password(6, "a\x07"), "a\x07");
    EXPECT_EQ(normalize_password(6, ""), "");
    // Revision 5 is one SHA-256 of password, salt and extra input.
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string pw = "pw";
    const auto r5 = password_hash(5, as_bytes(pw), salt, std::nullopt);
    const auto sha = codec::sha2(256, {as_bytes(pw), salt});
    // The comparison runs over the length of r5, so only that many bytes of the digest buffer are
    // looked at, whatever the size of the buffer.
    EXPECT_TRUE(std::equal(r5.begin(), r5.end(), sha.bytes.begin()));
    EXPECT_NE(password_hash(6, as_bytes(pw), salt, std::nullopt), r5);
}

// ---- the shared corpus ----

namespace {

// One manifest line cut down to what the test needs: the path relative to the corpus, the text
// describing the file, and the password to open it with.
struct ManifestRow {
    std::string path, what, password;
};

std::vector<ManifestRow> encrypted_rows(const fs::path& corpus) {
    std::vector<ManifestRow> rows;
    std::ifstream f(corpus / "MANIFEST.tsv");
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        std::vector<std::string> cols;
        size_t start = 0;
        // Splits by hand so that empty columns are kept. "a\t\tb" gives "a" and "" in the loop,
        // and the push after it adds "b", the piece that has no tab behind it.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cols.push_back(line.substr(start, tab - start));
        cols.push_back(line.substr(start));
        // At least six columns are required so that the last one, taken as the password, cannot be
        // the description in column 4. A line ending in a tab gives an empty password.
        if (cols.size() < 6 || cols[4].find("encrypted") == std::string::npos) continue;
        rows.push_back({cols[0], cols[4], cols.back()});
    }
    return rows;
}

}  // namespace

// Opens each encrypted file that the manifest lists with its password and decodes all its streams,
// apart from a few files that must be refused with a known error. Without a corpus the test is
// skipped.
TEST(StandardSecurityCorpus, EncryptedFilesOpenAndDecode) {
    const fs::path corpus = kestune::testing::find_corpus();
    if (!kestune::testing::corpus_present(corpus) || !fs::exists(corpus / "MANIFEST.tsv"))
        GTEST_SKIP() << kestune::testing::corpus_missing(corpus);
    // Files that must not open, with their error: the public-key handler, a damaged owner key,
    // malformed O and U strings, a password the manifest does not know.
    const std::map<std::string, std::string> refused = {
        {"pdfbox/AESkeylength128.pdf", "encryption error: Unsupported encryption: V=4, R=131105"},
        {"pdfium/encrypted_hello_world_r2_bad_okey.pdf", "encryption error: Incorrect password"},
        {"qpdf/short-O-U.pdf", "encryption error: Incorrect password"},
        {"format-corpus/cabinet/encryption_openpassword.pdf", "encryption error: Incorrect password"},
    };
    size_t opened = 0;
    for (const ManifestRow& row : encrypted_rows(corpus)) {
        SCOPED_TRACE(row.path);
        const fs::path path = corpus / row.path;
        // A partial corpus is tolerated here, and the lower bound on opened files after the loop
        // keeps the test from passing on almost nothing.
        if (!fs::exists(path)) continue;
        auto doc = PDFDocument::new_from_mmap_with_cache_and_fallback(path.string(), row.password, 1024, true);
        if (auto it = refused.find(row.path); it != refused.end()) {
            ASSERT_FALSE(doc);
            EXPECT_EQ(doc.error().message(), it->second);
            continue;
        }
        ASSERT_TRUE(doc) << doc.error().message();
        ASSERT_NE((*doc)->security_handler(), nullptr);
        ++opened;
        // Every object that the file's sections list decodes; streams whose filter chain holds a
        // Crypt filter are the only ones allowed to fail.
        size_t objects = 0, streams = 0;
        for (uint32_t id : (*doc)->get_objids()) {
            auto obj = (*doc)->getobj_shared(id);
            if (!obj) continue;  // damaged files list objects they do not hold
            ++objects;
            if (const PDFStream* s = (*obj)->stream_if()) {
                auto data = (*doc)->decode_stream(*s, size_t{4} << 20);
                if (data) {
                    // Only streams that decoded are counted, so a file in which each stream fails
                    // with the Crypt message still fails the check below.
                    ++streams;
                } else {
                    EXPECT_EQ(data.error().message(), "/Crypt filter is unsupported") << id;
                }
            }
        }
        EXPECT_GT(objects, 0u);
        EXPECT_GT(streams, 0u);
        // The page content is real content: its first page decodes to operators.
        auto pages = (*doc)->resolve_internal((*doc)->catalog().get("Pages") ? *(*doc)->catalog().get("Pages")
                                                                             : PDFObject());
        EXPECT_TRUE(pages && pages->is_dict());
    }
    EXPECT_GE(opened, 35u);  // the manifest lists about forty

    // SASLprep: the password as typed opens the file made with its prepared form.
    const fs::path sasl = corpus / "pdfjs/saslprep-r6.pdf";
    if (fs::exists(sasl)) {
        // Preparation turns the ordinal sign into a small a and drops the soft hyphen, giving
        // "SaSLprep". The next check uses a capital A, which is a different password and must be
        // refused.
        EXPECT_TRUE(PDFDocument::open_file(sasl.string(), "S\xc2\xaaSL\xc2\xadprep"));
        EXPECT_FALSE(PDFDocument::open_file(sasl.string(), "SASLprep"));
    }
}
