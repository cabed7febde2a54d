// Making classes: per-call classes through the interpreter's `type`, and dictionary subclasses
// as C-API heap types.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace qd {

namespace py = pybind11;

// type(name, bases, namespace): a new class, made anew at each call (per-call handle classes
// such as `myprops`). `module` and `qualname`, when given, become __module__ / __qualname__
// unless the namespace already sets them.
py::object make_class(const char *name, py::tuple bases, py::dict ns, const char *module = nullptr,
                      const char *qualname = nullptr);

// property(fget, fset, None, doc).
py::object make_property(py::object fget, py::object fset = py::none(), py::object doc = py::none());

// A heap type deriving from `base` (`dict`, or a dict subclass such as one made here), created
// with PyType_FromSpecWithBases. `qualified_name` is "package.module.Name" (it gives __module__
// and __name__; the helper keeps the text alive). The type:
//  - has an instance __dict__ (and weak references) unless the base already provides them,
//  - is subclassable from Python (`class T(AutoUpdateDict)`) and from other extension modules,
//    which pass the exported type object as `base` here,
//  - takes part in garbage collection: its traverse/clear/dealloc cover the instance __dict__
//    and then the dict's items, so cycles through items or attributes are collected.
// `slots` add or replace slots (Py_tp_init, Py_mp_ass_subscript, Py_tp_getattro, Py_tp_methods,
// ...); a slot of the same id given here wins over the helper's. Method tables passed in slots
// must be static (a Py_tp_getset table gets __dict__ added to a copy). A C override that wants the base behaviour calls
// the base type's slot, e.g.
// `((PyTypeObject *)base)->tp_as_mapping->mp_ass_subscript(self, key, value)`.
py::object make_dict_type(const char *qualified_name, py::handle base, std::vector<PyType_Slot> slots,
                          const char *doc = nullptr);

// The same for a plain class (base `object`, or a type made by make_object_type): instance
// __dict__, weak references, GC over the instance __dict__, BASETYPE. For component objects
// whose attribute rules are C slots (Py_tp_getattro / Py_tp_setattro) but which keep their
// attributes in an ordinary __dict__.
py::object make_object_type(const char *qualified_name, py::handle base, std::vector<PyType_Slot> slots,
                            const char *doc = nullptr);

// The instance __dict__ of an object of such a type (made on first use): where private
// attributes such as flags are stored directly, bypassing __setattr__.
PyObject *instance_dict(PyObject *self);  // borrowed; nullptr with an error set on failure

}  // namespace qd
