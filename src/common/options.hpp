// Reading keyword options with defaults, the way component functions take them.
#pragma once

#include <pybind11/pybind11.h>

#include "common/values.hpp"  // truthy, for the option values

namespace qd {

namespace py = pybind11;

// kwargs.get(name, default): the option's value, or `default_value` when it is absent.
inline py::object read_option(py::handle kwargs, const char *name, py::object default_value = py::none()) {
    if (!kwargs || kwargs.is_none()) return default_value;
    PyObject *v = PyDict_GetItemString(kwargs.ptr(), name);
    return v ? py::reinterpret_borrow<py::object>(v) : default_value;
}

// kwargs.pop(name, default): like read_option, and the option leaves the dict.
inline py::object pop_option(py::handle kwargs, const char *name, py::object default_value = py::none()) {
    if (!kwargs || kwargs.is_none()) return default_value;
    py::str key(name);
    PyObject *v = PyDict_GetItemWithError(kwargs.ptr(), key.ptr());
    if (!v) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return default_value;
    }
    py::object value = py::reinterpret_borrow<py::object>(v);
    if (PyDict_DelItem(kwargs.ptr(), key.ptr()) < 0) throw py::error_already_set();
    return value;
}

}  // namespace qd
