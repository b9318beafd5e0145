// Reading indirect objects: at a file offset (with stream delimiting) and out of object
// streams, plus the index of every object held in an object stream.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <utility>

#include "core/document/document.h"
#include "core/document/object_scan.h"
#include "core/parser/object_bounds.h"
#include "core/parser/pdf_parser.h"
#include "core/utils/limits.h"
#include "core/utils/text.h"
#include "core/utils/thread_slot.h"

namespace kestune::document {

namespace {

// Object-stream work in progress on each thread, as (document serial, object number): the loads
// of object streams, and the building of the index of all of them (object number 0). Not a
// thread_local (see utils/thread_slot.h); fixed storage, so entering never allocates once the
// thread has its record. Each piece of work sits inside an object fetch, so the fetch depth bounds
// how deep it nests.
struct ObjStmWorkList {
    std::array<std::pair<uint64_t, uint32_t>, kMaxFetchDepth> entries;
    size_t size = 0;
};
utils::ThreadSlot<ObjStmWorkList> g_objstm_work;

class ObjStmWork {
public:
    // Records the work on this thread; fails when the thread cannot get its record.
    static Result<ObjStmWork> enter(uint64_t doc, uint32_t objid) {
        ObjStmWorkList* list = g_objstm_work.get_or_create();
        if (list == nullptr) return fail(PdfError::out_of_memory("object stream " + std::to_string(objid)));
        if (list->size >= list->entries.size()) {
            return fail(PdfError::syntax_error("object streams nested too deeply at obj " + std::to_string(objid)));
        }
        list->entries[list->size++] = {doc, objid};
        return ObjStmWork();
    }
    ObjStmWork(ObjStmWork&& o) noexcept : active_(std::exchange(o.active_, false)) {}
    ObjStmWork& operator=(ObjStmWork&&) = delete;
    ~ObjStmWork() {
        if (active_) --g_objstm_work.get()->size;
    }

