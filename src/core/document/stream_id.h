// Which stream of a document a stream is, for as long as the document lives: the key of what
// is remembered about a stream beyond one page (streams that cannot be decoded or exported).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/model/bytes.h"
#include "core/model/objects.h"

namespace kestune::document {

struct StreamId {
    bool by_number = false;
    uint64_t where = 0;  // (object number << 32 | generation), or the offset of the bytes in the document
    uint64_t size = 0;   // the length of the bytes (0 with a number)
    bool operator==(const StreamId&) const = default;
};

struct StreamIdHash {
    size_t operator()(const StreamId& k) const {
        return std::hash<uint64_t>()(k.where * 0x9E3779B97F4A7C15ull ^ k.size ^ (k.by_number ? 1u : 0u));
    }
};

// A stream the document decrypted is known by its object number; any other by where its bytes
// lie in `document_bytes` (the document's buffer). None for bytes of another origin (an inline
// image in decoded content, a stream made by a caller).
inline std::optional<StreamId> stream_id(const PDFStream& stream, ByteView document_bytes) {
    if (stream.objid) {
        return StreamId{true, (uint64_t{*stream.objid} << 32) | stream.genno.value_or(0), 0};
    }
    const auto at = reinterpret_cast<uintptr_t>(stream.rawdata.data());
    const auto begin = reinterpret_cast<uintptr_t>(document_bytes.data());
    if (stream.rawdata.size() == 0 || at < begin || at - begin > document_bytes.size() ||
        document_bytes.size() - (at - begin) < stream.rawdata.size()) {
        return std::nullopt;
    }
    return StreamId{false, at - begin, stream.rawdata.size()};
}

}  // namespace kestune::document
