// Late binding: names are looked up when they are used, not when a module is loaded.
//
// A module stores the names it imports as its own attributes (m.attr("getcm") = ...) and reads
// them through ModuleNames at each call, so `module.getcm = fake` in a test takes effect, just
// as it would for a global of a Python module. Imports made inside a call go through importlib
// at that moment.
#pragma once

#include <pybind11/pybind11.h>

namespace qd {

namespace py = pybind11;

// The interned Python string of `text`, made once and kept for the process: a look-up by a fixed
// name (a key, an attribute, a module global) then needs no new string, and compares by identity.
py::handle K(const char *text);

// K of a string literal, looked up once for the place it is written.
#define QD_K(text) ([]() -> ::pybind11::handle { static PyObject *const made = ::qd::K(text).ptr(); return made; }())

// A module's namespace, read afresh at every get().
class ModuleNames {
  public:
    // Call once from the module's init function.
    void bind(py::module_ m) { dict_ = m.attr("__dict__").ptr(); }
    // The current binding of `name`; NameError ("name 'x' is not defined") when there is none.
    py::object get(const char *name) const;
    // The module's namespace itself.
    py::dict dict() const { return py::reinterpret_borrow<py::dict>(dict_); }

  private:
    PyObject *dict_ = nullptr;  // borrowed: the module lives as long as the process
};

// The built-in `name` (print, open, format, ...), looked up in the builtins module at each
// call, so a test that replaces builtins.print sees its own used.
inline py::object builtin(const char *name) { return py::module_::import("builtins").attr(name); }

// importlib.import_module(name), at call time.
py::object import_module(const char *name);

// `import <name> as <alias>` into the module `m` when the import works; only the interpreter's
// ImportError counts as "not installed" (false), any other failure propagates.
bool optional_import(py::module_ m, const char *name, const char *alias);

// `from <module> import <name>` with an absolute module name: the attribute of the (imported)
// module, a submodule of that name counting as the attribute; ImportError "cannot import name
// ..." otherwise. Nothing is cached.
py::object from_import(const char *module, const char *name);

}  // namespace qd