    static bool any() { return current().size() > 0; }
    static bool active(uint64_t doc, uint32_t objid) {
        const auto work = current();
        return std::find(work.begin(), work.end(), std::pair{doc, objid}) != work.end();
    }

private:
    ObjStmWork() = default;
    static std::span<const std::pair<uint64_t, uint32_t>> current() {
        const ObjStmWorkList* list = g_objstm_work.get();
        if (list == nullptr) return {};
        return std::span<const std::pair<uint64_t, uint32_t>>(list->entries.data(), list->size);
    }
    bool active_ = true;
};

bool is_type(const PDFDict& d, std::string_view type) {
    const PDFObject* t = d.get("Type");
    return t && t->is_name() && t->name_if()->view() == type;
}

}  // namespace

Result<PDFObject> PDFDocument::parse_object_at(size_t offset, ObjectBound bound) const {
    ByteView f = data_.view();
    if (offset >= f.size()) {
        return fail(PdfError::syntax_error("object offset " + std::to_string(offset) + " exceeds file size " +
                                           std::to_string(f.size())));
    }
    auto [objnum, used1] = KESTUNE_TRY(read_number(f.subspan(offset)));
    (void)objnum;
    size_t pos = skip_xref_space(f, offset + used1);
    auto [gen, used2] = KESTUNE_TRY(read_number(f.subspan(pos)));
    (void)gen;
    pos = skip_xref_space(f, pos + used2);
    if (!bytes_at(f, pos, "obj")) {
        ByteView got = f.subspan(pos, std::min<size_t>(10, f.size() - pos));
        return fail(PdfError::syntax_error("expected 'obj' at offset " + std::to_string(offset) + ", got " +
                                           utils::debug_quoted(got)));
    }
    // The object's own bytes, up to the bound, or read on up to the later one when the object is
    // not whole before it; its stream's data are found in the whole file.
    const size_t body = pos + 3;
    ByteView object;
    size_t after = 0;  // where the object's value ends
    auto parse = [&](size_t end) -> Result<PDFObject> {
        object = f.first(std::max(std::min(end, f.size()), body));
        const size_t from = skip_xref_space(object, body);
        parser::PDFParser p(object.subspan(from));
        p.use_stream_ends(keywords_.endstreams, from);
        PDFObject value = KESTUNE_TRY(p.parse_object());
        after = static_cast<size_t>(p.remaining().data() - f.data());
        return value;
    };
    Result<PDFObject> parsed = parse(bound.end);
    if (!parsed && bound.read_on > bound.end && bound.end < f.size()) parsed = parse(bound.read_on);
    PDFObject obj = KESTUNE_TRY(std::move(parsed));
    PDFDict* dict = obj.dict_if();
    if (!dict) return obj;

    after = parser::skip_blanks(object, after);  // a comment may stand between the dictionary and the keyword
    if (!bytes_at(object, after, "stream")) return obj;
    const size_t start = parser::stream_data_start(f, after + 6);

    const StreamData data = stream_data(f, start, usable_length(dict->get("Length")), keywords_);
    return PDFObject(PDFStream(std::move(*dict), data_.slice(start, data.extent.data_end - start)));
}

std::optional<uint64_t> PDFDocument::usable_length(const PDFObject* length) const {
    if (!length) return std::nullopt;
    auto r = resolve_borrowed(*length);  // a Length written in place is read where it stands
    if (!r) return std::nullopt;
    return direct_length(**r);
}

Result<std::shared_ptr<const PDFDocument::ParsedObjStm>> PDFDocument::parse_objstm(const PDFStream& stream) const {
    auto parsed_ptr = std::make_shared<ParsedObjStm>();
    ParsedObjStm& parsed = *parsed_ptr;
    parsed.data = KESTUNE_TRY(decode_stream_with_objid(stream, stream.objid.value_or(0),
                                                       static_cast<uint16_t>(stream.genno.value_or(0))));
    parsed.stream_ends = std::make_unique<parser::StreamEnds>(parsed.data.view());
    const PDFDict& d = stream.attrs;
    const PDFObject* n_obj = d.get("N");
    if (!n_obj) return fail(PdfError::syntax_error("missing N in ObjStm"));
    int64_t n = KESTUNE_TRY(n_obj->as_int());
    if (n < 0) return fail(PdfError::syntax_error("invalid N in ObjStm: " + std::to_string(n)));
    const PDFObject* first_obj = d.get("First");
    if (!first_obj) return fail(PdfError::syntax_error("missing First in ObjStm"));
    int64_t first = KESTUNE_TRY(first_obj->as_int());
    if (first < 0) return fail(PdfError::syntax_error("invalid First in ObjStm: " + std::to_string(first)));
    const size_t len = parsed.data.size();
    if (static_cast<uint64_t>(first) > len) {
        return fail(PdfError::syntax_error("First " + std::to_string(first) + " exceeds ObjStm data length " +
                                           std::to_string(len)));
    }
    if (static_cast<uint64_t>(n) > len) {
        return fail(PdfError::syntax_error("N " + std::to_string(n) + " exceeds ObjStm data length " +
                                           std::to_string(len)));
    }
    parsed.first = static_cast<size_t>(first);
    parsed.n = static_cast<size_t>(n);
    // The header must hold N pairs; a failure is the answer for every index of the stream.
    parser::PDFParser header(parsed.data.view().first(parsed.first));
    // Each pair takes at least four bytes of the header.
    parsed.offsets.reserve(std::min(parsed.n, parsed.first / 4 + 1));
    for (size_t i = 0; i < parsed.n; ++i) {
        auto num = header.parse_object();
        if (!num) {
            parsed.header_error = std::move(num.error());
            break;
        }
        if (!num->is_int()) {
            parsed.header_error = PdfError::type_error("int", num->type_name());
            break;
        }
        auto off = header.parse_object();
        if (!off) {
            parsed.header_error = std::move(off.error());
            break;
        }
        if (!off->is_int()) {
            parsed.header_error = PdfError::type_error("int", off->type_name());
            break;
        }
        int64_t o = *off->as_int();
        if (o < 0) {
            parsed.header_error = PdfError::syntax_error("negative ObjStm object offset: " + std::to_string(o));
            break;
        }
        parsed.offsets.push_back(static_cast<uint64_t>(o));
    }
    return std::shared_ptr<const ParsedObjStm>(std::move(parsed_ptr));
}

Result<std::shared_ptr<const PDFDocument::ParsedObjStm>> PDFDocument::load_objstm(uint32_t stream_objid) const {
    // The fetch comes first, so that the cycle guard and the object cache see it every time.
    SharedObject holder = KESTUNE_TRY(getobj_shared(stream_objid));
    const PDFStream* stream = KESTUNE_TRY(holder->as_stream());
    bool alone = false;  // decode without sharing the result
    {
        std::unique_lock lock(objstm_cache_mutex_);
        for (;;) {
            if (const auto* hit = objstm_cache_.get(stream_objid)) return *hit;
            if (std::optional<PdfError> failed = objstm_failures_.find(stream_objid)) return fail(std::move(*failed));
            if (std::find(objstm_loading_.begin(), objstm_loading_.end(), stream_objid) == objstm_loading_.end()) break;
            // This very thread is decoding the stream: one of its members is needed to decode it.
            if (ObjStmWork::active(serial_, stream_objid)) {
                return fail(PdfError::syntax_error("circular reference detected for obj " +
                                                   std::to_string(stream_objid)));
            }
            // A thread busy with other object-stream work never waits (two such threads could
            // wait for each other): it decodes the stream itself.
            if (ObjStmWork::any()) {
                alone = true;
                break;
            }
            objstm_loaded_.wait(lock);
        }
        if (!alone) objstm_loading_.push_back(stream_objid);
    }
    if (alone) {
        ObjStmWork work = KESTUNE_TRY(ObjStmWork::enter(serial_, stream_objid));
        return parse_objstm(*stream);
    }
    // Whatever happens, the stream stops being marked as loading and the waiters wake up.
    struct Done {
        const PDFDocument& doc;
        uint32_t objid;
        ~Done() {
            {
                std::lock_guard lock(doc.objstm_cache_mutex_);
                std::erase(doc.objstm_loading_, objid);
            }
            doc.objstm_loaded_.notify_all();
        }
    } done{*this, stream_objid};
    Result<std::shared_ptr<const ParsedObjStm>> parsed = [&]() -> Result<std::shared_ptr<const ParsedObjStm>> {
        ObjStmWork work = KESTUNE_TRY(ObjStmWork::enter(serial_, stream_objid));
        return parse_objstm(*stream);
    }();
    // A large stream is kept as its members, each parsed once (the same parse at the same place
    // gives the same object), and without its data; or, with an unusable header, as that error.
    if (parsed && (*parsed)->data.size() > utils::limits::kMaxCachedObjStmBytes &&
        ((*parsed)->header_error || (*parsed)->n <= utils::limits::kMaxParsedObjStmMembers)) {
        const ParsedObjStm& full = **parsed;
        auto kept = std::make_shared<ParsedObjStm>();
        kept->first = full.first;
        kept->n = full.n;
        kept->header_error = full.header_error;
        if (!full.header_error) {
            kept->offsets = full.offsets;
            kept->members.reserve(full.n);
            std::unordered_map<uint64_t, std::shared_ptr<const Result<PDFObject>>> at_offset;
            for (size_t i = 0; i < full.n; ++i) {
                auto& slot = at_offset[full.offsets[i]];
                if (!slot) slot = std::make_shared<const Result<PDFObject>>(objstm_member(full, i));
                kept->members.push_back(slot);
            }
        }
        parsed = std::shared_ptr<const ParsedObjStm>(std::move(kept));
    }
    std::lock_guard lock(objstm_cache_mutex_);
    if (parsed) {
        if ((*parsed)->data.size() <= utils::limits::kMaxCachedObjStmBytes) objstm_cache_.insert(stream_objid, *parsed);
    } else if (parsed.error().is_over_limit() || parsed.error().kind() != ErrorKind::DecodeError) {
        // Past the decoder limit, or decoded with an unusable header: the same every time. (Other
        // decode failures produce nothing and cost nothing to repeat.)
        objstm_failures_.remember(stream_objid, parsed.error());
        if (parsed.error().is_over_limit() && !stream->rawdata_decrypted) objstm_over_limit_data_.insert(stream->rawdata.data());
    }
    return parsed;
}

size_t PDFDocument::objstm_failure_count() const {
    return objstm_failures_.size();
}

Result<PDFObject> PDFDocument::objstm_member(const ParsedObjStm& s, size_t index) {
    if (index >= s.n) {
        return fail(PdfError::syntax_error("index " + std::to_string(index) + " >= N " + std::to_string(s.n)));
    }
    if (s.header_error) return fail(*s.header_error);
    if (!s.members.empty()) {
        const Result<PDFObject>& r = *s.members[index];
        if (!r) return fail(r.error());
        return r->clone();
    }
    uint64_t off = s.offsets[index];
    const size_t len = s.data.size();
    if (off > SIZE_MAX - s.first) {
        return fail(PdfError::syntax_error("ObjStm offset overflow: first " + std::to_string(s.first) +
                                           " + offset " + std::to_string(off)));
    }
    size_t pos = s.first + static_cast<size_t>(off);
    if (pos > len) {
        return fail(PdfError::syntax_error("ObjStm object offset " + std::to_string(pos) + " exceeds data length " +
                                           std::to_string(len)));
    }
    parser::PDFParser p(s.data.view().subspan(pos));
    if (s.stream_ends) p.use_stream_ends(*s.stream_ends, pos);
    return p.parse_object();
}

Result<PDFObject> PDFDocument::parse_object_from_stream(uint32_t stream_objid, size_t index) const {
    std::shared_ptr<const ParsedObjStm> holder = KESTUNE_TRY(load_objstm(stream_objid));
    return objstm_member(*holder, index);
}

Result<std::optional<PDFObject>> PDFDocument::find_obj_in_objstms(uint32_t objid) const {
    std::optional<std::pair<uint32_t, size_t>> where;
    auto look_up = [&](const ObjStmIndex& index) {
        if (auto it = index.find(objid); it != index.end()) where = it->second;
    };
    bool have = false;
    {
        std::shared_lock lock(objstm_mutex_);
        if (objstm_index_) {
            have = true;
            look_up(*objstm_index_);
        }
    }
    if (!have) {
        // One thread builds the index while the others wait for it. A thread already busy with
        // object-stream work does not wait: within its own build it finds nothing, and while
        // loading an object stream it builds an index of its own.
        enum class Role { Wait, Build, Alone, None } role = Role::Wait;
        {
            std::unique_lock lock(objstm_mutex_);
            while (role == Role::Wait) {
                if (objstm_index_) {
                    look_up(*objstm_index_);
                    role = Role::None;
                } else if (!objstm_index_building_) {
                    objstm_index_building_ = true;
                    role = Role::Build;
                } else if (ObjStmWork::active(serial_, 0)) {
                    return std::optional<PDFObject>();
                } else if (ObjStmWork::any()) {
                    role = Role::Alone;
                } else {
                    objstm_index_built_.wait(lock);
                }
            }
        }
        if (role == Role::Build) {
            struct Done {
                const PDFDocument& doc;
                ~Done() {
                    {
                        std::unique_lock lock(doc.objstm_mutex_);
                        doc.objstm_index_building_ = false;
                    }
                    doc.objstm_index_built_.notify_all();
                }
            } done{*this};
            Result<ObjStmIndex> index = [&]() -> Result<ObjStmIndex> {
                ObjStmWork work = KESTUNE_TRY(ObjStmWork::enter(serial_, 0));
                return build_objstm_index();
            }();
            if (!index) return fail(std::move(index).error());
            look_up(*index);
            std::unique_lock lock(objstm_mutex_);
            objstm_index_ = std::move(*index);
        } else if (role == Role::Alone) {
            ObjStmWork work = KESTUNE_TRY(ObjStmWork::enter(serial_, 0));
            look_up(build_objstm_index());
        }
    }
    if (!where) return std::optional<PDFObject>();
    PDFObject obj = KESTUNE_TRY(parse_object_from_stream(where->first, where->second));
    return std::optional<PDFObject>(std::move(obj));
}

PDFDocument::ObjStmIndex PDFDocument::build_objstm_index() const {
    ObjStmIndex index;
    // The object streams among the streams a scan of the file meets; a header inside the data
    // of a stream is none, and each dictionary is parsed once.
    const LengthOf length_of = [this](const PDFObject& l) { return usable_length(&l); };
    auto found = [&](const ObjHeader& h, const ScannedStream* scanned) {
        if (!scanned || !scanned->dict || !is_type(*scanned->dict, "ObjStm")) return;
        auto num = parse_decimal(h.num, UINT32_MAX);
        auto gen = parse_decimal(h.gen, UINT16_MAX);
        if (!num || !gen) return;
        const size_t start = scanned->data_start;
        const PDFStream stream(PDFDict(*scanned->dict), data_.slice(start, scanned->data.extent.data_end - start));
        // A stream already found to decode past the limit is not decoded again.
        {
            std::lock_guard lock(objstm_cache_mutex_);
            if (objstm_over_limit_data_.contains(stream.rawdata.data())) return;
        }
        auto decoded = decode_stream_with_objid(stream, static_cast<uint32_t>(*num), static_cast<uint16_t>(*gen));
        if (!decoded) return;
        const PDFObject* n_obj = stream.attrs.get("N");
        const PDFObject* first_obj = stream.attrs.get("First");
        if (!n_obj || !n_obj->is_int() || !first_obj || !first_obj->is_int()) return;
        int64_t first = *first_obj->as_int();
        // A negative First reads as a huge unsigned value, beyond any data.
        if (first < 0 || static_cast<uint64_t>(first) > decoded->size()) return;
        const uint64_t n = static_cast<uint64_t>(*n_obj->as_int());
        parser::PDFParser header(decoded->view().first(static_cast<size_t>(first)));
        for (uint64_t i = 0; i < n; ++i) {
            auto member = header.parse_object();
            if (!member || !member->is_int()) break;
            auto off = header.parse_object();
            if (!off || !off->is_int()) break;
            uint32_t member_id = static_cast<uint32_t>(static_cast<uint64_t>(*member->as_int()));
            index.try_emplace(member_id, static_cast<uint32_t>(*num), static_cast<size_t>(i));
        }
    };
    scan_objects(data_.view(), keywords_, length_of, found);
    return index;
}

}  // namespace kestune::document
