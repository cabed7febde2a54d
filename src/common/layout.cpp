/*
 * Turns Python option values into the pieces of a layout component: column widths on a 24-span
 * grid, CSS text, markup-ready text and option dicts. The text helpers return C++ strings for
 * building a template, which register_component() then passes with its data to the module's
 * current `vuetify`. Nothing is kept between calls, and a failing interpreter call surfaces as the
 * Python exception it set.
 */
#include "common/layout.hpp"

#include <cctype>
#include <cmath>

#include "common/values.hpp"

namespace qd::layout {

namespace {

constexpr long kGridSpans = 24;

// Takes ownership of a new reference from the C API; a null result must have a Python error set,
// which is thrown here.
py::object steal(PyObject *o) {
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// `" ".join(parts)` with blanks and line breaks removed at both ends.
std::string join_trimmed(std::initializer_list<std::string> parts) {
    std::string joined;
    bool first = true;
    for (const std::string &p : parts) {
        if (!first) joined += ' ';
        joined += p;
        first = false;
    }
    // Empty parts still add their separating blank, so only the ends come out tidy: "a", "", "b"
    // gives two blanks inside.
    size_t begin = joined.find_first_not_of(" \n");
    if (begin == std::string::npos) return "";
    size_t end = joined.find_last_not_of(" \n");
    return joined.substr(begin, end - begin + 1);
}

}  // namespace

py::str short_id(py::handle uuid_module) {
    py::str full(uuid_module.attr("uuid4")());
    return py::str(full[py::slice(0, 8, 1)]);
}

py::list spans(py::handle cols) {
    py::list out;
    if (PyLong_Check(cols.ptr())) {
        int overflow = 0;
        long n = PyLong_AsLongAndOverflow(cols.ptr(), &overflow);
        if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
        // On positive overflow `n` is -1, so the overflow flag has to be tested as well as the
        // value.
        if (overflow > 0 || n > kGridSpans) {
            PyErr_Format(PyExc_ValueError,
                         "cols must be at most %ld: the grid has %ld spans, so further columns would get span 0 "
                         "and stay hidden (got %S)",
                         kGridSpans, kGridSpans, cols.ptr());
            throw py::error_already_set();
        }
        // 24 // n and 24 % n as the interpreter computes them (n == 0 raises its own error).
        py::int_ grid(kGridSpans);
        long base = steal(PyNumber_FloorDivide(grid.ptr(), cols.ptr())).cast<long>();
        long extra = steal(PyNumber_Remainder(grid.ptr(), cols.ptr())).cast<long>();
        // The first `extra` columns take one span more, so the sum stays 24: 5 columns give base 4
        // and extra 4, hence 5, 5, 5, 5, 4. A small negative count gives an empty list.
        for (long i = 0; i < n; ++i) out.append(py::int_(base + (i < extra ? 1 : 0)));
        return out;
    }
    Py_ssize_t count = PyObject_Length(cols.ptr());
    if (count < 0) throw py::error_already_set();
    py::object total = qd::builtin("sum")(cols);
    py::int_ grid(kGridSpans);
    py::object allocated = py::int_(0);
    // All but the last ratio are scaled and cut to a whole number; the last column takes what
    // remains, so rounding loses no span. [1, 2, 1] gives 6, 12, 6, while five equal ratios give
    // 4, 4, 4, 4, 8.
    for (Py_ssize_t i = 0; i + 1 < count; ++i) {
        py::object ratio = steal(PySequence_GetItem(cols.ptr(), i));
        py::object share = steal(PyNumber_TrueDivide(ratio.ptr(), total.ptr()));
        py::object scaled = steal(PyNumber_Multiply(share.ptr(), grid.ptr()));
        py::object span = steal(PyNumber_Long(scaled.ptr()));
        out.append(span);
        allocated = steal(PyNumber_Add(allocated.ptr(), span.ptr()));
    }
    if (count > 0) out.append(steal(PyNumber_Subtract(grid.ptr(), allocated.ptr())));
    return out;
}

py::object slot(py::handle inner_context, py::handle owner_id, py::handle index, py::handle sec_id) {
    return inner_context(owner_id, index, sec_id);
}

// Each id serves as both the index and the section id of its slot.
py::list slots(py::handle inner_context, py::handle owner_id, py::handle element_ids) {
    py::list out;
    for (py::handle id : element_ids) out.append(slot(inner_context, owner_id, id, id));
    return out;
}

// Names in `skip` are compared before the replacement, so they are written with underscores.
// `kwargs` stays unchanged; if two keys become the same hyphenated name, the later one wins.
py::dict hyphenated(py::dict kwargs, std::initializer_list<const char *> skip) {
    py::dict out;
    py::str under("_"), dash("-");
    for (auto item : kwargs) {
        py::handle key = item.first;
        bool skipped = false;
        for (const char *name : skip)
            if (qd::equals(key, name)) skipped = true;
        if (skipped) continue;
        py::object vue_key = steal(PyUnicode_Replace(key.ptr(), under.ptr(), dash.ptr(), -1));
        out[vue_key] = item.second;
    }
    return out;
}

// Changes the caller's dict, since the parameter only holds a reference to it. A key present with
// None counts as set.
void set_default(py::dict d, const char *key, py::handle value) {
    if (!d.contains(key)) d[key] = value;
}

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

std::string attribute_text(py::handle value) { return qd::html_escaped(py::str(value)).cast<std::string>(); }

std::string number_text(py::handle value, const std::string &what) {
    auto refuse = [&]() -> std::string {
        std::string shown = py::repr(value).cast<std::string>();
        throw py::value_error(what + " must be a number, not " + shown);
    };
    auto real_text = [&](py::handle number) -> std::string {
        double v = PyFloat_AsDouble(number.ptr());
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        if (!std::isfinite(v)) return refuse();
        return py::repr(py::float_(v)).cast<std::string>();
    };
    // A bool also passes the index check below, so it must be refused first.
    if (PyBool_Check(value.ptr())) return refuse();
    if (PyIndex_Check(value.ptr())) return text(steal(PyNumber_Index(value.ptr())));
    if (PyUnicode_Check(value.ptr())) {
        py::object builtins = py::module_::import("builtins");
        try {
            // Trying int first keeps "12" as "12" instead of "12.0"; "1.50" fails here and becomes
            // "1.5" through float.
            return text(builtins.attr("int")(value));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError)) throw;
        }
        try {
            // Text such as "nan" parses but is refused inside real_text(); that py::value_error is
            // not an error_already_set, so the catch below lets it through.
            return real_text(builtins.attr("float")(value));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError)) throw;
        }
        return refuse();
    }
    int real = PyObject_IsInstance(value.ptr(), py::module_::import("numbers").attr("Real").ptr());
    if (real < 0) throw py::error_already_set();
    if (real == 1) return real_text(value);
    return refuse();
}

