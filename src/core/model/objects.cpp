#include "core/model/objects.h"

namespace kestune {

PDFDict::PDFDict() = default;
PDFDict::PDFDict(const PDFDict& o)
    : entries_(o.entries_),
      index_(o.index_ ? std::make_unique<std::unordered_map<std::string, uint32_t>>(*o.index_) : nullptr) {}
PDFDict::PDFDict(PDFDict&&) noexcept = default;
PDFDict& PDFDict::operator=(const PDFDict& o) {
    if (this != &o) {
        entries_ = o.entries_;
        index_ = o.index_ ? std::make_unique<std::unordered_map<std::string, uint32_t>>(*o.index_) : nullptr;
    }
    return *this;
}
PDFDict& PDFDict::operator=(PDFDict&&) noexcept = default;
PDFDict::~PDFDict() = default;

long PDFDict::find_index(std::string_view key) const {
    if (index_) {
        auto it = index_->find(std::string(key));
        return it == index_->end() ? -1 : static_cast<long>(it->second);
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first.view() == key) return static_cast<long>(i);
    }
    return -1;
}

const PDFObject* PDFDict::get(std::string_view key) const {
    long i = find_index(key);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

PDFObject* PDFDict::get_mut(std::string_view key) {
    long i = find_index(key);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

const PDFObject* PDFDict::get_any(std::initializer_list<std::string_view> keys) const {
    for (auto k : keys) {
        if (auto* v = get(k)) return v;
    }
    return nullptr;
}

void PDFDict::set(Name key, PDFObject value) {
    long i = find_index(key.view());
    if (i >= 0) {
        entries_[static_cast<size_t>(i)].second = std::move(value);
        return;
    }
    if (index_) index_->emplace(key.str(), static_cast<uint32_t>(entries_.size()));
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_ && entries_.size() > kIndexThreshold) rebuild_index();
}

bool PDFDict::erase(std::string_view key) {
    long i = find_index(key);
    if (i < 0) return false;
    entries_.erase(entries_.begin() + i);
    if (index_) rebuild_index();
    return true;
}

void PDFDict::rebuild_index() {
    if (entries_.size() <= kIndexThreshold) {
        index_.reset();
        return;
    }
    index_ = std::make_unique<std::unordered_map<std::string, uint32_t>>();
    index_->reserve(entries_.size() * 2);
    for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first.str(), static_cast<uint32_t>(i));
}

const char* PDFObject::kind_name(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Real: return "real";
        case Kind::Name: return "name";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::Dict: return "dict";
        case Kind::Stream: return "stream";
        case Kind::Ref: return "ref";
    }
    return "null";
}

const char* PDFObject::type_name() const { return kind_name(kind()); }

Result<bool> PDFObject::as_bool() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return fail(PdfError::type_error("bool", type_name()));
}
Result<int64_t> PDFObject::as_int() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return *i;
    return fail(PdfError::type_error("int", type_name()));
}
Result<double> PDFObject::as_num() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v_)) return *d;
    return fail(PdfError::type_error("number", type_name()));
}
std::optional<double> PDFObject::number_if() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v_)) return *d;
    return std::nullopt;
}
Result<std::string_view> PDFObject::as_name() const {
    if (auto* n = std::get_if<Name>(&v_)) return n->view();
    return fail(PdfError::type_error("name", type_name()));
}
Result<std::string_view> PDFObject::as_string() const {
    if (auto* s = std::get_if<PdfString>(&v_)) return std::string_view(s->bytes);
    return fail(PdfError::type_error("string", type_name()));
}
Result<const PDFArray*> PDFObject::as_array() const {
    if (auto* a = std::get_if<PDFArray>(&v_)) return a;
    return fail(PdfError::type_error("array", type_name()));
}
Result<const PDFDict*> PDFObject::as_dict() const {
    if (auto* d = std::get_if<PDFDict>(&v_)) return d;
    return fail(PdfError::type_error("dict", type_name()));
}
Result<const PDFStream*> PDFObject::as_stream() const {
    if (auto* s = stream_if()) return s;
    return fail(PdfError::type_error("stream", type_name()));
}
Result<PDFObjRef> PDFObject::as_ref() const {
    if (auto* r = std::get_if<PDFObjRef>(&v_)) return *r;
    return fail(PdfError::type_error("ref", type_name()));
}

}  // namespace kestune
