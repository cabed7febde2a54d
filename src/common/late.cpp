#include "common/late.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

namespace qd {

py::handle K(const char *text) {
    // Found by address first (most callers pass a literal), checked by content, since a caller may
    // pass a temporary string's characters; then by content.
    static std::unordered_map<const char *, PyObject *> by_address;
    static std::unordered_map<std::string, PyObject *> made;
    auto seen = by_address.find(text);
    if (seen != by_address.end()) {
        const char *held = PyUnicode_AsUTF8(seen->second);
        if (held && std::strcmp(held, text) == 0) return seen->second;
    }
    PyObject *s;
    auto found = made.find(text);
    if (found != made.end()) {
        s = found->second;
    } else {
        s = PyUnicode_InternFromString(text);
        if (!s) throw py::error_already_set();
        made.emplace(text, s);  // kept for the process
    }
    by_address[text] = s;
    return s;
}

py::object ModuleNames::get(const char *name) const {
    PyObject *v = PyDict_GetItemWithError(dict_, K(name).ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    if (!v) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(v);
}

py::object import_module(const char *name) {
    static PyObject *importer = py::object(py::module_::import("importlib").attr("import_module")).release().ptr();
    return py::reinterpret_borrow<py::object>(importer)(name);
}

bool optional_import(py::module_ m, const char *name, const char *alias) {
    try {
        m.attr(alias) = py::module_::import(name);
        return true;
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return false;
    }
}

py::object from_import(const char *module, const char *name) {
    // The interpreter's own import with a from-list: imports `module` (or takes it from
    // sys.modules) and imports the submodule `name` when the module has no such attribute.
    py::str modname(module);
    py::tuple fromlist = py::make_tuple(py::str(name));
    PyObject *m = PyImport_ImportModuleLevelObject(modname.ptr(), nullptr, nullptr, fromlist.ptr(), 0);
    if (!m) throw py::error_already_set();
    py::object mod = py::reinterpret_steal<py::object>(m);
    PyObject *v = PyObject_GetAttrString(m, name);
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    // As the interpreter's from-import does: a submodule already in sys.modules counts.
    {
        std::string full = std::string(module) + "." + name;
        PyObject *sub = PyImport_GetModule(py::str(full).ptr());
        if (sub) return py::reinterpret_steal<py::object>(sub);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    PyObject *file = PyModule_Check(m) ? PyModule_GetFilenameObject(m) : nullptr;
    if (!file) PyErr_Clear();
    py::object where = file ? py::reinterpret_steal<py::object>(file) : py::str("unknown location");
    py::str msg = file ? py::str("cannot import name '{}' from '{}' ({})").format(name, module, where)
                       : py::str("cannot import name '{}' from '{}' (unknown location)").format(name, module);
    py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(msg, py::arg("name") = modname,
                                                                           py::arg("path") = file ? where : py::none());
    PyErr_SetObject(PyExc_ImportError, err.ptr());
    throw py::error_already_set();
}

}  // namespace qd
