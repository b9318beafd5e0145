/*
 * Exposes the core's character maps, fonts and encoding tables to Python. Wrapper structs hold
 * core objects by value or shared pointer, and their methods convert the arguments, call the core
 * and convert the answer back. Maps named by the caller are built directly for identity names, or
 * else loaded from data files with the GIL released, with errors carried out as values and raised
 * once it is held again. Dict views of a map are built on first use and kept in the wrapper, so
 * those wrappers take part in garbage collection. The table functions at the end build new Python
 * containers on each call.
 */
#include "python/font.h"

#include <Python.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/font/cmap.h"
#include "core/font/encoding.h"
#include "core/font/font.h"
#include "core/font/glyph_list.h"
#include "core/font/metrics.h"
#include "core/font/unicode_map.h"
#include "core/font/widths.h"
#include "core/utils/limits.h"
#include "python/casting.h"
#include "python/classmethod.h"
#include "python/cmap_data.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/gc.h"
#include "python/python_access.h"

namespace kestune::python {

namespace {

// get_widths expands every span of its W array into single entries; past this many entries the
// array is refused instead of building a dict the size of the CID space.
using utils::limits::kMaxWidthEntries;

// --- small helpers --------------------------------------------------------------------------

[[noreturn]] void raise_key_error(const std::string& msg) {
    PyErr_SetObject(PyExc_KeyError, utf8_to_py(msg).ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise_data_error(const CMapDataError& e) {
    // raise_key_error does not return, so the ValueError below covers the remaining kinds.
    if (e.kind == CMapDataError::Kind::NotFound) raise_key_error(e.message);
    raise_value_error(e.message);
}

// The items of a sequence, fetched one by one through the sequence protocol.
template <class F>
void for_each_item(py::handle seq, F&& f) {
    // The length is read once. If `f` runs code that shortens the sequence, the next fetch fails
    // and its error is raised; items appended meanwhile are not visited.
    const Py_ssize_t n = PySequence_Size(seq.ptr());
    if (n < 0) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(seq.ptr(), i));
        if (!item) throw py::error_already_set();
        f(item);
    }
}

// A str argument with every NUL character removed.
std::string name_without_nul(py::handle obj) {
    std::string name = arg_str(obj, "name");
    std::erase(name, '\0');
    return name;
}

std::string attr_or_unknown(const std::unordered_map<std::string, std::string>& attrs) {
    auto it = attrs.find("CMapName");
    // A map made from Python with no attributes is shown with "?" in its repr.
    return it == attrs.end() ? std::string("?") : it->second;
}

py::tuple cids_to_tuple(const std::vector<uint32_t>& cids) {
    py::tuple out(cids.size());
    for (size_t i = 0; i < cids.size(); ++i) {
        PyObject* v = PyLong_FromUnsignedLong(cids[i]);
        if (!v) throw py::error_already_set();
        // PyTuple_SET_ITEM takes over the reference, so `v` is not released here. If a later int
        // cannot be made, the slots still empty are null, which the tuple's destructor accepts.
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), v);
    }
    return out;
}

// --- map classes ------------------------------------------------------------------------------

// `CMap`: a core CMap with its dict views, each built on first use and then returned itself.
struct PyCMap {
    // Decoding reads this core map and not the dicts below, so a change Python code makes to a
    // returned dict shows in later reads of the attribute but does not alter decoding.
    font::CMap inner;
    py::object attrs_cache;
    py::object code2cid_cache;

    // Reports the cached dicts to the garbage collector. A non-zero result from `visit` must stop
    // the walk and be passed on.
    template <class V>
    int traverse(V&& visit) {
        if (attrs_cache) {
            if (int r = visit(attrs_cache.ptr())) return r;
        }
        return code2cid_cache ? visit(code2cid_cache.ptr()) : 0;
    }
    // The references are moved into locals first, so both slots are already empty when the dicts
    // are released. Releasing a dict can run Python code that reaches this object again.
    void clear() {
        py::object a = std::move(attrs_cache), c = std::move(code2cid_cache);
    }
};

struct PyIdentityCMap {
    font::IdentityCMap inner;
};

struct PyIdentityCMapByte {
    font::IdentityCMapByte inner;
};

