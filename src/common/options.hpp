// Reading keyword options with defaults, the way component functions take them.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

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

// The `data` option when it is given (that dict itself, so the caller's dict receives the
// component's keys), else a new dict.
inline py::object data_option(py::handle kwargs) { return read_option(kwargs, "data", py::dict()); }

// A copy of the keyword options without the given names, in the order given (what a component
// hands on to vuetify).
inline py::dict options_except(py::handle kwargs, std::initializer_list<const char *> names) {
    py::dict copy;
    if (!kwargs || kwargs.is_none()) return copy;
    if (PyDict_Update(copy.ptr(), kwargs.ptr()) < 0) throw py::error_already_set();
    for (const char *name : names)
        if (PyDict_GetItemString(copy.ptr(), name) && PyDict_DelItemString(copy.ptr(), name) < 0)
            throw py::error_already_set();
    return copy;
}

}  // namespace qd
