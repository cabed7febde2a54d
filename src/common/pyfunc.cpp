/*
 * Builds real Python functions at run time by writing the source of a small factory, compiling it
 * and calling it with a callable, a state object and the defaults. make_function drives this:
 * get_factory supplies the factory for the spec's signature, body_callable wraps a C++ body, and
 * the name, module and doc are set on the finished function. On a call the interpreter binds the
 * arguments, and the one generated line passes state and values to run_body, which calls the C++
 * body. The caches for factories and bodies are process-wide and touch Python objects, so the code
 * has to run with the GIL held.
 */
#include "common/pyfunc.hpp"

#include <pybind11/eval.h>

#include <unordered_map>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace qd {

namespace {

// Compiled factories, keyed by their source text. Never freed: they live as long as the process.
PyObject *factory_cache() {
    static PyObject *cache = PyDict_New();
    return cache;
}

bool is_keyword(const std::string &name) {
    // The reference is released into a static on purpose: no destructor then touches a Python
    // object after the interpreter has shut down.
    static PyObject *iskeyword = py::object(py::module_::import("keyword").attr("iskeyword")).release().ptr();
    py::object r = py::reinterpret_borrow<py::object>(iskeyword)(name);
    return r.cast<bool>();
}

bool is_identifier(const std::string &name) {
    py::str s(name);
    // PyUnicode_IsIdentifier accepts reserved words such as "class", which would not compile as a
    // name, hence the second test.
    return PyUnicode_IsIdentifier(s.ptr()) == 1 && !is_keyword(name);
}

// Names are pasted into source text, so only identifiers may pass. The prefix "__qd_" is reserved:
// a parameter called `__qd_impl` would hide the closure variable that the generated line calls.
void check_param(const Param &p) {
    if (!is_identifier(p.name) || p.name.rfind("__qd_", 0) == 0)
        throw py::value_error("invalid parameter name: '" + p.name + "'");
}

// The factory's source: it takes the callable, the state and the defaults and returns the
// function, so the closure cells hold the callable and the state.
std::string factory_source(const FunctionSpec &spec, const std::string &def_name) {
    // Example: a, size=16, *args, key=d, **kwargs gives the factory parameters `__qd_impl,
    // __qd_state, __qd_d0, __qd_d1`, the signature `a, size=__qd_d0, *args, key=__qd_d1, **kwargs`
    // and the call `__qd_impl(__qd_state, a, size, args, key, kwargs)`.
    std::string sig, call, factory_params = "__qd_impl, __qd_state";
    int ndefault = 0;
    bool star_seen = false;
    for (const Param &p : spec.params) {
        if (!sig.empty()) sig += ", ";
        switch (p.kind) {
            case Param::Positional:
            case Param::KeywordOnly:
                // A bare `*` is written before the first keyword-only parameter unless `*args` has
                // already ended the positional ones; a second star would be a syntax error.
                if (p.kind == Param::KeywordOnly && !star_seen) {
                    sig += "*, ";
                    star_seen = true;
                }
                sig += p.name;
                if (p.default_value) {
                    // Numbered by defaults, not by parameters, in declaration order. make_function
                    // appends the default values in that same order, so the two loops must stay in
                    // step.
                    std::string d = "__qd_d" + std::to_string(ndefault++);
                    sig += "=" + d;
                    factory_params += ", " + d;
                }
                break;
            case Param::VarArgs:
                sig += "*" + p.name;
                star_seen = true;
                break;
            case Param::VarKeywords:
                sig += "**" + p.name;
                break;
        }
        // The bare name, without stars, passes `*args` as one tuple and `**kwargs` as one dict, so
        // the body gets exactly one value per parameter.
        call += ", " + p.name;
    }
    std::string src = "def __qd_factory(" + factory_params + "):\n";
    src += std::string("    ") + (spec.is_async ? "async " : "") + "def " + def_name + "(" + sig + "):\n";
    src += std::string("        return ") + (spec.is_async ? "await " : "") + "__qd_impl(__qd_state" + call + ")\n";
    src += "    return " + def_name + "\n";
    return src;
}

py::object get_factory(const FunctionSpec &spec, const std::string &def_name) {
    // Default values are not part of the text, only their positions, so specs that differ just in
    // those values share one factory.
    std::string src = factory_source(spec, def_name);
    py::str key(src);
    PyObject *hit = PyDict_GetItemWithError(factory_cache(), key.ptr());
    if (hit) return py::reinterpret_borrow<py::object>(hit);
    // A null result means either a miss or a failed lookup; only the error indicator tells them
    // apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    for (const Param &p : spec.params) check_param(p);
    py::dict globals;
    globals["__builtins__"] = py::module_::import("builtins");
    globals["__name__"] = "quendal";
    py::object code = py::reinterpret_steal<py::object>(Py_CompileString(src.c_str(), "<quendal>", Py_file_input));
    if (!code) throw py::error_already_set();
    py::object done = py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
    if (!done) throw py::error_already_set();
    py::object factory = globals["__qd_factory"];
    if (PyDict_SetItem(factory_cache(), key.ptr(), factory.ptr()) < 0) throw py::error_already_set();
    return factory;
}

// The callable behind every generated function: called as impl(state, *values), it runs the
// body. A plain vectorcall C function: the generated functions are what every event and every
// method call of the modules goes through, so this step costs only the tuple of values. A C++
// exception becomes a Python one as pybind11 itself would translate it.
PyObject *run_body(PyObject *capsule, PyObject *const *args, Py_ssize_t nargs) {
    // The null name must equal the one given to PyCapsule_New in body_callable, or the lookup
    // fails with an error set.
    auto body = reinterpret_cast<Body>(PyCapsule_GetPointer(capsule, nullptr));
    if (!body) return nullptr;
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "a generated function's body needs its state");
        return nullptr;
    }
    try {
        PyObject *values = PyTuple_New(nargs - 1);
        if (!values) return nullptr;
        for (Py_ssize_t i = 1; i < nargs; ++i) {
            // `args` holds borrowed references while PyTuple_SET_ITEM takes ownership of one, so
            // each value needs its own count first.
            Py_INCREF(args[i]);
            PyTuple_SET_ITEM(values, i - 1, args[i]);
        }
        py::object result = body(py::handle(args[0]), py::reinterpret_steal<py::tuple>(values));
        return result.release().ptr();
    } catch (py::error_already_set &e) {
        // Puts the exception back as the interpreter's current error, which the null result then
        // signals to the caller.
        e.restore();
        return nullptr;
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind &) {
        // glibc unwinds a cancelled or exiting thread with this exception. It has to travel on,
        // since ending it in the catch-all below would abort the process.
        throw;
#endif
    } catch (...) {
        // Translators registered for this module alone come before the shared ones; the first that
        // accepts the exception has set the Python error.
        if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators))
            return nullptr;
        if (py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
            return nullptr;
        PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
        return nullptr;
    }
}

