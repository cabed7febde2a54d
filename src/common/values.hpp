// Truth tests, comparisons, membership and plain text through the interpreter, with its errors
// propagated (a __bool__ or __eq__ that raises, NumPy's ambiguous truth value).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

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

// a == "text". A plain str is compared in place with ASCII text, no str made for it.
inline bool equals(py::handle a, const char *text) {
    if (PyUnicode_CheckExact(a.ptr())) {
        bool ascii = true;
        for (const char *c = text; *c; ++c)
            if (static_cast<unsigned char>(*c) > 127) {
                ascii = false;
                break;
            }
        if (ascii) return PyUnicode_CompareWithASCIIString(a.ptr(), text) == 0;
    }
    return compare(a, Py_EQ, py::str(text));
}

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

// `first, second = value`, with the interpreter's errors (TypeError for what cannot be iterated,
// ValueError for another number of items).
inline std::pair<py::object, py::object> unpack_pair(py::handle value) {
    py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(value.ptr()));
    if (!it) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %s object", Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    py::object parts[2];
    for (int i = 0; i < 2; ++i) {
        PyObject *item = PyIter_Next(it.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw py::error_already_set();
        }
        parts[i] = py::reinterpret_steal<py::object>(item);
    }
    PyObject *extra = PyIter_Next(it.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return {parts[0], parts[1]};
}

}  // namespace qd
