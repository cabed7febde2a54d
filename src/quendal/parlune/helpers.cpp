// The module namespace every function reads its names from, and small helpers the other files
// share: the calling client's manager and id, logging, str() and +, and the interpreter's own
// f(*args, **kwargs).
#include "parlune.hpp"

namespace parlune {

qd::ModuleNames names;  // the module's namespace, read at every call

py::object G(const char *name) { return names.get(name); }

void set_global(const char *name, py::handle value) {
    if (PyDict_SetItemString(names.dict().ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

py::object getcm() { return G("getcm")(); }

py::object current_clientid() { return G("get_context_var")(G("ctx_clientid")); }

void log(py::handle text) { G("myprint")(text); }

py::str text_of(py::handle value) {
    PyObject *s = PyObject_Str(value.ptr());
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::object add(py::handle a, py::handle b) {
    PyObject *r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// id(obj)
py::object object_id(py::handle obj) {
    PyObject *id = PyLong_FromVoidPtr(obj.ptr());
    if (!id) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(id);
}

// `f(*args, **kwargs)` with the interpreter's conversions and messages.
py::object call_unpacked(py::handle func, py::handle args, py::handle kwargs) {
    PyObject *tuple = PySequence_Tuple(args.ptr());
    if (!tuple) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !PyObject_HasAttrString(args.ptr(), "__iter__")) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "%R argument after * must be an iterable, not %.200s", func.ptr(),
                         Py_TYPE(args.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    py::object positional = py::reinterpret_steal<py::object>(tuple);
    py::dict keywords;
    if (!PyDict_Check(kwargs.ptr()) && !PyObject_HasAttrString(kwargs.ptr(), "keys")) {
        PyErr_Format(PyExc_TypeError, "argument after ** must be a mapping, not %.200s",
                     Py_TYPE(kwargs.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (PyDict_Merge(keywords.ptr(), kwargs.ptr(), 1) < 0) throw py::error_already_set();
    PyObject *r = PyObject_Call(func.ptr(), positional.ptr(), keywords.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object traceback_module() {
    static PyObject *tb = py::module_::import("traceback").release().ptr();
    return py::reinterpret_borrow<py::object>(tb);
}

py::object inspect_module() { return G("inspect"); }

}  // namespace parlune
