/*
 * Rebuilds a pybind11 function record into a Python-style parameter list, then uses it either to
 * word argument errors as CPython does or to write a text signature. `shape_of` makes the list,
 * and `misfit` replays a call's positional count and keyword names against it, giving the first
 * complaint or nothing. `explain_failed_call` and `check_operator_result` put that complaint in
 * place of a pending TypeError or a NotImplemented result. `self_only_misfit` feeds `misfit` a
 * hand-made shape instead of a record. The argument values are not looked at, only how many there
 * are and their keyword names.
 */
#include "python/arguments.h"

#include <Python.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/casting.h"

namespace kestune::python {

namespace {

using py::detail::function_record;

// A function's parameters as CPython sees those of a Python function.
struct Param {
    std::string name;
    bool has_default = false;
    // A handle owns no reference: it relies on the function record to keep the default alive, so a
    // Shape must not outlive its record.
    py::handle value;    // the default, when there is one
    bool named = false;  // bound with py::arg: pybind11 can match it by keyword
};

// Parameter order matters here: `misfit` numbers its slots by position in `positional`, followed
// by `keyword_only`.
struct Shape {
    std::string qualname;           // "extract_text", "PDFDocument.getobj"
    std::vector<Param> positional;  // positional-or-keyword parameters, `self` included
    size_t positional_only = 0;     // how many of them are positional-only
    std::vector<Param> keyword_only;
    bool varargs = false;
    bool varkw = false;
    std::string varargs_name = "args";
    std::string varkw_name = "kwargs";
};

Shape shape_of(const function_record& rec, const std::string& qualname) {
    Shape s;
    s.qualname = qualname;
    s.varargs = rec.has_args;
    s.varkw = rec.has_kwargs;
    const size_t total = rec.nargs;
    const size_t npos = rec.nargs_pos;
    // Records of *args and **kwargs, when present, sit right after the positional parameters
    // and at the very end.
    const size_t varargs_at = rec.has_args ? npos : total;
    // When there is no *args or **kwargs the index is `total`, which no parameter has, so the
    // loops and name lookups below need no separate flag check.
    const size_t varkw_at = rec.has_kwargs ? total - 1 : total;
    auto named = [&](size_t i) { return i < rec.args.size() && rec.args[i].name != nullptr && rec.args[i].name[0] != '\0'; };
    // Parameters bound without py::arg have no record: pybind11 calls them self (a method's
    // first), then arg0, arg1, ...
    auto param = [&](size_t i) {
        Param p;
        if (named(i)) {
            p.name = rec.args[i].name;
            p.value = rec.args[i].value;
            // The test is for a null handle, not for the value: a default of None is a real object
            // and counts as a default.
            p.has_default = static_cast<bool>(p.value);
            p.named = true;
        } else if (rec.is_method && i == 0) {
            p.name = "self";
        } else {
            // A method's self takes index 0 without using up a number, so index 1 of a method and
            // index 0 of a plain function are both arg0.
            p.name = "arg" + std::to_string(i - (rec.is_method ? 1 : 0));
        }
        return p;
    };
    for (size_t i = 0; i < npos && i < total; ++i) s.positional.push_back(param(i));
    for (size_t i = npos; i < total; ++i) {
        if (i != varargs_at && i != varkw_at) s.keyword_only.push_back(param(i));
    }
    if (named(varargs_at)) s.varargs_name = rec.args[varargs_at].name;
    if (named(varkw_at)) s.varkw_name = rec.args[varkw_at].name;
    s.positional_only = rec.nargs_pos_only;
    // pybind11 matches keywords by name only: a parameter without one is positional-only.
    for (size_t i = 0; i < s.positional.size(); ++i) {
        // Positional-only parameters form a prefix, so an unnamed one takes those before it along:
        // if only index 2 is unnamed, the count becomes 3. The maximum keeps a larger count from
        // the record.
        if (!s.positional[i].named) s.positional_only = std::max(s.positional_only, i + 1);
    }
    return s;
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
std::string name_list(const std::vector<std::string>& names) {
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " and " + quoted(names[1]);
    std::string out;
    for (size_t i = 0; i + 2 < names.size(); ++i) out += quoted(names[i]) + ", ";
    return out + quoted(names[names.size() - 2]) + ", and " + quoted(names.back());
}

std::string missing(const Shape& s, const char* kind, const std::vector<std::string>& names) {
    return s.qualname + "() missing " + std::to_string(names.size()) + " required " + kind + " argument" +
           (names.size() == 1 ? "" : "s") + ": " + name_list(names);
}

// With three parameters, one of them with a default, and four arguments given, this yields "takes
// from 2 to 3 positional arguments but 4 were given". The range form is plural whatever its
// numbers; without defaults, the wording follows the single count.
std::string too_many_positional(const Shape& s, size_t given, size_t keyword_only_given) {
    const size_t argcount = s.positional.size();
    size_t defaults = 0;
    for (const Param& p : s.positional) defaults += p.has_default ? 1 : 0;
    std::string sig;
    bool plural = true;
    if (defaults > 0) {
        sig = "from " + std::to_string(argcount - defaults) + " to " + std::to_string(argcount);
    } else {
        plural = argcount != 1;
        sig = std::to_string(argcount);
    }
    std::string kwonly_sig;
    if (keyword_only_given > 0) {
        // Once keyword-only arguments are mentioned, the given count needs its own noun: "takes 1
        // positional argument but 2 positional arguments (and 1 keyword-only argument) were
        // given".
        kwonly_sig = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                     std::to_string(keyword_only_given) + " keyword-only argument" +
                     (keyword_only_given != 1 ? "s" : "") + ")";
    }
    return s.qualname + "() takes " + sig + " positional argument" + (plural ? "s" : "") + " but " +
           std::to_string(given) + kwonly_sig + " " + (given == 1 && keyword_only_given == 0 ? "was" : "were") +
           " given";
}

std::string utf8_of(PyObject* str) { return try_text(str).value_or(std::string()); }

// What CPython says of this call to a Python function of shape `s`, in CPython's order (each
// keyword in turn, then the positional count, then missing positional and keyword-only
// arguments); none when the call fits the shape.
std::optional<std::string> misfit(const Shape& s, Py_ssize_t nargs, PyObject* kwnames) {
    const size_t npos = s.positional.size();
    const size_t given = static_cast<size_t>(nargs);
    // One flag per parameter, positional ones first, then keyword-only ones from index `npos`.
    // Arguments beyond `npos` have no slot and are judged later by count.
    std::vector<bool> filled(npos + s.keyword_only.size(), false);
    for (size_t i = 0; i < given && i < npos; ++i) filled[i] = true;

    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        const std::string key = utf8_of(PyTuple_GET_ITEM(kwnames, k));
        std::optional<size_t> slot;
        // The search starts past the positional-only prefix, so a keyword bearing one of those
        // names finds no slot.
        for (size_t i = s.positional_only; i < npos && !slot; ++i) {
            if (s.positional[i].name == key) slot = i;
        }
        for (size_t i = 0; i < s.keyword_only.size() && !slot; ++i) {
            if (s.keyword_only[i].name == key) slot = npos + i;
        }
        if (!slot) {
            // With **kwargs an unmatched keyword is accepted, even one named like a
            // positional-only parameter that is also filled by position.
            if (s.varkw) continue;
            std::vector<std::string> posonly_given;
            // All keywords are scanned, not just the current one, so positional-only names passed
            // by keyword are reported together, in parameter order, ahead of the
            // unexpected-keyword message.
            for (size_t i = 0; i < s.positional_only; ++i) {
                for (Py_ssize_t k2 = 0; k2 < nkw; ++k2) {
                    if (utf8_of(PyTuple_GET_ITEM(kwnames, k2)) == s.positional[i].name) {
                        posonly_given.push_back(s.positional[i].name);
                    }
                }
            }
            if (!posonly_given.empty()) {
                std::string joined;
                for (const std::string& n : posonly_given) joined += (joined.empty() ? "" : ", ") + n;
                return s.qualname + "() got some positional-only arguments passed as keyword arguments: '" +
                       joined + "'";
            }
            return s.qualname + "() got an unexpected keyword argument '" + key + "'";
        }
        // The slot may have been filled by position or by an earlier keyword: for f(x), the call
        // f(1, x=2) finds slot 0 already set.
        if (filled[*slot]) return s.qualname + "() got multiple values for argument '" + key + "'";
        filled[*slot] = true;
    }

    if (given > npos && !s.varargs) {
        size_t keyword_only_given = 0;
        for (size_t i = npos; i < filled.size(); ++i) keyword_only_given += filled[i] ? 1 : 0;
        return too_many_positional(s, given, keyword_only_given);
    }
    if (given < npos) {
        std::vector<std::string> names;
        // Slots before `given` were filled by position; a later one is missing only if no keyword
        // filled it and it has no default.
        for (size_t i = given; i < npos; ++i) {
            if (!filled[i] && !s.positional[i].has_default) names.push_back(s.positional[i].name);
        }
        if (!names.empty()) return missing(s, "positional", names);
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < s.keyword_only.size(); ++i) {
        if (!filled[npos + i] && !s.keyword_only[i].has_default) names.push_back(s.keyword_only[i].name);
    }
    if (!names.empty()) return missing(s, "keyword-only", names);
    return std::nullopt;
}

}  // namespace

void explain_failed_call(const function_record& rec, const std::string& qualname, Py_ssize_t nargs,
                         PyObject* kwnames) {
    if (rec.next != nullptr || !PyErr_ExceptionMatches(PyExc_TypeError)) return;  // overloads: no one shape
    // The error is held aside while the explanation calls into the interpreter.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Fetching clears the error indicator and hands over the three references, which must be
    // either released or given back by PyErr_Restore on every path below.
    PyErr_Fetch(&type, &value, &traceback);
    std::optional<std::string> msg;
    try {
        msg = misfit(shape_of(rec, qualname), nargs, kwnames);
    } catch (...) {
        msg.reset();  // no memory to explain it: the error stays as it is
    }
    // Drops any error set while the explanation was built, so that just one error is left pending.
    PyErr_Clear();
    if (msg) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        PyErr_SetString(PyExc_TypeError, msg->c_str());
    } else {
        // Also reached when the arguments do fit, so a TypeError raised for another reason, such
        // as by the function's own body, keeps its text and traceback.
        PyErr_Restore(type, value, traceback);
    }
}

