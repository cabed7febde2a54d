// `myparse`: cut a text down, step by step, to what lies between two markers.
//
//     myparse(page).x("<title>", "</title>").text()
//
// The searches and the slices work on the interpreter's strings directly, so a long text is
// never copied into another encoding.
#include <pybind11/pybind11.h>

#include <vector>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

constexpr const char *MODULE_NAME = "quendal.qd_api.backup";

// A marker as a string; TypeError for anything else.
PyObject *marker(py::handle value, const char *which) {
    if (!PyUnicode_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "myparse.x(): %s must be str, not %.100s", which, Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    return value.ptr();
}

// First index of `needle` in text[from:], or -1.
Py_ssize_t find(PyObject *text, PyObject *needle, Py_ssize_t from) {
    Py_ssize_t at = PyUnicode_Find(text, needle, from, PY_SSIZE_T_MAX, 1);
    if (at == -2) throw py::error_already_set();
    return at;
}

py::object init_body(py::handle, py::tuple v) {
    py::setattr(v[0], "source", v[1]);
    py::setattr(v[0], "extracted_text", v[1]);
    return py::none();
}

py::object x_body(py::handle, py::tuple v) {
    py::handle self = v[0];
    py::object current = self.attr("extracted_text");
    PyObject *text = current.ptr();
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "myparse.x(): extracted_text must be str, not %.100s", Py_TYPE(text)->tp_name);
        throw py::error_already_set();
    }
    PyObject *start = marker(v[1], "start");
    // An end of None or "" means: up to the end of the text.
    PyObject *end = nullptr;
    if (!v[2].is_none() && !(PyUnicode_Check(v[2].ptr()) && PyUnicode_GET_LENGTH(v[2].ptr()) == 0))
        end = marker(v[2], "end");

    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    Py_ssize_t start_length = PyUnicode_GET_LENGTH(start);
    Py_ssize_t s = start_length ? find(text, start, 0) : 0;
    py::object kept;
    if (s == -1) {
        kept = py::str("");
    } else {
        // The end marker is looked for from where the start marker begins; when it does not
        // occur, the part runs to the end of the text, as for no end marker.
        Py_ssize_t e = end ? find(text, end, s) : length;
        if (e == -1) e = length;
        Py_ssize_t from = s + start_length;
        if (e < from) e = from;
        PyObject *part = PyUnicode_Substring(text, from, e);
        if (!part) throw py::error_already_set();
        kept = py::reinterpret_steal<py::object>(part);
    }
    py::setattr(self, "extracted_text", kept);
    return py::reinterpret_borrow<py::object>(self);
}

py::object text_body(py::handle, py::tuple v) { return v[0].attr("extracted_text"); }

constexpr const char *CLASS_DOC = R"~(
    Cuts a text down, step by step, to what lies between two markers.

    myparse(text): `text` is the text to cut (a str); `source` keeps it and
    `extracted_text` holds what is left after each x().

    Returns the parser; x() returns it again, so steps chain, and text() gives the result.

    Example:
        from quendal.qd_api.backup import myparse
        title = myparse(page).x("<title>", "</title>").text()
    )~";

constexpr const char *X_DOC = R"~(
        Keeps what lies between the first `start` and the next `end` after it.

        Options:
          start      the marker before the part ("" : from the beginning); a str
          end=""     the marker after it; "" (or None, or a marker that does not
                     occur): up to the end of the text
        A `start` that does not occur leaves "". A marker that is not a str raises
        TypeError.

        Returns the parser, so calls chain.

        Example:
            myparse("a [b] c").x("[", "]").text()     # "b"
        )~";

constexpr const char *TEXT_DOC = R"~(
        Returns what is left of the text after the x() steps (the whole text before any).

        Example:
            myparse("k=v;").x("=", ";").text()         # "v"
        )~";

qd::FunctionSpec method(const char *name, std::vector<qd::Param> params, const char *doc = nullptr) {
    return qd::method_spec(MODULE_NAME, "myparse", name, std::move(params), doc);
}

}  // namespace

PYBIND11_MODULE(backup, m) {
    py::dict ns;
    ns["__doc__"] = CLASS_DOC;
    ns["__init__"] = qd::make_function(method("__init__", {qd::arg("text")}), init_body);
    ns["x"] = qd::make_function(method("x", {qd::arg("start"), qd::arg("end", py::str(""))}, X_DOC), x_body);
    ns["text"] = qd::make_function(method("text", {}, TEXT_DOC), text_body);
    m.attr("myparse") = qd::make_class("myparse", py::tuple(), ns, MODULE_NAME, "myparse");
}
