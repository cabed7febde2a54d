/*
 * Finds a special method on an object's type and binds it to the object, which is how with_block
 * gets __exit__ and __enter__.
 */
#include "common/with_block.hpp"

namespace qd {

py::object special_method(py::handle obj, const char *name) {
    py::str key(name);
    PyObject *descr = _PyType_Lookup(Py_TYPE(obj.ptr()), key.ptr());
    // _PyType_Lookup signals a miss by null alone, without setting an error.
    if (!descr) {
        PyErr_SetObject(PyExc_AttributeError, key.ptr());
        throw py::error_already_set();
    }
    py::object held = py::reinterpret_borrow<py::object>(descr);  // the lookup's reference is borrowed
    descrgetfunc get = Py_TYPE(descr)->tp_descr_get;
    // An attribute that is no descriptor, such as a callable instance stored on the class, is
    // returned unbound and receives no self.
    if (!get) return held;
    PyObject *bound = get(descr, obj.ptr(), reinterpret_cast<PyObject *>(Py_TYPE(obj.ptr())));
    if (!bound) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(bound);
}

}  // namespace qd