// (The common case, positional arguments exactly filling the parameters, is told apart without
// building the shape.)
PyObject* check_operator_result(const function_record& rec, const std::string& qualname, PyObject* result,
                                Py_ssize_t nargs, PyObject* kwnames) {
    if (result != Py_NotImplemented || rec.next != nullptr || !rec.is_operator) return result;
    // `nargs` counts *args and **kwargs as parameters too, so both are taken off to leave the
    // keyword-only ones.
    const size_t keyword_only = rec.nargs - rec.nargs_pos - (rec.has_args ? 1 : 0) - (rec.has_kwargs ? 1 : 0);
    if ((kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0) && keyword_only == 0 &&
        static_cast<size_t>(nargs) == rec.nargs_pos) {
        return result;
    }
    std::optional<std::string> msg;
    try {
        msg = misfit(shape_of(rec, qualname), nargs, kwnames);
    } catch (...) {
        PyErr_Clear();
        // A failure while explaining leaves NotImplemented as the answer, with no error set beside
        // a non-null result.
        return result;
    }
    if (!msg) return result;
    // The caller's reference to NotImplemented is released here because null is returned in its
    // place.
    Py_DECREF(result);
    PyErr_SetString(PyExc_TypeError, msg->c_str());
    return nullptr;
}

// Unlike the two functions above, this catches nothing: an exception from a default's repr or its
// conversion reaches the caller.
std::string text_signature(const function_record& rec, const std::string& name, bool bound_first) {
    const Shape s = shape_of(rec, name);
    std::string out = name + "(";
    bool first = true;
    auto add = [&](const std::string& part) {
        if (!first) out += ", ";
        out += part;
        first = false;
    };
    auto param = [](const Param& p) {
        return p.has_default ? p.name + "=" + py::repr(p.value).cast<std::string>() : p.name;
    };
    for (size_t i = 0; i < s.positional.size(); ++i) {
        add((i == 0 && bound_first ? "$" : "") + param(s.positional[i]));
        // With no positional-only parameters the count is 0, which i + 1 never equals, so no "/"
        // is written.
        if (i + 1 == s.positional_only) add("/");
    }
    if (s.varargs) {
        add("*" + s.varargs_name);
    } else if (!s.keyword_only.empty()) {
        // A bare "*" is needed only without *args, which already makes the parameters after it
        // keyword-only.
        add("*");
    }
    for (const Param& p : s.keyword_only) add(param(p));
    if (s.varkw) add("**" + s.varkw_name);
    return out + ")";
}

// `positional_only` stays 0, so self can be matched by keyword: one positional argument plus self=
// reports multiple values, while two positional arguments report "takes 1 positional argument but
// 2 were given".
std::optional<std::string> self_only_misfit(const std::string& qualname, Py_ssize_t nargs, PyObject* kwnames) {
    Shape s;
    s.qualname = qualname;
    Param self;
    self.name = "self";
    s.positional.push_back(std::move(self));
    return misfit(s, nargs, kwnames);
}

}  // namespace kestune::python
