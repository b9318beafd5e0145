#include "core/parser/token.h"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace kestune::parser {

PSDict::PSDict() = default;
PSDict::PSDict(const PSDict& o)
    : entries_(o.entries_),
      index_(o.index_ ? std::make_unique<std::unordered_map<std::string, uint32_t>>(*o.index_) : nullptr) {}
PSDict::PSDict(PSDict&&) noexcept = default;
PSDict& PSDict::operator=(const PSDict& o) {
    if (this != &o) {
        entries_ = o.entries_;
        index_ = o.index_ ? std::make_unique<std::unordered_map<std::string, uint32_t>>(*o.index_) : nullptr;
    }
    return *this;
}
PSDict& PSDict::operator=(PSDict&&) noexcept = default;
PSDict::~PSDict() = default;

long PSDict::find_index(std::string_view key) const {
    if (index_) {
        auto it = index_->find(std::string(key));
        return it == index_->end() ? -1 : static_cast<long>(it->second);
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first.view() == key) return static_cast<long>(i);
    }
    return -1;
}

const PSToken* PSDict::get(std::string_view key) const {
    long i = find_index(key);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

void PSDict::set(Name key, PSToken value) {
    long i = find_index(key.view());
    if (i >= 0) {
        entries_[static_cast<size_t>(i)].second = std::move(value);
        return;
    }
    if (index_) index_->emplace(key.str(), static_cast<uint32_t>(entries_.size()));
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_ && entries_.size() > kIndexThreshold) rebuild_index();
}

void PSDict::rebuild_index() {
    index_ = std::make_unique<std::unordered_map<std::string, uint32_t>>();
    index_->reserve(entries_.size() * 2);
    for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first.str(), static_cast<uint32_t>(i));
}

bool PSDict::operator==(const PSDict& o) const {
    if (entries_.size() != o.entries_.size()) return false;
    for (const auto& [k, v] : entries_) {
        const PSToken* ov = o.get(k.view());
        if (!ov || !(*ov == v)) return false;
    }
    return true;
}

const char* PSToken::kind_name(Kind k) {
    switch (k) {
        case Kind::Int: return "Int";
        case Kind::Real: return "Real";
        case Kind::Bool: return "Bool";
        case Kind::Literal: return "Literal";
        case Kind::Keyword: return "Keyword";
        case Kind::String: return "String";
        case Kind::Array: return "Array";
        case Kind::Dict: return "Dict";
    }
    return "Int";
}

namespace {

void append_real(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_debug(std::string& out, const PSToken& t) {
    struct Visitor {
        std::string& out;
        void operator()(int64_t v) { out += "Int(" + std::to_string(v) + ")"; }
        void operator()(double v) {
            out += "Real(";
            append_real(out, v);
            out += ")";
        }
        void operator()(bool v) { out += v ? "Bool(true)" : "Bool(false)"; }
        void operator()(const Name& n) { out += "Literal(" + n.str() + ")"; }
        void operator()(const Keyword& k) { out += "Keyword(" + k.debug_text() + ")"; }
        void operator()(const PdfString& s) {
            out += "String([";
            for (size_t i = 0; i < s.bytes.size(); ++i) {
                if (i) out += ", ";
                out += std::to_string(static_cast<unsigned>(static_cast<uint8_t>(s.bytes[i])));
            }
            out += "])";
        }
        void operator()(const PSArray& a) {
            out += "Array[";
            for (size_t i = 0; i < a.size(); ++i) {
                if (i) out += ", ";
                append_debug(out, a[i]);
            }
            out += "]";
        }
        void operator()(const PSDict& d) {
            out += "Dict{";
            bool first = true;
            for (const auto& [k, v] : d) {
                if (!first) out += ", ";
                first = false;
                out += k.str() + ": ";
                append_debug(out, v);
            }
            out += "}";
        }
    };
    std::visit(Visitor{out}, t.variant());
}

}  // namespace

bool PSToken::operator==(const PSToken& o) const {
    if (v_.index() != o.v_.index()) return false;
    return std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            const T& b = std::get<T>(o.v_);
            if constexpr (std::is_same_v<T, PdfString>) {
                return a.bytes == b.bytes;
            } else {
                return a == b;
            }
        },
        v_);
}

std::string PSToken::debug_text() const {
    std::string s;
    append_debug(s, *this);
    return s;
}

}  // namespace kestune::parser
