// Truth tests, comparisons, membership and plain text through the interpreter, with its errors
// propagated (a __bool__ or __eq__ that raises, NumPy's ambiguous truth value).
#pragma once

#include <pybind11/pybind11.h>

namespace qd {

namespace py = pybind11;

// bool(value).
inline bool truthy(py::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The truth of `a <op> b` for op Py_EQ, Py_NE, Py_LT, ...
inline bool compare(py::handle a, int op, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// a == b; identical objects are equal, as for `in`.
inline bool equals(py::handle a, py::handle b) { return compare(a, Py_EQ, b); }

// a == "text".
inline bool equals(py::handle a, const char *text) { return compare(a, Py_EQ, py::str(text)); }

// item in container.
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// format(value), the text an f-string gives for "{value}".
inline py::str formatted(py::handle value) {
    PyObject *text = PyObject_Format(value.ptr(), nullptr);
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// html.escape(format(value), quote=True): the text for an HTML text or attribute context, with
// &, <, >, " and ' written as character references.
inline py::str html_escaped(py::handle value) {
    return py::module_::import("html").attr("escape")(formatted(value), true);
}

}  // namespace qd
