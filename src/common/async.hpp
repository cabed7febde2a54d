// Async function bodies written in C++.
//
// An `async def` made by make_function (is_async) awaits whatever its body returns; for a body
// that must itself await things midway, make_async builds a small awaitable that runs a C++
// step function stage by stage. Each stage either awaits a sub-awaitable (delegated exactly like
// `yield from`: values, send() and throw() pass straight through, so asyncio futures work) or
// returns the final result. Everything a body keeps between stages lives in the frame's Python
// objects (state, args, locals), which the cycle collector traverses.
//
//     AsyncStep step(AsyncFrame &f) {
//         switch (f.stage) {
//         case 0: return qd::await_(f.args[0]);          // await the first argument
//         case 1: f.locals()["first"] = f.result();      // its result (or its exception)
//                 return qd::await_(f.args[1]);
//         default: return qd::return_(f.result());
//         }
//     }
//     py::object body(py::handle state, py::tuple args) { return qd::make_async(step, state, args); }
#pragma once

#include <pybind11/pybind11.h>

namespace qd {

namespace py = pybind11;

struct AsyncStep {
    bool done;  // true: `value` is the result; false: `value` is to be awaited
    py::object value;
};
inline AsyncStep await_(py::object awaitable) { return {false, std::move(awaitable)}; }
inline AsyncStep return_(py::object value) { return {true, std::move(value)}; }

// What a step sees. `stage` counts the awaits done so far (0 on the first call).
struct AsyncFrame {
    int stage;
    py::handle state;  // the object given to make_async
    py::tuple args;    // the arguments given to make_async
    // The result of the previous await; when that await raised, rethrows its exception (so an
    // uncaught failure ends the coroutine with it). None at stage 0.
    py::object result() const;
    // True when the previous await raised; `error()` is then its exception instance.
    bool failed() const;
    py::object error() const;
    // The previous await's exception when it is of the `Exception` family, a null object when
    // the await succeeded; any other failure (cancellation, exit) is rethrown, so it ends the body.
    py::object ordinary_error() const;
    // A dict for values kept across awaits (made on first use).
    py::dict locals() const;

    // internal
    PyObject *driver;
    py::object sent;
    py::object exc;
};

using StepFn = AsyncStep (*)(AsyncFrame &frame);

// The awaitable that runs `step` to completion when awaited (or driven with send/throw).
py::object make_async(StepFn step, py::handle state = py::none(), py::tuple args = py::tuple());

// The awaitable's iterator: what `await x` delegates to (x.__await__(), or x itself when it is a
// coroutine). Raises TypeError for objects that cannot be awaited.
py::object awaitable_iter(py::handle awaitable);

// Whether the system awaits what a handler or page call handed back: any awaitable except a
// plain asyncio future (not a task), which is a worker's (`thread`): its job reports its own
// failure, and awaiting it would hold the tab's next frame until the worker ends.
bool awaits_result(py::handle value);

}  // namespace qd
