// The Python layout classes: LTPage over a finished core page, and one class per layout item.
// A page converts its items on first iteration into item records; a record is a shared,
// immutable view of the core item (it keeps the core tree it lives in alive), so converting and
// copying records never copies item data. Python objects exist only for what an iterator yields
// (made cheaply: their attribute-dictionary entries are written when first used), and a setter
// gives its object a private copy of the one item it changes.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/layout/items.h"

namespace kestune::python {

namespace py = pybind11;

template <class T>
using Rec = std::shared_ptr<const T>;

// The record of one layout item, one alternative per Python layout class.
using PyLTItem = std::variant<Rec<layout::LTChar>, Rec<layout::LTRect>, Rec<layout::LTLine>, Rec<layout::LTCurve>,
                              Rec<layout::LTAnno>, Rec<layout::LTTextLineHorizontal>,
                              Rec<layout::LTTextLineVertical>, Rec<layout::LTTextBoxHorizontal>,
                              Rec<layout::LTTextBoxVertical>, Rec<layout::LTImage>, Rec<layout::LTFigure>,
                              Rec<layout::LTPage>>;

// The record of `item`, which lives inside the tree that `owner` keeps alive.
PyLTItem ltitem_to_py(const std::shared_ptr<const void>& owner, const layout::LTItem& item);

// Binding type of the item classes: the record it was built from. An object yielded by iteration
// gets its attribute-dictionary entries when something first could see them (its `__dict__`, an
// attribute lookup the dictionary would answer, a write); until then `entries_pending` is set.
template <class T>
struct PyItem {
    Rec<T> rec;
    bool entries_pending = false;
};
using PyLTChar = PyItem<layout::LTChar>;
using PyLTAnno = PyItem<layout::LTAnno>;
using PyLTRect = PyItem<layout::LTRect>;
using PyLTLine = PyItem<layout::LTLine>;
using PyLTCurve = PyItem<layout::LTCurve>;
using PyLTImage = PyItem<layout::LTImage>;
using PyLTFigure = PyItem<layout::LTFigure>;
using PyLTTextLineHorizontal = PyItem<layout::LTTextLineHorizontal>;
using PyLTTextLineVertical = PyItem<layout::LTTextLineVertical>;
using PyLTTextBoxHorizontal = PyItem<layout::LTTextBoxHorizontal>;
using PyLTTextBoxVertical = PyItem<layout::LTTextBoxVertical>;

// Binding type of `LTPage`.
struct PyLTPage {
    static constexpr size_t kUnknownLen = SIZE_MAX;

    int32_t pageid = 0;
    double rotate = 0.0;
    layout::Rect bbox{};
    // The top-level records, stored by the first iteration that finishes; never replaced.
    std::optional<std::vector<PyLTItem>> items;
    mutable std::mutex items_mutex;
    std::shared_ptr<const layout::LTPage> core;
    mutable std::atomic<size_t> items_len{kUnknownLen};

    PyLTPage() = default;
    PyLTPage(const PyLTPage& o);
    PyLTPage& operator=(const PyLTPage&) = delete;
};

// Iterator over the records of a page or a container; owns its records.
struct PyLTPageIter {
    std::vector<PyLTItem> items;
    size_t index = 0;
};

// Wraps a finished core page; nothing is converted.
PyLTPage ltpage_to_py(layout::LTPage page);
PyLTPage ltpage_to_py(std::shared_ptr<const layout::LTPage> page);
// Finished pages as a list of Python LTPage objects, in order.
py::list ltpages_to_py(std::vector<layout::LTPage> pages);

// A copy of the page as layout analysis produced it (what was done to yielded objects is ignored).
layout::LTPage py_ltpage_to_core(const PyLTPage& page);

// The Python object of a record: an object of its class with the record's attribute entries
// (written on first use). A new reference, or null with the Python error set.
PyObject* pyitem_to_object(PyLTItem item);

// Adds LTPage and the item classes, in registration order.
void register_layout(py::module_& m);

}  // namespace kestune::python
