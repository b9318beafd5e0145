// PdfBytes: an immutable, reference-counted byte range. The storage may be an owned
// vector, a file read into memory or a caller's buffer; slicing never copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kestune {

using ByteView = std::span<const uint8_t>;

inline std::string_view as_chars(ByteView v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}
inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
// Whether `word` is written in `data` at `pos` (false past the end).
inline bool bytes_at(ByteView data, size_t pos, std::string_view word) {
    return pos <= data.size() && data.size() - pos >= word.size() && as_chars(data.subspan(pos, word.size())) == word;
}

class PdfBytes {
public:
    PdfBytes() = default;

    // Takes ownership of the vector; no copy of its contents.
    static PdfBytes from_vector(std::vector<uint8_t> v) {
        auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(v));
        const uint8_t* p = owner->data();
        size_t n = owner->size();
        return PdfBytes(std::move(owner), p, n);
    }
    static PdfBytes copy_of(ByteView v) { return from_vector(std::vector<uint8_t>(v.begin(), v.end())); }

    // A view over storage kept alive by `owner` (a file read into memory, a caller's buffer, ...).
    PdfBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ByteView view() const { return {data_, size_}; }
    operator ByteView() const { return view(); }
    uint8_t operator[](size_t i) const { return data_[i]; }

    // Sub-range [offset, offset + len), clamped to the range; shares the storage.
    PdfBytes slice(size_t offset, size_t len) const {
        if (offset > size_) offset = size_;
        if (len > size_ - offset) len = size_ - offset;
        return PdfBytes(owner_, data_ + offset, len);
    }
    PdfBytes slice_from(size_t offset) const { return slice(offset, size_); }

    const std::shared_ptr<const void>& owner() const { return owner_; }

private:
    std::shared_ptr<const void> owner_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kestune
