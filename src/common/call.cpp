/*
 * Calls Python callbacks in a form that suits their signature, which is read through the inspect
 * module. call_with_event_or_none counts the positional parameters first and leaves unclear cases
 * to call_preferred, which tests each argument tuple with bind before the one real call.
 * Interpreter errors leave as C++ exceptions.
 */
#include "common/call.hpp"

#include "common/async.hpp"
#include "common/values.hpp"

namespace qd {

namespace {

py::object inspect() { return py::module_::import("inspect"); }

AsyncStep nothing(AsyncFrame &) { return return_(py::none()); }

}  // namespace

py::object call(py::handle func, const py::tuple &args) {
    PyObject *r = PyObject_Call(func.ptr(), args.ptr(), nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object call(py::handle func, const py::tuple &args, const py::dict &kwargs) {
    PyObject *r = PyObject_Call(func.ptr(), args.ptr(), kwargs.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

long parameters_to_pass(py::handle func, py::handle inspect_module) {
    auto count = static_cast<long>(py::len(inspect_module.attr("getfullargspec")(func).attr("args")));
    // getfullargspec lists self even for a bound method: on_click(self, e) gives 2, and 1 is left
    // to pass. A bound method taking only *args lists none, so the count stays at 0.
    if (count > 0 && truthy(inspect_module.attr("ismethod")(func))) --count;
    return count;
}

long positional_parameter_count(py::handle func) {
    try {
        return parameters_to_pass(func, inspect());
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_Exception)) throw;
        return -1;
    }
}

py::object call_preferred(py::handle func, const py::tuple &first, const py::tuple &second) {
    py::object signature;
    try {
        signature = inspect().attr("signature")(func);
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_ValueError) && !err.matches(PyExc_TypeError)) throw;
    }
    if (!signature) {
        try {
            return call(func, first);
        } catch (py::error_already_set &err) {
            if (!err.matches(PyExc_TypeError)) throw;
        }
        return call(func, second);
    }
    for (const py::tuple *candidate : {&first, &second}) {
        bool fits = true;
        try {
            // bind only matches arguments to parameters and does not run func, so a TypeError here
            // means a misfit, never a failure in the callback's body.
            call(signature.attr("bind"), *candidate);
        } catch (py::error_already_set &err) {
            if (!err.matches(PyExc_TypeError)) throw;
            fits = false;
        }
        if (fits) return call(func, *candidate);
    }
    return call(func, second);  // neither fits: let the call report why
}

py::object call_with_event_or_none(py::handle func, py::handle event) {
    long count = positional_parameter_count(func);
    if (count == 0) return call(func, py::tuple());
    if (count == 1) return call(func, py::make_tuple(event));
    // Reached for -1 or for two and more. f(a, b=1) cannot take zero arguments, so it gets the
    // event; f(a=1, b=2) can, so it is called without it.
    return call_preferred(func, py::tuple(), py::make_tuple(event));
}

bool is_coroutine_function(py::handle func) { return truthy(inspect().attr("iscoroutinefunction")(func)); }

bool is_awaitable(py::handle value) { return truthy(inspect().attr("isawaitable")(value)); }

// The single step returns at stage 0, so the first send ends with StopIteration(None) and never
// suspends.
py::object done_awaitable() { return make_async(nothing); }

}  // namespace qd