// `UnicodeMap`: a core Unicode map and the CID-to-text table it was loaded from (empty for maps
// made from Python).
struct PyUnicodeMap {
    // get_unichr answers from this core map; the table below serves only the cid2unichr dict.
    font::UnicodeMap inner;
    std::unordered_map<uint32_t, std::string> cid2unichr_data;
    py::object cid2unichr_cache;

    template <class V>
    int traverse(V&& visit) {
        return cid2unichr_cache ? visit(cid2unichr_cache.ptr()) : 0;
    }
    // Empties the slot before the dict is released, for the same reason as in PyCMap.
    void clear() { py::object c = std::move(cid2unichr_cache); }
};

// The slot's dict, built by `build` on first use. Building runs Python code (allocation can
// start the collector), so another thread may fill the slot meanwhile: the first dict stored wins.
template <class Build>
py::object cached_dict(py::object& slot, Build&& build) {
    if (slot) return slot;
    py::dict built = build();
    // The slot is tested again because `build` may have let another thread fill it. The dict that
    // came second is dropped, so callers keep getting one and the same object.
    if (!slot) slot = std::move(built);
    return slot;
}

// Enters one code into the nested dict: every byte but the last selects (or creates) a dict, the
// last one holds the CID. A CID met where a dict is needed cannot be used as one: TypeError.
void insert_code2cid(py::dict& top, std::string_view code, uint32_t cid) {
    // An empty code has no last byte to hold a CID, and the code.back() below needs at least one
    // byte. As an example, the code 81 40 with CID 633 is stored as top[0x81][0x40] = 633, and a
    // one-byte code skips the loop and goes straight into `top`.
    if (code.empty()) return;
    PyObject* node = top.ptr();
    for (size_t i = 0; i + 1 < code.size(); ++i) {
        py::int_ key(static_cast<uint8_t>(code[i]));
        // Null without a pending error means the key is missing; with one, the lookup itself
        // failed.
        PyObject* next = PyDict_GetItemWithError(node, key.ptr());  // borrowed
        if (!next) {
            if (PyErr_Occurred()) throw py::error_already_set();
            py::dict fresh;
            if (PyDict_SetItem(node, key.ptr(), fresh.ptr()) != 0) throw py::error_already_set();
            next = fresh.ptr();  // kept alive by `node`
        } else if (!PyDict_Check(next)) {
            // This happens when, say, the one-byte code 81 already holds a CID and the code 81 40
            // follows.
            raise_conversion_error(next, "PyDict");
        }
        node = next;
    }
    py::int_ key(static_cast<uint8_t>(code.back()));
    py::int_ value(cid);
    // An existing entry is replaced, so the last insertion for a code wins.
    if (PyDict_SetItem(node, key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

py::dict build_code2cid(const font::CMap& cmap) {
    py::dict out;
    // Explicit codes go in before the ranges, so where both cover the same code the dict shows the
    // CID of the range.
    for (const auto& [code, cid] : cmap.explicit_mappings()) insert_code2cid(out, code, cid);
    for (const font::CidRange& r : cmap.ranges) {
        const size_t n = r.start.size();
        // Only ranges whose two ends are both one byte or both two bytes long are expanded. Of the
        // others just the first code is entered, with the CID the range starts at.
        if (n != r.end.size() || (n != 1 && n != 2)) {
            insert_code2cid(out, r.start, r.cid_start);
            continue;
        }
        // The casts to uint8_t matter because char may be signed, and a byte such as 0x81 would
        // otherwise widen to a huge number.
        uint32_t lo = static_cast<uint8_t>(r.start[0]), hi = static_cast<uint8_t>(r.end[0]);
        if (n == 2) {
            // Two bytes are read as one big-endian number. A range from 81 40 to 81 7E gives lo =
            // 0x8140 and hi = 0x817E, which is 63 codes, and a range from 81 FE to 82 01 runs on
            // through 81 FF and 82 00.
            lo = lo << 8 | static_cast<uint8_t>(r.start[1]);
            hi = hi << 8 | static_cast<uint8_t>(r.end[1]);
        }
        // `hi` is at most 0xFFFF, so the 32-bit counter cannot wrap past it. A range whose end
        // lies before its start adds nothing.
        for (uint32_t c = lo; c <= hi; ++c) {
            // `code` only points into this buffer, so the buffer must stay in scope until the
            // insertion below is done.
            char bytes[2];
            std::string_view code;
            if (n == 1) {
                bytes[0] = static_cast<char>(c);
                code = std::string_view(bytes, 1);
            } else {
                bytes[0] = static_cast<char>(c >> 8);
                bytes[1] = static_cast<char>(c & 0xFF);
                code = std::string_view(bytes, 2);
            }
            insert_code2cid(out, code, r.cid_start + (c - lo));  // wraps like decoding does
        }
    }
    return out;
}

py::dict attrs_to_dict(const std::unordered_map<std::string, std::string>& attrs) {
    py::dict out;
    for (const auto& [k, v] : attrs) out[utf8_to_py(k)] = utf8_to_py(v);
    return out;
}

// A core font's decoder as a new Python map object (a deep copy).
py::object dyn_cmap_to_py(const font::DynCMap& cmap) {
    return std::visit(
        [](const auto& m) -> py::object {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, font::CMap>) {
                // The caches start empty: each copy builds its own dicts, and changes made to one
                // copy's dicts do not reach another.
                return py::cast(PyCMap{m, {}, {}});
            } else if constexpr (std::is_same_v<M, font::IdentityCMap>) {
                return py::cast(PyIdentityCMap{m});
            } else {
                // A new alternative in the variant stops the build here until it is given a
                // wrapper class of its own.
                static_assert(std::is_same_v<M, font::IdentityCMapByte>);
                return py::cast(PyIdentityCMapByte{m});
            }
        },
        cmap);
}

// --- CMapDB -----------------------------------------------------------------------------------

py::object cmapdb_get_cmap(py::handle, py::handle name_obj) {
    const std::string name = name_without_nul(name_obj);
    const bool vertical = font::CMapDB::is_vertical(name);
    // The identity names are settled before any folder is searched, so they work without data
    // files.
    if (font::CMapDB::is_identity_cmap(name)) return py::cast(PyIdentityCMap{font::IdentityCMap{vertical}});
    if (font::CMapDB::is_identity_cmap_byte(name)) {
        return py::cast(PyIdentityCMapByte{font::IdentityCMapByte{vertical}});
    }
    // The folders are fetched before the GIL is released, and the block below works only on this
    // list and other C++ values.
    const std::vector<std::filesystem::path> folders = cmap_search_folders();
    CMapDataResult<font::CMap> cmap;
    // Nothing in this block may touch a Python object or raise a Python error. Failures are stored
    // in `cmap` and raised after the block, when the GIL is held again.
    without_gil([&] {
        CMapDataResult<nlohmann::json> value = load_cmap_json(name, folders);
        if (value) {
            cmap = cmap_from_json(name, *value);
        } else {
            cmap = std::unexpected(std::move(value.error()));
        }
    });
    // Past this line `cmap` holds a map, because raise_data_error does not return.
    if (!cmap) raise_data_error(cmap.error());
    return py::cast(PyCMap{std::move(*cmap), {}, {}});
}

py::object cmapdb_get_unicode_map(py::handle, py::handle name_obj, py::handle vertical_obj) {
    const std::string name = name_without_nul(name_obj);
    const bool vertical = arg_bool(vertical_obj, "vertical");
    const std::vector<std::filesystem::path> folders = cmap_search_folders();
    CMapDataResult<LoadedUnicodeMap> loaded;
    without_gil([&] {
        // The file is looked up under a prefixed name, so "Adobe-Japan1" is searched as
        // "to-unicode-Adobe-Japan1", while the map is built under the bare name.
        CMapDataResult<nlohmann::json> value = load_cmap_json("to-unicode-" + name, folders);
        if (value) {
            loaded = unicode_map_from_json(name, vertical, *value);
        } else {
            loaded = std::unexpected(std::move(value.error()));
        }
    });
    if (!loaded) raise_data_error(loaded.error());
    // The map and its table are moved into the wrapper separately: lookups use the first and the
    // dict view the second.
    return py::cast(PyUnicodeMap{std::move(loaded->map), std::move(loaded->table), {}});
}

// The predicate is a template argument, so each one gives a distinct function that def_classmethod
// can take at compile time. The name is passed on as given, whereas the two loaders above first
// remove NUL characters.
template <bool (*Pred)(std::string_view)>
bool cmapdb_predicate(py::handle, py::handle name) {
    return Pred(arg_str(name, "name"));
}

void add_cmap_classes(py::module_& m) {
    // Only CMap and UnicodeMap hold references to Python objects, so only these two register the
    // collector hooks. A wrapper that gains a py::object member needs traverse, clear and this
    // setup as well.
    py::class_<PyCMap>(m, "CMap", "CMap()\n--\n\nByte codes to CIDs: explicit codes and code ranges.", py::is_final(),
                       gc_type_setup<PyCMap>())
        .def(py::init([] { return PyCMap{}; }), "__init__(self)\n--\n\n")
        .def(
            "decode",
            [](const PyCMap& self, py::handle data) {
                // The argument is kept in a local so that the view passed to decode_into stays
                // usable for the whole call.
                BytesArg bytes = bytes_arg(data, "CMap.decode");
                std::vector<uint32_t> cids;
                self.inner.decode_into(bytes.view(), cids);
                return cids_to_tuple(cids);
            },
            py::arg("data"), "decode($self, data)\n--\n\nThe CIDs of the bytes, as a tuple of ints.")
        .def_property_readonly(
            "attrs",
            [](PyCMap& self) { return cached_dict(self.attrs_cache, [&] { return attrs_to_dict(self.inner.attrs); }); },
            "The attributes of the map (CMapName, WMode ...), as a dict.")
        .def_property_readonly(
            "code2cid",
            [](PyCMap& self) { return cached_dict(self.code2cid_cache, [&] { return build_code2cid(self.inner); }); },
            "The codes of the map as nested dicts: one level per code byte, the CID at the last one.")
        .def("__repr__",
             [](const PyCMap& self) { return utf8_to_py("<CMap: " + attr_or_unknown(self.inner.attrs) + ">"); });

    py::class_<PyIdentityCMap>(m, "IdentityCMap",
                               "IdentityCMap(vertical=False)\n--\n\nTwo bytes per CID, read big-endian.",
                               py::is_final())
        .def(py::init([](py::handle vertical) {
                 return PyIdentityCMap{font::IdentityCMap{arg_bool(vertical, "vertical")}};
             }),
             py::arg("vertical") = py::bool_(false), "__init__(self, vertical=False)\n--\n\n")
        .def(
            "decode",
            [](const PyIdentityCMap& self, py::handle data) {
                BytesArg bytes = bytes_arg(data, "IdentityCMap.decode");
                std::vector<uint32_t> cids;
                self.inner.decode_into(bytes.view(), cids);
                return cids_to_tuple(cids);
            },
            py::arg("data"),
            "decode($self, data)\n--\n\nOne CID per pair of bytes (an odd last byte is ignored), as a tuple.");

    py::class_<PyIdentityCMapByte>(m, "IdentityCMapByte",
                                   "IdentityCMapByte(vertical=False)\n--\n\nOne byte per CID.", py::is_final())
        .def(py::init([](py::handle vertical) {
                 return PyIdentityCMapByte{font::IdentityCMapByte{arg_bool(vertical, "vertical")}};
             }),
             py::arg("vertical") = py::bool_(false), "__init__(self, vertical=False)\n--\n\n")
        .def(
            "decode",
            [](const PyIdentityCMapByte& self, py::handle data) {
                BytesArg bytes = bytes_arg(data, "IdentityCMapByte.decode");
                std::vector<uint32_t> cids;
                self.inner.decode_into(bytes.view(), cids);
                return cids_to_tuple(cids);
            },
            py::arg("data"), "decode($self, data)\n--\n\nOne CID per byte, as a tuple.");

    py::class_<PyUnicodeMap>(m, "UnicodeMap", "UnicodeMap()\n--\n\nCIDs to Unicode text.", py::is_final(),
                             gc_type_setup<PyUnicodeMap>())
        .def(py::init([] { return PyUnicodeMap{}; }), "__init__(self)\n--\n\n")
        .def(
            "get_unichr",
            [](const PyUnicodeMap& self, py::handle cid) -> py::object {
                std::optional<std::string> text = self.inner.get_unichr(arg_u32(cid, "cid"));
                if (!text) return py::none();
                return utf8_to_py(*text);
            },
            py::arg("cid"), "get_unichr($self, cid)\n--\n\nThe text of the CID, or None.")
        .def_property_readonly(
            "cid2unichr",
            [](PyUnicodeMap& self) {
                // The dict is built from the loaded table, so it is empty for a map made from
                // Python.
                return cached_dict(self.cid2unichr_cache, [&] {
                    py::dict out;
                    for (const auto& [cid, text] : self.cid2unichr_data) out[py::int_(cid)] = utf8_to_py(text);
                    return out;
                });
            },
            "The CID-to-text table the map was loaded from, as a dict.")
        .def("__repr__", [](const PyUnicodeMap& self) {
            return utf8_to_py("<UnicodeMap: " + attr_or_unknown(self.inner.attrs) + ">");
        });

    // An empty type that only carries class methods. No constructor is registered, so Python code
    // cannot create an instance.
    struct PyCMapDB {};
    py::class_<PyCMapDB> db(m, "CMapDB", "Predefined CMaps and Unicode maps, and questions about CMap names.",
                            py::is_final());
    // The handler receives the class as its first argument and ignores it; `cls` is still declared
    // so that the positions match.
    def_classmethod<&cmapdb_get_cmap>(
        db, "get_cmap",
        "get_cmap($cls, name)\n--\n\n"
        "The CMap of the name: an identity CMap for the identity names, else read from its data file.",
        py::arg("cls"), py::arg("name"));
    def_classmethod<&cmapdb_get_unicode_map>(
        db, "get_unicode_map",
        "get_unicode_map($cls, name, vertical=False)\n--\n\n"
        "The CID-to-Unicode map of a character collection, read from its data file.",
        py::arg("cls"), py::arg("name"), py::arg("vertical") = py::bool_(false));
    def_classmethod<&cmapdb_predicate<&font::CMapDB::is_vertical>>(
        db, "is_vertical", "is_vertical($cls, name)\n--\n\nTrue when the name ends in \"V\".", py::arg("cls"),
        py::arg("name"));
    def_classmethod<&cmapdb_predicate<&font::CMapDB::is_identity_cmap>>(
        db, "is_identity_cmap",
        "is_identity_cmap($cls, name)\n--\n\nTrue for Identity-H, Identity-V, DLIdent-H and DLIdent-V.",
        py::arg("cls"), py::arg("name"));
    def_classmethod<&cmapdb_predicate<&font::CMapDB::is_identity_cmap_byte>>(
        db, "is_identity_cmap_byte",
        "is_identity_cmap_byte($cls, name)\n--\n\nTrue for OneByteIdentityH and OneByteIdentityV.",
        py::arg("cls"), py::arg("name"));
    def_classmethod<&cmapdb_predicate<&font::CMapDB::is_cjk_2byte_cmap>>(
        db, "is_cjk_2byte_cmap",
        "is_cjk_2byte_cmap($cls, name)\n--\n\nTrue for the CJK CMaps whose codes are all two bytes long.",
        py::arg("cls"), py::arg("name"));
}

// --- fonts ------------------------------------------------------------------------------------

// `PDFFont`: a font made from a widths table (text = the CID in decimal). Subclassable.
struct PyPDFFont {
    font::MockPdfFont inner;
};

// `PDFCIDFont`: the engine's font built from a font dictionary.
struct PyPDFCIDFont {
    // The font is const and shared, so methods can read it but not change it after construction.
    std::shared_ptr<const font::PDFCIDFont> inner;
};

// A widths key as a CID: an int in range, or a str holding a decimal number with an optional '+'.
std::optional<uint32_t> width_key(py::handle key) {
    PyObject* k = key.ptr();
    // Python's bool is a subclass of int, so True counts as CID 1. An int too big for long long
    // sets `overflow` without raising, and it is refused together with negative numbers and those
    // above 4294967295.
    if (PyLong_Check(k)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(k, &overflow);
        // The value -1 is also a legal result, so only a pending error marks a failure; a real -1
        // is refused by the range test below.
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || v < 0 || v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        return static_cast<uint32_t>(v);
    }
    const std::optional<std::string> text = try_text(key);
    if (!text) return std::nullopt;
    // The limit passed here keeps the parsed number within 32 bits, so the cast below loses
    // nothing.
    const std::optional<uint64_t> v = parse_decimal_key(*text, std::numeric_limits<uint32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// The descriptor is accepted and ignored. Entries with an unusable key or value are left out
// without an error, while a bad default width or a `widths` that is not a dict raises.
PyPDFFont new_pdffont(py::handle /*descriptor*/, py::handle widths, py::handle default_width) {
    PyPDFFont f;
    f.inner.dw = arg_f64(default_width, "default_width");
    if (!PyDict_Check(widths.ptr())) throw py::type_error("widths must be a dict");
    // A snapshot of the items: reading a value may run code that changes the dict.
    py::list items = py::reinterpret_steal<py::list>(PyDict_Items(widths.ptr()));
    if (!items) throw py::error_already_set();
    for (py::handle item : items) {
        // Key and value are borrowed from the item tuple, which the snapshot list keeps alive
        // during the loop.
        py::handle key = PyTuple_GET_ITEM(item.ptr(), 0), value = PyTuple_GET_ITEM(item.ptr(), 1);
        const std::optional<uint32_t> cid = width_key(key);
        if (!cid) continue;
        if (value.is_none()) {
            // None is stored as an entry without a width, which differs from leaving the CID out
            // of the table.
            f.inner.width_table[*cid] = std::nullopt;
            continue;
        }
        // The conversion may call __float__, and -1.0 is a legal width, so the pending error
        // decides. With {65: 500, 66: "x"} the entry for 65 is kept and the one for 66 is dropped.
        const double w = PyFloat_AsDouble(value.ptr());
        if (w == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            continue;
        }
        // The keys 65 and "65" name the same CID; the later one in dict order wins.
        f.inner.width_table[*cid] = w;
    }
    return f;
}

PyPDFCIDFont new_pdfcidfont(py::handle /*rsrcmgr*/, py::handle spec, py::handle strict) {
    // The flag is only checked for its type and its value is not used. The resource manager
    // argument is ignored altogether.
    arg_bool(strict, "strict");
    if (!PyDict_Check(spec.ptr())) throw py::type_error("spec must be a dict");
    // A snapshot again, since converting a value may run code that changes the dict.
    py::list items = py::reinterpret_steal<py::list>(PyDict_Items(spec.ptr()));
    if (!items) throw py::error_already_set();
    PDFDict dict;
    for (py::handle item : items) {
        py::handle key = PyTuple_GET_ITEM(item.ptr(), 0), value = PyTuple_GET_ITEM(item.ptr(), 1);
        // Unlike the widths table above, nothing is skipped here: an exception thrown while
        // converting an entry ends the construction.
        std::string name = py_text(key);
        PDFObject obj = py_to_pdf_object(value);
        dict.set(Name(std::move(name)), std::move(obj));
    }
    return PyPDFCIDFont{std::make_shared<const font::PDFCIDFont>(dict)};
}

void add_font_classes(py::module_& m) {
    py::class_<PyPDFFont>(m, "PDFFont",
                          "PDFFont(descriptor, widths, default_width=0.0)\n--\n\n"
                          "A font given by a widths table; its text for a CID is the CID in decimal.")
        .def(py::init(&new_pdffont), py::arg("descriptor"), py::arg("widths"),
             py::arg("default_width") = py::float_(0.0),
             "__init__(self, descriptor, widths, default_width=0.0)\n--\n\n")
        .def(
            "to_unichr",
            [](const PyPDFFont& self, py::handle cid) {
                return utf8_to_py(*self.inner.to_unichr(arg_u32(cid, "cid")));
            },
            py::arg("cid"), "to_unichr($self, cid)\n--\n\nThe CID written in decimal.")
        .def(
            "char_width",
            [](const PyPDFFont& self, py::handle cid) { return self.inner.char_width(arg_u32(cid, "cid")); },
            py::arg("cid"), "char_width($self, cid)\n--\n\nThe width of the CID in text space units.");

    py::class_<PyPDFCIDFont>(m, "PDFCIDFont",
                             "PDFCIDFont(rsrcmgr, spec, strict=False)\n--\n\nA font built from its font dictionary.",
                             py::is_final())
        .def(py::init(&new_pdfcidfont), py::arg("rsrcmgr"), py::arg("spec"), py::arg("strict") = py::bool_(false),
             "__init__(self, rsrcmgr, spec, strict=False)\n--\n\n")
        .def_property_readonly(
            "cmap", [](const PyPDFCIDFont& self) { return dyn_cmap_to_py(self.inner->cmap()); },
            "The font's CMap, as a new object on every access.")
        .def(
            "get_cmap_from_spec",
            [](const PyPDFCIDFont& self, py::handle /*spec*/, py::handle strict) {
                // `strict` is checked for its type and `spec` is ignored: the CMap was fixed when
                // the font was built.
                arg_bool(strict, "strict");
                return dyn_cmap_to_py(self.inner->cmap());
            },
            py::arg("spec"), py::arg("strict") = py::bool_(false),
            "get_cmap_from_spec($self, spec, strict=False)\n--\n\nThe font's CMap (the same as `cmap`).")
        .def(
            "to_unichr",
            [](const PyPDFCIDFont& self, py::handle cid) -> py::object {
                std::optional<std::string> text = self.inner->to_unichr(arg_u32(cid, "cid"));
                if (!text) return py::none();
                return utf8_to_py(*text);
            },
            py::arg("cid"), "to_unichr($self, cid)\n--\n\nThe text of the CID, or None.")
        .def(
            "char_width",
            [](const PyPDFCIDFont& self, py::handle cid) { return self.inner->char_width(arg_u32(cid, "cid")); },
            py::arg("cid"), "char_width($self, cid)\n--\n\nThe width of the CID in text space units.");
}

// --- encodings and tables -------------------------------------------------------------------

py::dict encodingdb_get_encoding(py::handle, py::handle name_obj, py::handle diff) {
    const std::string name = arg_str(name_obj, "name");
    std::vector<font::DiffEntry> entries;
    // A `diff` that is not a sequence is treated like None: no differences are applied and no
    // error is raised.
    if (!diff.is_none() && is_abc_sequence(diff, OnCheckError::Raise)) {
        for_each_item(diff, [&](py::handle item) {
            // Numbers and names are told apart item by item and kept in order, because in a
            // Differences array a number sets the code for the names after it: with [65, /A, /B],
            // A belongs to 65 and B to 66.
            if (PyIndex_Check(item.ptr())) {  // ints and int-like objects
                py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
                if (!index) throw py::error_already_set();
                int overflow = 0;
                const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
                if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
                // A number outside 0 to 255 is not entered as a code. It falls through to the name
                // test below, and an item that passes neither test is ignored.
                if (overflow == 0 && v >= 0 && v <= 255) {
                    entries.emplace_back(font::DiffCode{static_cast<uint8_t>(v)});
                    return;
                }
            }
            if (std::optional<std::string> n = psliteral_name(item)) entries.emplace_back(font::DiffName{Name(*n)});
        });
    }
    const font::CodeToText table = font::EncodingDB::get_encoding(name, entries);
    py::dict out;
    // The counter is an int because a uint8_t could not reach 256 and the loop would not end.
    // Codes without text are left out of the dict.
    for (int code = 0; code < 256; ++code) {
        if (const std::string* text = table.get(static_cast<uint8_t>(code))) out[py::int_(code)] = utf8_to_py(*text);
    }
    return out;
}

py::dict py_get_widths(py::handle seq) {
    if (!is_abc_sequence(seq, OnCheckError::Raise)) throw py::type_error("get_widths expects a sequence");
    PDFArray array;
    // The items are converted one at a time through the sequence protocol, so types other than
    // list and tuple are accepted too.
    for_each_item(seq, [&](py::handle item) { array.push_back(py_to_pdf_object_resolving_refs(item)); });
    const font::CidWidths widths = font::get_widths(array);
    // The entries are counted before any is created, because a short array can describe a huge
    // span. The sum uses 64 bits: a span from 10 to 20 counts 11, and one from 0 to 4294967295
    // counts 4294967296 without wrapping to 0. CIDs covered twice are counted twice.
    uint64_t entries = widths.singles().size();
    for (const font::CidWidths::Span& s : widths.spans()) entries += uint64_t{s.last} - s.first + 1;
    if (entries > kMaxWidthEntries) {
        raise_value_error("get_widths: the W array gives widths to " + std::to_string(entries) +
                          " CIDs, more than " + std::to_string(kMaxWidthEntries));
    }
    py::dict out;
    for (const auto& [cid, w] : widths.singles()) out[py::int_(cid)] = py::float_(w);
    // Spans are written after the single entries, so a span's width replaces a single one for the
    // same CID.
    for (const font::CidWidths::Span& s : widths.spans()) {
        py::float_ w(s.width);
        // The 64-bit counter lets the loop end even when the last CID is the largest 32-bit value.
        // All entries of a span share one float object.
        for (uint64_t cid = s.first; cid <= s.last; ++cid) out[py::int_(cid)] = w;
    }
    return out;
}

py::dict py_font_metrics() {
    // The tables are built afresh on each call, so a caller may change the result without
    // affecting later calls.
    py::dict out;
    for (const font::NamedFontMetrics& e : font::font_metrics_table()) {
        py::str name = utf8_to_py(e.name);
        py::dict descriptor;
        descriptor["FontName"] = name;
        descriptor["Ascent"] = py::float_(e.metrics.ascent);
        descriptor["Descent"] = py::float_(e.metrics.descent);
        py::dict widths;
        for (const auto& p : e.metrics.widths) {
            // The widths are keyed by one-character strings, not by character codes.
            PyObject* ch = PyUnicode_FromOrdinal(static_cast<int>(p.key));
            if (!ch) throw py::error_already_set();
            widths[py::reinterpret_steal<py::object>(ch)] = py::int_(p.width);
        }
        out[name] = py::make_tuple(descriptor, widths);
    }
    return out;
}

py::str py_name2unicode(py::handle name_obj) {
    const std::string name = arg_str(name_obj, "name");
    Result<std::string> text = font::name2unicode(name);
    // The core's own error is dropped in favour of a KeyError that quotes the glyph name.
    if (!text) raise_key_error("Could not convert unicode name \"" + name + "\" to character");
    return utf8_to_py(*text);
}

py::dict py_glyphname2unicode() {
    py::dict out;
    for (const auto& [name, ch] : font::glyphname2unicode()) {
        // Each code point becomes a one-character string; if one cannot be made, the call raises
        // instead of returning part of the list.
        PyObject* c = PyUnicode_FromOrdinal(static_cast<int>(ch));
        if (!c) throw py::error_already_set();
        out[utf8_to_py(name)] = py::reinterpret_steal<py::object>(c);
    }
    return out;
}

py::list py_latin_encoding() {
    py::list out;
    for (const font::LatinRow& row : font::kLatinEncoding) {
        // A negative code marks a glyph the encoding lacks. Both branches are converted to
        // py::object because the conditional operator needs one common type.
        auto code = [](int16_t c) -> py::object { return c < 0 ? py::object(py::none()) : py::object(py::int_(c)); };
        // The order of the four codes is part of the interface: callers read them by position, as
        // the docstring of latin_encoding lists them.
        out.append(py::make_tuple(utf8_to_py(row.name), code(row.codes[0]), code(row.codes[1]), code(row.codes[2]),
                                  code(row.codes[3])));
    }
    return out;
}

}  // namespace

void register_font(py::module_& m) {
    add_cmap_classes(m);
    // Like PyCMapDB, an empty type without a constructor that only carries its class method.
    struct PyEncodingDB {};
    py::class_<PyEncodingDB> encodings(m, "EncodingDB", "The base encodings of simple fonts, with Differences.",
                                       py::is_final());
    def_classmethod<&encodingdb_get_encoding>(
        encodings, "get_encoding",
        "get_encoding($cls, name, diff=None)\n--\n\n"
        "Code-to-text table of a base encoding (MacRomanEncoding, WinAnsiEncoding, PDFDocEncoding, else "
        "StandardEncoding) with a Differences list of codes and names applied.",
        py::arg("cls"), py::arg("name"), py::arg("diff") = py::none());
    add_font_classes(m);
    m.def("name2unicode", &py_name2unicode, py::arg("name"),
          "name2unicode(name)\n--\n\nThe Unicode text of a glyph name.");
    m.def("glyphname2unicode", &py_glyphname2unicode,
          "glyphname2unicode()\n--\n\nThe Adobe Glyph List: glyph name to character.");
    m.def("latin_encoding", &py_latin_encoding,
          "latin_encoding()\n--\n\nThe Latin character set: (name, StandardEncoding, MacRomanEncoding, "
          "WinAnsiEncoding, PDFDocEncoding) codes per glyph, None where an encoding lacks it.");
    m.def("font_metrics", &py_font_metrics,
          "font_metrics()\n--\n\nThe standard fonts: name to (descriptor dict, widths dict).");
    m.def("get_widths", &py_get_widths, py::arg("seq"),
          "get_widths(seq)\n--\n\nThe widths of a CIDFont W array, CID to width in glyph units.");
}

}  // namespace kestune::python
