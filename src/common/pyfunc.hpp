// Genuine Python functions whose bodies run in C++.
//
// The event dispatcher and `inspect` read handlers' signatures, and `inspect.iscoroutinefunction`
// only recognises real `async def` functions, so every handler, decorator result and per-call
// method the modules hand to Python is a `def` compiled by the interpreter. Its body is one line
// that forwards to a C++ callable together with a state object; the state reaches the function
// through its closure, so the cycle collector sees everything the handler keeps alive.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace qd {

namespace py = pybind11;

// One parameter of a generated function.
struct Param {
    enum Kind { Positional, VarArgs, KeywordOnly, VarKeywords };
    std::string name;
    Kind kind = Positional;
    py::object default_value;  // null handle: no default
};

// Parameter builders: arg("a"), arg("size", py::int_(16)), varargs("args"), kwonly("key", d),
// varkw("kwargs"). Defaults are objects, never source text.
inline Param arg(std::string name) { return {std::move(name), Param::Positional, py::object()}; }
inline Param arg(std::string name, py::object default_value) {
    return {std::move(name), Param::Positional, std::move(default_value)};
}
inline Param varargs(std::string name = "args") { return {std::move(name), Param::VarArgs, py::object()}; }
inline Param kwonly(std::string name) { return {std::move(name), Param::KeywordOnly, py::object()}; }
inline Param kwonly(std::string name, py::object default_value) {
    return {std::move(name), Param::KeywordOnly, std::move(default_value)};
}
inline Param varkw(std::string name = "kwargs") { return {std::move(name), Param::VarKeywords, py::object()}; }

// Everything about a generated function except its body.
struct FunctionSpec {
    std::string name;           // __name__ (and the def's own name when it is an identifier)
    std::vector<Param> params;  // in declaration order
    std::string qualname;       // empty: same as name
    std::string module;         // __module__; empty: "quendal"
    py::object doc;             // __doc__; null: None
    bool is_async = false;      // `async def`: the body's result is awaited
};

// A spec in one expression: `module` is the defining module's dotted name, an empty `qualname`
// stands for the name itself and a null `doc` for None.
FunctionSpec function_spec(std::string module, std::string name, std::vector<Param> params, std::string qualname = "",
                           const char *doc = nullptr, bool is_async = false);

// The FunctionSpec of the method `name` of the class whose qualified name is `cls`: `self` comes first,
// the qualified name is "<cls>.<name>".
FunctionSpec method_spec(std::string module, const std::string &cls, std::string name, std::vector<Param> params,
                         const char *doc = nullptr);

// The body of a generated function. It receives the state object and one argument per
// declared parameter, in declaration order: plain and keyword-only parameters as their values,
// `*args` as a tuple and `**kwargs` as a (fresh) dict. For an async spec it returns an awaitable
// (see async.hpp); its result is what the coroutine returns.
// Keep it free of captured Python objects: whatever it needs belongs in `state`.
using Body = py::object (*)(py::handle state, py::tuple args);

// make_function(spec, body, state): the genuine function. `impl` may also be any Python callable,
// called as impl(state, *values) with the values described above.
py::object make_function(const FunctionSpec &spec, Body body, py::object state = py::none());
py::object make_function(const FunctionSpec &spec, py::object impl, py::object state = py::none());

// A method attached to one instance (types.MethodType): `fn` receives `obj` as its first argument.
py::object bind_method(py::handle fn, py::handle obj);

// What `inspect.signature` (and so help() and editors) shows for `fn`: the parameter list
// `text`, written as after a def's name, e.g. "(label='', *, value=0, **kwargs)". The text is
// compiled once into a throwaway def, and its signature is stored as `fn.__signature__`; the
// calls `fn` accepts do not change, so show only a list every call of which `fn` really takes.
// Returns `fn`.
py::object show_signature(py::object fn, const char *text);

// functools.update_wrapper(wrapper, wrapped): name, doc, module, __dict__ and __wrapped__, so
// inspect.signature(wrapper) reports the wrapped function's parameters. Returns `wrapper`.
py::object wraps(py::handle wrapper, py::handle wrapped);

}  // namespace qd
