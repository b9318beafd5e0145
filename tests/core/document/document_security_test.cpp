// The security handler seam: encryption-dictionary readers, dispatch by (V, R), refusals, and
// the permission answers.
#include "core/document/document.h"
#include "core/document/security.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestune;
using namespace kestune::document;

namespace {

// Wraps each C-string key in a Name and sets it in list order, so a table row can spell out an
// encryption dictionary inline.
PDFDict dict(std::initializer_list<std::pair<const char*, PDFObject>> kv) {
    PDFDict d;
    for (const auto& [k, v] : kv) d.set(Name(k), v);
    return d;
}

// A one-object PDF (plus an optional object 2) whose trailer carries `extra`.
std::string pdf_with_trailer(const std::string& extra, const std::string& obj2 = "") {
    std::string out = "%PDF-1.4\n";
    // Each offset is taken just before its object is appended, so the table below points at the
    // exact first byte of "1 0 obj", "2 0 obj" and "xref". Text inserted between the size() call
    // and the append would break the lookup.
    size_t o1 = out.size();
    out += "1 0 obj\n<< /Type /Catalog /Title (clear) >>\nendobj\n";
    size_t o2 = out.size();
    if (!obj2.empty()) out += "2 0 obj\n" + obj2 + "\nendobj\n";
    size_t x = out.size();
    char buf[64];
    out += "xref\n0 3\n0000000000 65535 f \n";
    // A classic entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, the type, a
    // space and the line feed. Keep that width when editing the format.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", o1);
    out += buf;
    // Without obj2 nothing was written at o2, so entry 2 is marked free with offset 0 and the
    // table still holds the three entries its header declares.
    std::snprintf(buf, sizeof buf, "%010zu 00000 %c \n", obj2.empty() ? size_t{0} : o2, obj2.empty() ? 'f' : 'n');
    out += buf;
    // /Size 3 covers objects 0 to 2, so a trailer that refers to object 3 or 9 names one the file
    // doesn't have.
    out += "trailer\n<< /Size 3 /Root 1 0 R " + extra + " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
    return out;
}

}  // namespace

