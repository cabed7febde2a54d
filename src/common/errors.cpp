/*
 * Moves failures between C++ exceptions and Python's pending error. The functions for ordinary
 * errors test the pending error's type first and throw anything outside the Exception family.
 */
#include "common/errors.hpp"

#include <exception>

namespace qd {

void set_python_error() {
    try {
        // Needs an exception in flight. The pybind11 types derive from std::exception, so their
        // handlers must come first to keep the Python type.
        throw;
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (py::builtin_exception &e) {
        e.set_error();
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

py::object fetch_exception() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return py::reinterpret_steal<py::object>(value);
}

py::object fetch_ordinary_exception() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    return fetch_exception();
}

py::object ordinary_exception() {
    set_python_error();
    return fetch_ordinary_exception();
}

void clear_ordinary_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
}

}  // namespace qd
