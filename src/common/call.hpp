// Calling application callbacks: the call form chosen from the callback's signature, and
// awaitables recognised the way the interpreter does.
//
// A callback that may take one value or none is called once, in the form its signature accepts,
// so a type error raised inside its body reaches the caller instead of causing a second call.
// Only a callable whose signature cannot be read is tried in the first form and, on a type
// error, in the second.
#pragma once

#include <pybind11/pybind11.h>

namespace qd {

namespace py = pybind11;

// func(*args), with the interpreter's errors.
py::object call(py::handle func, const py::tuple &args);

// func(*args, **kwargs), with the interpreter's errors.
py::object call(py::handle func, const py::tuple &args, const py::dict &kwargs);

// The positional parameters a caller passes to `func`: the `args` of inspect.getfullargspec
// (*args and keyword-only parameters not counted), less a bound method's `self`, which the
// method already holds. Raises what getfullargspec raises for a callable it cannot read.
// `inspect` is the module to ask (a module's own late-bound name for it, or the interpreter's).
long parameters_to_pass(py::handle func, py::handle inspect);

// parameters_to_pass, or -1 when the signature cannot be read.
long positional_parameter_count(py::handle func);

// Calls `func` with the first of the two argument tuples that its signature accepts
// (inspect.signature(func).bind). When neither fits, the second is used, so the call reports why.
// When the signature cannot be read, `first` is tried and, on a TypeError, `second`.
py::object call_preferred(py::handle func, const py::tuple &first, const py::tuple &second);

// The call form of a callback that takes the event or nothing: no parameter, no argument; one,
// the event; any other count (several, or unknown) as call_preferred with no argument first.
py::object call_with_event_or_none(py::handle func, py::handle event);

// inspect.iscoroutinefunction(func): the callback is an `async def`.
bool is_coroutine_function(py::handle func);

// inspect.isawaitable(value).
bool is_awaitable(py::handle value);

// An awaitable that finishes at once with None (the body of an `async def` with nothing to wait for).
py::object done_awaitable();

}  // namespace qd
