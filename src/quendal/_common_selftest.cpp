// Test-only module: exposes the shared C++ helpers to pytest.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Shared by the whole module: bound to it at the start of initialisation and read by call_late.
qd::ModuleNames names;

// def echo(a, b=10, *rest, key="k", **extra): returns what the C++ body received.
py::object echo_body(py::handle state, py::tuple args) {
    // The state comes first, then the arguments in the order received: state "S" with (1, 10)
    // gives ("S", 1, 10).
    py::list out;
    out.append(state);
    for (auto a : args) out.append(a);
    return py::tuple(out);
}

// async def adder(first, second): awaits both, returns state + first + second; a KeyError from
// the second await is caught and gives "caught".
qd::AsyncStep adder_step(qd::AsyncFrame &f) {
    // The function returns at each await and is entered again with the next stage, so the switch
    // picks up where the last call left off.
    switch (f.stage) {
        case 0:
            return qd::await_(f.args[0]);
        case 1:
            // C++ locals are gone once the step returns, so the first result is kept in the frame
            // for the last stage.
            f.locals()["first"] = f.result();
            return qd::await_(f.args[1]);
        default:
            // The failure is examined before f.result() is used. Errors of other types fall
            // through to the lines below.
            if (f.failed() && PyErr_GivenExceptionMatches(f.error().ptr(), PyExc_KeyError))
                return qd::return_(py::str("caught"));
            // The additions run from left to right with Python's `+`: state 1 with results 2 and 3
            // gives 1 + 2 = 3, then 6. The order matters for strings and lists.
            py::object total = py::reinterpret_borrow<py::object>(f.state) + f.locals()["first"];
            return qd::return_(total + f.result());
    }
}

// `args` becomes the frame's args, from which adder_step takes its two awaitables by index.
py::object adder_body(py::handle state, py::tuple args) { return qd::make_async(adder_step, state, args); }

// Awaits every item of the tuple in `state` in turn and returns how many it awaited.
qd::AsyncStep count_step(qd::AsyncFrame &f) {
    // Stage 0 has no earlier await to take a result from. From stage 1 on, the result is taken and
    // its value dropped.
    if (f.stage > 0) f.result();
    py::tuple items = py::reinterpret_borrow<py::tuple>(f.state);
    // The stage doubles as the index of the next item. Two items are awaited at stages 0 and 1,
    // and stage 2 returns 2; an empty tuple returns 0 without awaiting.
    if (static_cast<size_t>(f.stage) < items.size()) return qd::await_(items[f.stage]);
    return qd::return_(py::int_(f.stage));
}

// Turns a (name[, kind[, default]]) tuple into a parameter. The borrow does not convert, so `spec`
// must already be a tuple.
qd::Param param_from(py::handle spec) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(spec);
    std::string name = py::str(t[0]);
    std::string kind = t.size() > 1 ? std::string(py::str(t[1])) : std::string();
    // A null object means "no default", which differs from a default of None: ("x", "", None) has
    // a default, ("x",) has none. The tests on `dflt` below check for null, not for Python truth.
    py::object dflt = t.size() > 2 ? py::reinterpret_borrow<py::object>(t[2]) : py::object();
    // The two collecting kinds ignore a default; a kind that matches none of the tests ends as a
    // plain parameter.
    if (kind == "*") return qd::varargs(name);
    if (kind == "**") return qd::varkw(name);
    if (kind == "kw") return dflt ? qd::kwonly(name, dflt) : qd::kwonly(name);
    return dflt ? qd::arg(name, dflt) : qd::arg(name);
}

// A C++ exception of the kind named: "value" (pybind11's value_error), "std" (a plain
// std::runtime_error) or "python" (the error `fn()` raises).
[[noreturn]] void throw_kind(const std::string &kind, py::handle fn) {
    if (kind == "value") throw py::value_error("from C++");
    if (kind == "std") throw std::runtime_error("plain C++ failure");
    // A Python exception raised by `fn` leaves this call as py::error_already_set. Any kind other
    // than the two above comes here.
    fn();
    // Reached when `fn` returns normally; throwing here keeps the [[noreturn]] promise.
    throw std::logic_error("the callable did not raise");
}

// A body that calls `fn` when `kind` is empty and throws the C++ exception `kind` otherwise.
py::object run_body(py::handle fn, const std::string &kind) {
    if (kind.empty()) return fn();
    // No return is needed after this call, because throw_kind never comes back.
    throw_kind(kind, fn);
}

// guarded_call(fn, kind=""): a C function whose body runs under guard_slot.
PyObject *guarded_call(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    // The interpreter calls this function directly, without pybind11's exception translation, so
    // the body runs inside guard_slot. The nullptr is what a C function returns to report an
    // error.
    return qd::guard_slot(
        [&]() -> PyObject * {
            // Without a second argument `kind` stays empty and the result of `fn` is passed on.
            std::string kind = nargs > 1 ? std::string(py::str(args[1])) : std::string();
            // release() hands the reference to the interpreter; otherwise the temporary's
            // destructor would drop it.
            return run_body(args[0], kind).release().ptr();
        },
        nullptr);
}