std::string script_string_text(py::handle value) {
    std::string escaped;
    // Walks UTF-8 bytes; the escaped characters are all ASCII, so no multibyte character is split.
    for (char c : text(value)) {
        if (c == '\\' || c == '\'' || c == '"') escaped += '\\';
        if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    // The HTML escaping comes last because a browser decodes the attribute before it parses the
    // script inside.
    return attribute_text(py::str(escaped));
}

std::string append_declaration(const std::string &style, const std::string &declaration) {
    size_t end = style.find_last_not_of(" \t\r\n");
    if (end == std::string::npos || style[end] == ';') return style + declaration;
    // The missing semicolon goes before any trailing whitespace: "color: red " plus "margin: 0;"
    // gives "color: red; margin: 0;".
    return style.substr(0, end + 1) + ";" + style.substr(end + 1) + declaration;
}

std::string box_style(const std::string &lead, py::handle background_color, py::handle style) {
    std::string background = qd::truthy(background_color) ? "background-color: " + text(background_color) + ";" : "";
    // The caller's style stands last, so at equal priority it overrides the earlier declarations.
    // Only blanks are put between the parts, so a non-empty `lead` needs its own closing
    // semicolon.
    return join_trimmed({lead, background, text(style)});
}

py::object register_component(const ModuleNames &names, const std::string &tpl, py::handle data, py::handle handlers) {
    py::object vuetify = names.get("vuetify");
    // Only a null handle leaves the keyword out; a Python None is still passed as `handlers`.
    if (handlers) return vuetify(py::str(tpl), py::arg("data") = data, py::arg("handlers") = handlers);
    return vuetify(py::str(tpl), py::arg("data") = data);
}

}  // namespace qd::layout
