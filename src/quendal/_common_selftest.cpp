// Test-only module: exposes the shared C++ helpers to pytest.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

qd::ModuleNames names;

// def echo(a, b=10, *rest, key="k", **extra): returns what the C++ body received.
py::object echo_body(py::handle state, py::tuple args) {
    py::list out;
    out.append(state);
    for (auto a : args) out.append(a);
    return py::tuple(out);
}

// async def adder(first, second): awaits both, returns state + first + second; a KeyError from
// the second await is caught and gives "caught".
qd::AsyncStep adder_step(qd::AsyncFrame &f) {
    switch (f.stage) {
    case 0:
        return qd::await_(f.args[0]);
    case 1:
        f.locals()["first"] = f.result();
        return qd::await_(f.args[1]);
    default:
        if (f.failed() && PyErr_GivenExceptionMatches(f.error().ptr(), PyExc_KeyError))
            return qd::return_(py::str("caught"));
        py::object total = py::reinterpret_borrow<py::object>(f.state) + f.locals()["first"];
        return qd::return_(total + f.result());
    }
}

py::object adder_body(py::handle state, py::tuple args) { return qd::make_async(adder_step, state, args); }

qd::Param param_from(py::handle spec) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(spec);
    std::string name = py::str(t[0]);
    std::string kind = t.size() > 1 ? std::string(py::str(t[1])) : std::string();
    py::object dflt = t.size() > 2 ? py::reinterpret_borrow<py::object>(t[2]) : py::object();
    if (kind == "*") return qd::varargs(name);
    if (kind == "**") return qd::varkw(name);
    if (kind == "kw") return dflt ? qd::kwonly(name, dflt) : qd::kwonly(name);
    return dflt ? qd::arg(name, dflt) : qd::arg(name);
}

}  // namespace

PYBIND11_MODULE(_common_selftest, m) {
    names.bind(m);

    // params: tuples (name[, kind[, default]]), kind "" (plain), "*", "kw" or "**".
    m.def(
        "make_function",
        [](std::string name, py::list params, py::object impl, py::object state, py::object doc, bool is_async,
           std::string qualname, std::string module) {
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
        py::arg("doc") = py::none(), py::arg("is_async") = false, py::arg("qualname") = "",
        py::arg("module") = "");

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

    m.def("adder", [](py::object state) {
        qd::FunctionSpec spec{"adder", {qd::arg("first"), qd::arg("second")}, "", "", py::none(), true};
        return qd::make_function(spec, adder_body, state);
    });

    m.def("drive", [](py::object state, py::tuple awaitables) { return qd::make_async(adder_step, state, awaitables); });

    m.def("call_late", [](std::string name, py::args args) { return names.get(name.c_str())(*args); });
    m.def("import_module", [](std::string name) { return qd::import_module(name.c_str()); });
    m.def("from_import", [](std::string module, std::string name) { return qd::from_import(module.c_str(), name.c_str()); });

    m.def("make_class", [](std::string name, py::tuple bases, py::dict ns) {
        return qd::make_class(name.c_str(), bases, ns, "quendal._common_selftest");
    });

    m.def("read_option", [](py::dict kw, std::string name, py::object d) { return qd::read_option(kw, name.c_str(), d); });
    m.def("pop_option", [](py::dict kw, std::string name, py::object d) { return qd::pop_option(kw, name.c_str(), d); });

    py::object sample = qd::make_dict_type("quendal._common_selftest.SampleDict",
                                           py::handle(reinterpret_cast<PyObject *>(&PyDict_Type)), {});
    m.attr("SampleDict") = sample;
    m.attr("SubSampleDict") = qd::make_dict_type("quendal._common_selftest.SubSampleDict", sample, {});
    m.attr("SampleObject") = qd::make_object_type("quendal._common_selftest.SampleObject",
                                                  py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type)), {});
    // A dict type derived in C from any given dict type (as the table modules derive theirs).
    m.def("derive_dict_type", [](std::string name, py::object base) {
        return qd::make_dict_type(name.c_str(), base, {});
    });
    m.attr("hook") = py::none();
}
