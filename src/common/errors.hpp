// Python errors seen from C++: which failures a module handles itself, and how a failure in
// flight becomes an exception object or the pending Python error.
//
// Code that reports or drops failures handles only the `Exception` family; interrupts, exits and
// task cancellation (BaseException, not Exception) always pass through. C++ exceptions count as
// their Python equivalents: pybind11's builtin exceptions as their Python types, any other
// std::exception as RuntimeError carrying what().
#pragma once

#include <pybind11/pybind11.h>

namespace qd {

namespace py = pybind11;

// Inside a catch block: the failure being handled becomes the pending Python error (a Python
// error is restored as it was). Anything that is not a std::exception is rethrown.
void set_python_error();

// The pending Python error taken as one normalised exception instance whose __traceback__ is
// the error's traceback, as an `except` clause sees it; the error indicator is cleared.
py::object fetch_exception();

// The same for an `Exception`-family error; any other pending error is thrown on.
py::object fetch_ordinary_exception();

// Inside a catch block: the exception object of an `Exception`-family failure being handled,
// carrying its traceback; anything else is rethrown.
//
//     try { ... } catch (...) { py::object exc = qd::ordinary_exception(); report(exc); }
py::object ordinary_exception();

// Drops the pending Python error when it is of the `Exception` family; any other is thrown on.
void clear_ordinary_error();

// The body of a C slot function (tp_init, a METH_* method, ...): runs `body` and returns its
// result; on any failure the error is set as the pending Python error and `on_error` (nullptr,
// -1) is returned, so no C++ exception crosses the C boundary.
template <class Body>
auto guard_slot(Body &&body, decltype(body()) on_error) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        set_python_error();
    }
    return on_error;
}

}  // namespace qd
