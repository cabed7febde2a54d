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

qd::FunctionSpec method(const char *name, std::vector<qd::Param> params) {
    return qd::method_spec(MODULE_NAME, "myparse", name, std::move(params));
}

}  // namespace

PYBIND11_MODULE(backup, m) {
    py::dict ns;
    ns["__init__"] = qd::make_function(method("__init__", {qd::arg("text")}), init_body);
    ns["x"] = qd::make_function(method("x", {qd::arg("start"), qd::arg("end", py::str(""))}), x_body);
    ns["text"] = qd::make_function(method("text", {}), text_body);
    m.attr("myparse") = qd::make_class("myparse", py::tuple(), ns, MODULE_NAME, "myparse");
}