// The table must outlive the module's functions, which point into it, hence its static storage.
// The cast through void (*)() lets a three-argument METH_FASTCALL function sit in a PyCFunction
// field.
PyMethodDef slot_methods[] = {
    {"guarded_call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded_call)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// async def (awaitable): ("ok", result), or the exception an ordinary failure of the await gave.
qd::AsyncStep await_ordinary_step(qd::AsyncFrame &f) {
    if (f.stage == 0) return qd::await_(f.args[0]);
    // The error is asked for before the result. The condition tests for a non-null object, so an
    // exception whose Python truth is false still counts.
    if (py::object exc = f.ordinary_error()) return qd::return_(exc);
    return qd::return_(py::make_tuple("ok", f.result()));
}

}  // namespace

PYBIND11_MODULE(_common_selftest, m) {
    // Binding comes first, before any function that uses `names` is defined.
    names.bind(m);

    // params: tuples (name[, kind[, default]]), kind "" (plain), "*", "kw" or "**".
    m.def(
        "make_function",
        [](std::string name, py::list params, py::object impl, py::object state, py::object doc, bool is_async,
           std::string qualname, std::string module) {
            // The spec is filled from Python values and `impl` is a Python callable, whereas the
            // functions below pass C++ bodies such as echo_body.
            qd::FunctionSpec spec;
            spec.name = name;
            for (auto p : params) spec.params.push_back(param_from(p));
            spec.doc = doc;
            spec.is_async = is_async;
            spec.qualname = qualname;
            spec.module = module;
            return qd::make_function(spec, impl, state);
        },
        py::arg("name"), py::arg("params"), py::arg("impl"), py::arg("state") = py::none(), py::kw_only(),
        py::arg("doc") = py::none(), py::arg("is_async") = false, py::arg("qualname") = "", py::arg("module") = "");

    // The parameter list covers all five forms: plain, with default, *args, keyword-only and
    // **kwargs. The spec is filled by position, so the values must follow the order of its fields.
    m.def("echo", [](py::object state) {
        qd::FunctionSpec spec{"echo",
                              {qd::arg("a"), qd::arg("b", py::int_(10)), qd::varargs("rest"),
                               qd::kwonly("key", py::str("k")), qd::varkw("extra")},
                              "selftest.echo",
                              "quendal._common_selftest",
                              py::str("Echo the arguments."),
                              false};
        return qd::make_function(spec, echo_body, state);
    });

    // The final `true` marks the function as async, which fits adder_body: it returns the object
    // from make_async rather than a finished value.
    m.def("adder", [](py::object state) {
        qd::FunctionSpec spec{"adder", {qd::arg("first"), qd::arg("second")}, "", "", py::none(), true};
        return qd::make_function(spec, adder_body, state);
    });

    // Runs adder_step without a function around it, so nothing checks the number of arguments
    // here: the tuple must hold at least two awaitables.
    m.def("drive",
          [](py::object state, py::tuple awaitables) { return qd::make_async(adder_step, state, awaitables); });
    // The tuple goes in as the state, where count_step looks for it, and not as args.
    m.def("drive_all", [](py::tuple awaitables) { return qd::make_async(count_step, awaitables); });

    m.def("call_late", [](std::string name, py::args args) { return names.get(name.c_str())(*args); });
    m.def("call_builtin", [](std::string name, py::args args) { return qd::builtin(name.c_str())(*args); });
    m.def("import_module", [](std::string name) { return qd::import_module(name.c_str()); });
    m.def("from_import",
          [](std::string module, std::string name) { return qd::from_import(module.c_str(), name.c_str()); });

    // The namespace passed in gains a __module__ entry unless it has one. No qualname is given, so
    // `type` derives it from the name or the namespace.
    m.def("make_class", [](std::string name, py::tuple bases, py::dict ns) {
        return qd::make_class(name.c_str(), bases, ns, "quendal._common_selftest");
    });

    m.def("read_option",
          [](py::dict kw, std::string name, py::object d) { return qd::read_option(kw, name.c_str(), d); });
    m.def("pop_option",
          [](py::dict kw, std::string name, py::object d) { return qd::pop_option(kw, name.c_str(), d); });

    // Plain dict has neither a __dict__ nor weak references, so this type gets both fields added.
    py::object sample = qd::make_dict_type("quendal._common_selftest.SampleDict",
                                           py::handle(reinterpret_cast<PyObject *>(&PyDict_Type)), {});
    m.attr("SampleDict") = sample;
    // Its base already has both fields, so this type goes through the branch that adds none and
    // keeps the base's size.
    m.attr("SubSampleDict") = qd::make_dict_type("quendal._common_selftest.SubSampleDict", sample, {});
    m.attr("SampleObject") = qd::make_object_type("quendal._common_selftest.SampleObject",
                                                  py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type)), {});
    // A dict type derived in C from any given dict type (as the table modules derive theirs).
    m.def("derive_dict_type",
          [](std::string name, py::object base) { return qd::make_dict_type(name.c_str(), base, {}); });
    m.attr("hook") = py::none();

    // Errors.
    m.def(
        "catch_ordinary",
        [](py::object fn, std::string kind) -> py::object {
            try {
                run_body(fn, kind);
            } catch (...) {
                // Called inside the handler because it takes no argument and has just the
                // exception in flight to work from.
                return qd::ordinary_exception();
            }
            return py::none();
        },
        py::arg("fn"), py::arg("kind") = "");
    // Calls fn through the C API; its failure is fetched ("fetch") or dropped ("drop").
    m.def("call_c", [](py::object fn, std::string mode) -> py::object {
        // A null result leaves a Python error pending. It must be fetched or cleared before a
        // normal value is returned, or the interpreter raises SystemError.
        PyObject *r = PyObject_CallNoArgs(fn.ptr());
        if (r) return py::reinterpret_steal<py::object>(r);
        // Any mode other than "fetch" drops the error.
        if (mode == "fetch") return qd::fetch_ordinary_exception();
        qd::clear_ordinary_error();
        return py::str("dropped");
    });
    // These functions take the plain C-API route instead of m.def, so that guarded_call is entered
    // without pybind11's wrapper.
    if (PyModule_AddFunctions(m.ptr(), slot_methods) < 0) throw py::error_already_set();
    // The awaitable is wrapped in a one-item tuple because the step reads f.args[0].
    m.def("await_ordinary", [](py::object awaitable) {
        return qd::make_async(await_ordinary_step, py::none(), py::make_tuple(awaitable));
    });

    // Values.
    m.def("truthy", [](py::object v) { return qd::truthy(v); });
    m.def("equals", [](py::object a, py::object b) { return qd::equals(a, b); });
    // c_str() selects the overload for C text, with its in-place comparison for a plain str; the
    // text ends at the first NUL.
    m.def("equals_text", [](py::object a, std::string text) { return qd::equals(a, text.c_str()); });
    m.def("less", [](py::object a, py::object b) { return qd::compare(a, Py_LT, b); });
    m.def("contains", [](py::object c, py::object item) { return qd::contains(c, item); });
    m.def("formatted", [](py::object v) { return qd::formatted(v); });

    // Specs.
    m.def(
        "spec_function",
        [](std::string module, std::string name, py::list params, std::string qualname, py::object doc, bool is_async) {
            std::vector<qd::Param> ps;
            for (auto p : params) ps.push_back(param_from(p));
            // `text` owns the characters that the spec call receives as a pointer, so it has to
            // live past that call. None becomes nullptr, while an empty docstring stays an empty
            // string.
            std::string text = doc.is_none() ? std::string() : std::string(py::str(doc));
            qd::FunctionSpec spec = qd::function_spec(module, name, std::move(ps), qualname,
                                                      doc.is_none() ? nullptr : text.c_str(), is_async);
            // The fixed state "S" comes back as the first item of echo_body's result, followed by
            // the bound arguments.
            return qd::make_function(spec, echo_body, py::str("S"));
        },
        py::arg("module"), py::arg("name"), py::arg("params"), py::arg("qualname") = "", py::arg("doc") = py::none(),
        py::arg("is_async") = false);
    m.def(
        "spec_method",
        [](std::string module, std::string cls, std::string name, py::list params, py::object doc) {
            std::vector<qd::Param> ps;
            for (auto p : params) ps.push_back(param_from(p));
            std::string text = doc.is_none() ? std::string() : std::string(py::str(doc));
            // Takes the class name separately, where function_spec above takes a ready qualname.
            qd::FunctionSpec spec =
                qd::method_spec(module, cls, name, std::move(ps), doc.is_none() ? nullptr : text.c_str());
            return qd::make_function(spec, echo_body, py::str("S"));
        },
        py::arg("module"), py::arg("cls"), py::arg("name"), py::arg("params"), py::arg("doc") = py::none());

    // with-blocks: the body calls fn, or throws the C++ exception `kind`.
    m.def(
        "with_block",
        [](py::object cm, py::object fn, std::string kind) {
            // Capturing by reference works because with_block runs the body before it returns. The
            // lambda gives a py::object, so the body's result is passed on.
            return qd::with_block(cm, [&] { return run_body(fn, kind); });
        },
        py::arg("cm"), py::arg("fn"), py::arg("kind") = "");
    // The braces discard the result of `fn` and make the lambda return void, which selects
    // with_block's other branch and gives None.
    m.def("with_block_void", [](py::object cm, py::object fn) { return qd::with_block(cm, [&] { fn(); }); });
}