// METH_FASTCALL makes the interpreter pass an argument array and a count, which the plain
// PyCFunction type does not describe, hence the casts. Function objects keep a pointer to this
// struct, so it must have static lifetime.
PyMethodDef run_body_def = {"body", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_body)),
                            METH_FASTCALL, nullptr};

// One callable per C++ body, made on first use and kept for the process.
py::object body_callable(Body body) {
    static std::unordered_map<Body, PyObject *> made;
    auto it = made.find(body);
    // The map owns one reference for good; borrowing adds a separate one for the caller.
    if (it != made.end()) return py::reinterpret_borrow<py::object>(it->second);
    py::object capsule = py::reinterpret_steal<py::object>(PyCapsule_New(reinterpret_cast<void *>(body), nullptr, nullptr));
    if (!capsule) throw py::error_already_set();
    // The capsule becomes the function's `self`, which run_body receives as its first argument.
    // The function holds its own reference, so the local one may go.
    PyObject *fn = PyCFunction_NewEx(&run_body_def, capsule.ptr(), nullptr);
    if (!fn) throw py::error_already_set();
    made.emplace(body, fn);
    return py::reinterpret_borrow<py::object>(fn);
}

}  // namespace

FunctionSpec function_spec(std::string module, std::string name, std::vector<Param> params, std::string qualname,
                           const char *doc, bool is_async) {
    FunctionSpec spec;
    spec.name = std::move(name);
    spec.params = std::move(params);
    spec.qualname = std::move(qualname);
    spec.module = std::move(module);
    spec.doc = doc ? py::object(py::str(doc)) : py::object();
    spec.is_async = is_async;
    return spec;
}

FunctionSpec method_spec(std::string module, const std::string &cls, std::string name, std::vector<Param> params,
                         const char *doc) {
    params.insert(params.begin(), arg("self"));
    // Built before the call below, because `name` is moved from there.
    std::string qualname = cls + "." + name;
    return function_spec(std::move(module), std::move(name), std::move(params), std::move(qualname), doc);
}

py::object make_function(const FunctionSpec &spec, py::object impl, py::object state) {
    // A name that cannot follow `def`, such as "<lambda>", is compiled as `_qd_function` and put
    // on the function afterwards as `__name__`.
    std::string def_name = is_identifier(spec.name) ? spec.name : std::string("_qd_function");
    py::object factory = get_factory(spec, def_name);
    py::list call_args;
    call_args.append(impl);
    call_args.append(state);
    for (const Param &p : spec.params)
        if (p.default_value) call_args.append(p.default_value);
    py::object fn = factory(*call_args);
    if (def_name != spec.name) fn.attr("__name__") = spec.name;
    fn.attr("__qualname__") = spec.qualname.empty() ? spec.name : spec.qualname;
    fn.attr("__module__") = spec.module.empty() ? std::string("quendal") : spec.module;
    fn.attr("__doc__") = spec.doc ? spec.doc : py::none();
    return fn;
}

py::object make_function(const FunctionSpec &spec, Body body, py::object state) {
    return make_function(spec, body_callable(body), std::move(state));
}

py::object bind_method(py::handle fn, py::handle obj) {
    PyObject *m = PyMethod_New(fn.ptr(), obj.ptr());
    if (!m) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(m);
}

// With `text` "(a, *, b=0)" the source is `def _shown(a, *, b=0):` and a `pass`. Defaults in
// `text` are evaluated right here with nothing but the builtins in scope, so any other name raises
// NameError.
py::object show_signature(py::object fn, const char *text) {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    std::string source = std::string("def _shown") + text + ":\n    pass\n";
    py::exec(py::str(source), ns);
    py::object sig = py::module_::import("inspect").attr("signature")(ns["_shown"]);
    fn.attr("__signature__") = sig;
    return fn;
}

py::object wraps(py::handle wrapper, py::handle wrapped) {
    static PyObject *update_wrapper =
        py::object(py::module_::import("functools").attr("update_wrapper")).release().ptr();
    return py::reinterpret_borrow<py::object>(update_wrapper)(wrapper, wrapped);
}

}  // namespace qd
