// Resource loading for the page interpreter: the fonts and XObjects a resource dictionary names,
// found by name when the operators first ask for them, the resources of a page's forms loaded
// once per dictionary, and the allocator of font ids.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/interp/font_loader.h"
#include "core/model/objects.h"

namespace kestune::interp {

// What a resource dictionary provides to the operators that run under it: the dictionary, as
// given (references unresolved), and its fonts and XObjects by resource name. A font or XObject is
// resolved when a name first asks for it and remembered, a name that gives none as well, so that
// a run costs the resources it uses, each once, however large the dictionary: every run under the
// same dictionary on a page shares one instance (a form without resources of its own shares its
// caller's). Entries that are missing, of the wrong kind or unresolvable give none; nothing fails.
// Used by one thread.
class LoadedResources {
public:
    // No resources.
    LoadedResources() = default;
    // The resources of `dict` (kept alive by it), read through `doc` (none: references give nothing).
    LoadedResources(std::shared_ptr<const PDFDict> dict, const document::PDFDocument* doc)
        : dict_(std::move(dict)), doc_(doc) {}
    // Of a copy of `dict`.
    static std::shared_ptr<LoadedResources> of_copy(const PDFDict& dict, const document::PDFDocument* doc);

    const PDFDict& dict() const { return dict_ ? *dict_ : empty_dict(); }
    // The font of the entry `name` of the `Font` category; null for none.
    const FontRef& font(std::string_view name);
    // The stream of the entry `name` of the `XObject` category, its JBIG2 globals resolved (see
    // resolve_jbig2_globals); null for none. It lives as long as this.
    const std::shared_ptr<const PDFStream>& xobject(std::string_view name);

private:
    // A category dictionary (`Font`, `XObject`), given directly or by reference, found once.
    struct Category {
        bool found = false;
        const PDFDict* dict = nullptr;
        std::shared_ptr<const void> keep;  // what holds `dict`
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    template <class V>
    using ByName = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

    static const PDFDict& empty_dict();
    Category& category(Category& c, std::string_view key);

    std::shared_ptr<const PDFDict> dict_;
    const document::PDFDocument* doc_ = nullptr;
    Category fonts_;
    Category xobjects_;
    ByName<FontRef> fontmap_;
    ByName<std::shared_ptr<const PDFStream>> xobjmap_;
};

// The resources of the forms run on one page, each dictionary loaded once however many forms
// name it and however often they run: a form's own dictionary once per form, a dictionary given
// by reference once per object. It holds at most one entry per form run, and a page's form runs
// are bounded (kMaxFormRunsPerPage: past it the page fails); the page's interpreter empties it at
// the start of a page.
class FormResources {
public:
    void clear() { loaded_.clear(); }
    // The resources the form `form` runs with when its `Resources` entry gives a dictionary (see
    // form_resources); null when it gives none (the form then runs with the resources in force).
    std::shared_ptr<LoadedResources> of(const std::shared_ptr<const PDFStream>& form, const document::PDFDocument* doc);

private:
    struct Key {
        bool by_object = false;  // an object (number and generation), or where the form's own dictionary lies
        uint64_t value = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return std::hash<uint64_t>{}(k.value) ^ (k.by_object ? size_t{0x9e3779b97f4a7c15u} : 0);
        }
    };
    std::unordered_map<Key, std::shared_ptr<LoadedResources>, KeyHash> loaded_;
};

// A Form XObject's own Resources entry `value`: a dictionary, or with a document a reference to
// one (held by `hold`); null otherwise (the form then runs with the resources in force).
const PDFDict* form_resources(const PDFObject* value, const document::PDFDocument* doc, document::SharedObject& hold);

// Whether the stream's own `Filter` (a name, or an array holding one) is JBIG2Decode, in any
// letter case. With a document, a `Filter` given by reference, and each element of its array, are
// followed (PDFDocument::resolve_filter_object); without one they count as none.
bool stream_has_jbig2_filter(const PDFStream& stream, const document::PDFDocument* doc = nullptr);
// For a JBIG2 image, resolves the `JBIG2Globals` of its `DecodeParms` in place, so that the
// global segments travel with the stream.
void resolve_jbig2_globals(PDFStream& stream, const document::PDFDocument& doc);
// Decoding parameters with their references resolved: references and array elements are
// followed, and a dictionary's `JBIG2Globals` reference is replaced by its object. Values that
// refer back to themselves are left unresolved where the cycle closes.
PDFObject resolve_decode_parms(PDFObject value, const document::PDFDocument& doc);

// Hands out integer font ids, remembered per object number when caching is on.
class PDFResourceManager {
public:
    explicit PDFResourceManager(bool caching = true, uint64_t first_font_id = 1)
        : caching_(caching), next_font_id_(first_font_id) {}
    static PDFResourceManager with_caching(bool caching) { return PDFResourceManager(caching); }
    bool caching() const { return caching_; }
    // The id of the font object `objid` (none: a font without an object number).
    uint64_t get_font(std::optional<uint64_t> objid);

private:
    bool caching_;
    std::unordered_map<uint64_t, uint64_t> cached_fonts_;
    uint64_t next_font_id_;
};

}  // namespace kestune::interp