// R is read strictly: absent or not an integer, it gives its own error even beside a supported V.
// V is lenient and falls back to 0, which then shows up in the refusal of the pair.
TEST(SecurityDispatch, PairsAndRefusals) {
    struct Case {
        const char* name;
        PDFDict enc;
        std::string message;
    } cases[] = {
        {"V 2 R 2 is refused", dict({{"V", PDFObject(int64_t{2})}, {"R", PDFObject(int64_t{2})}}),
         "encryption error: Unsupported encryption: V=2, R=2"},
        {"missing V reads as 0", dict({{"R", PDFObject(int64_t{2})}}), "encryption error: Unsupported encryption: V=0, R=2"},
        {"negative values", dict({{"V", PDFObject(int64_t{-4})}, {"R", PDFObject(int64_t{-1})}}),
         "encryption error: Unsupported encryption: V=-4, R=-1"},
        {"no R", dict({{"V", PDFObject(int64_t{1})}, {"Filter", PDFObject::name("PubSec")}}),
         "encryption error: Missing R in /Encrypt"},
        {"real R", dict({{"V", PDFObject(int64_t{4})}, {"R", PDFObject(4.0)}}), "type error: expected int, got real"},
        {"reference R", dict({{"V", PDFObject(int64_t{4})}, {"R", PDFObject(PDFObjRef{3, 0})}}),
         "type error: expected int, got ref"},
        {"V as a real counts as missing", dict({{"V", PDFObject(1.0)}, {"R", PDFObject(int64_t{2})}}),
         "encryption error: Unsupported encryption: V=0, R=2"},
    };
    for (const auto& c : cases) {
        auto r = create_security_handler(c.enc, {}, "");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // Supported pairs reach their handler, which reads its own entries.
    struct Pair {
        int64_t v, r;
        StandardHandlerKind kind;
    } pairs[] = {{1, 2, StandardHandlerKind::V2}, {1, 3, StandardHandlerKind::V2}, {2, 3, StandardHandlerKind::V2},
                 {4, 4, StandardHandlerKind::V4},
                 {5, 5, StandardHandlerKind::V5}, {5, 6, StandardHandlerKind::V5}};
    for (const auto& p : pairs) {
        EXPECT_EQ(standard_handler_for(p.v, p.r), std::optional<StandardHandlerKind>(p.kind));
        // The dictionary holds no O, so "Missing O" shows that the pair was accepted and its
        // handler began reading. A refused pair would give "Unsupported encryption" instead.
        auto r = create_security_handler(dict({{"V", PDFObject(p.v)}, {"R", PDFObject(p.r)},
                                               {"Filter", PDFObject::name("Standard")}}),
                                         {}, "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "encryption error: Missing O in /Encrypt");
    }
    // Numbers that are valid apart can still be refused together: V=2 goes with R=3 and R=2 with
    // V=1, but (2, 2) has no handler. The first element fixes the type of the list, which lets the
    // others be plain braces.
    for (auto [v, r] : {std::pair{2, 2}, {3, 3}, {1, 4}, {4, 5}, {5, 4}, {0, 0}}) EXPECT_FALSE(standard_handler_for(v, r));
    // An empty dictionary means no encryption.
    auto none = create_security_handler(PDFDict(), {}, "");
    ASSERT_TRUE(none);
    // Success with a null handler stands for an unencrypted document, so a caller has to test the
    // pointer as well as the result.
    EXPECT_EQ(none->get(), nullptr);
}

TEST(SecurityReaders, KindsAndDefaults) {
    PDFDict e = dict({{"Length", PDFObject(PDFObjRef{4, 0})},
                      {"P", PDFObject(int64_t{-44})},
                      {"O", PDFObject::string("owner")},
                      {"U", PDFObject(int64_t{1})},
                      {"StmF", PDFObject::name("StdCF")},
                      {"StrF", PDFObject::string("StdCF")},
                      {"EncryptMetadata", PDFObject(false)},
                      {"CF", PDFObject(dict({{"StdCF", PDFObject(PDFDict())}}))}});
    EXPECT_EQ(get_int_default(e, "Length", 40), 40);  // a reference counts as missing
    // P is kept as its low 32 bits: -44 is 2^32 - 44 = 4294967252, or 0xFFFFFFD4.
    EXPECT_EQ(*get_uint32(e, "P"), 0xFFFFFFD4u);
    EXPECT_EQ(*get_bytes(e, "O"), "owner");
    // A required entry of the wrong type gives a type error, while an absent one is named as
    // missing.
    EXPECT_EQ(get_bytes(e, "U").error().message(), "type error: expected string, got int");
    EXPECT_EQ(get_bytes(e, "OE").error().message(), "encryption error: Missing OE in /Encrypt");
    EXPECT_EQ(get_uint32(e, "Q").error().message(), "encryption error: Missing Q in /Encrypt");
    EXPECT_EQ(get_name_default(e, "StmF", "Identity"), "StdCF");
    // StrF holds a string, not a name, so the default is returned without an error.
    EXPECT_EQ(get_name_default(e, "StrF", "Identity"), "Identity");
    // The default passed is the opposite of the stored value, so false can only come from the
    // dictionary.
    EXPECT_FALSE(get_bool_default(e, "EncryptMetadata", true));
    EXPECT_TRUE(get_bool_default(e, "Missing", true));
    EXPECT_TRUE(get_dict(e, "CF").has_value());
    EXPECT_FALSE(get_dict(e, "StmF").has_value());
}

// Printing follows bit 0x4, modifying 0x8 and extracting 0x10. The low byte of -44 is 0xD4, which
// has 0x4 and 0x10 set but 0x8 clear, hence true, false, true.
TEST(SecurityPermissions, Bits) {
    struct Case {
        int64_t p;
        bool print, modify, extract;
    } cases[] = {{-44, true, false, true}, {-1, true, true, true}, {0, false, false, false}, {0x4 | 0x10, true, false, true}};
    for (const auto& c : cases) {
        // Going through uint64_t makes the wrap explicit: -1 becomes 0xFFFFFFFF, with every
        // permission bit set.
        PermissionFlags f{static_cast<uint32_t>(static_cast<uint64_t>(c.p))};
        EXPECT_EQ(f.is_printable(), c.print) << c.p;
        EXPECT_EQ(f.is_modifiable(), c.modify) << c.p;
        EXPECT_EQ(f.is_extractable(), c.extract) << c.p;
    }
}

// Runs the same refusals through a whole open, where /Encrypt may be direct or a reference that
// must resolve first. In the last row the second /ID element refers to an absent object, yet the
// error reported is still the missing O.
TEST(SecurityOpen, EncryptEntryOfTheTrailer) {
    struct Case {
        const char* name;
        std::string pdf;
        std::string message;  // empty: opens unencrypted
    } cases[] = {
        {"empty Encrypt dictionary", pdf_with_trailer("/Encrypt << >>"), ""},
        {"indirect empty dictionary", pdf_with_trailer("/Encrypt 2 0 R", "<< >>"), ""},
        {"Encrypt not a dictionary", pdf_with_trailer("/Encrypt 2 0 R", "5"), "type error: expected dict, got int"},
        {"Encrypt unresolvable", pdf_with_trailer("/Encrypt 9 0 R"), "PDF object not found: 9"},
        {"unsupported pair", pdf_with_trailer("/Encrypt << /V 3 /R 3 >>"),
         "encryption error: Unsupported encryption: V=3, R=3"},
        {"supported pair, entries missing", pdf_with_trailer("/Encrypt 2 0 R /ID [(a) 3 0 R]", "<< /V 2 /R 3 >>"),
         "encryption error: Missing O in /Encrypt"},
    };
    for (const auto& c : cases) {
        auto doc = PDFDocument::open(as_bytes(c.pdf));
        if (c.message.empty()) {
            ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
            EXPECT_EQ((*doc)->security_handler(), nullptr);
            // With no handler there are no permission bits to consult, and all three answers are
            // yes.
            EXPECT_TRUE((*doc)->is_printable() && (*doc)->is_modifiable() && (*doc)->is_extractable());
            // The title comes back exactly as written in the file, so no decryption touched the
            // string.
            EXPECT_EQ(*(*doc)->catalog().get("Title")->as_string(), "clear");
        } else {
            ASSERT_FALSE(doc) << c.name;
            EXPECT_EQ(doc.error().message(), c.message) << c.name;
        }
    }
}
