// `with cm: ...` run from C++.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>

#include "common/errors.hpp"
#include "common/values.hpp"

namespace qd {

namespace py = pybind11;

// The bound special method `name` of `obj`, looked up on its type as the interpreter does
// (instance attributes do not count); AttributeError carrying the name when the type lacks it,
// as the with statement reports it.
py::object special_method(py::handle obj, const char *name);

// `with cm: return body()`, as the with statement runs it: __exit__ and __enter__ come from
// cm's type; every failure of the body, C++ exceptions included, reaches __exit__ with its
// type, value and traceback, and a true result of __exit__ suppresses it. Gives the body's
// result: None for a body returning void, or when a failure was suppressed.
template <class Body>
py::object with_block(py::handle cm, Body &&body) {
    py::object exit = special_method(cm, "__exit__");
    special_method(cm, "__enter__")();
    py::object result = py::none();
    try {
        if constexpr (std::is_void_v<decltype(body())>)
            body();
        else
            result = py::object(body());
    } catch (...) {
        set_python_error();
        py::error_already_set failure;
        py::object tb = failure.trace() ? failure.trace() : py::none();
        if (truthy(exit(failure.type(), failure.value(), tb))) return py::none();
        throw failure;
    }
    exit(py::none(), py::none(), py::none());
    return result;
}

}  // namespace qd
