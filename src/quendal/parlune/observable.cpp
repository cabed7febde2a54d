// ObservableDict: a dict subclass (a C-API heap type) that stores its writes, then reports them
// to its owner.
#include "parlune.hpp"

namespace parlune {

PyObject *g_observable_type = nullptr;  // the class, alive as long as the module

PyObject *observable_owner(PyObject *self) { return PyObject_GetAttrString(self, "_ObservableDict__owner"); }

// A copy or unpickling restores the items before the attributes; those items were reported
// when they were first written, so an instance that has no owner yet stores them silently.
bool has_owner(PyObject *self) {
    PyObject **dp = _PyObject_GetDictPtr(self);
    return dp && *dp && PyDict_GetItemString(*dp, "_ObservableDict__owner");
}

bool is_dunder(PyObject *name) {
    if (!PyUnicode_Check(name)) return false;
    Py_ssize_t n = PyUnicode_GetLength(name);
    return n >= 2 && PyUnicode_READ_CHAR(name, 0) == '_' && PyUnicode_READ_CHAR(name, 1) == '_' &&
           PyUnicode_READ_CHAR(name, n - 1) == '_' && PyUnicode_READ_CHAR(name, n - 2) == '_';
}

// The entries of a mapping as keyword arguments: a fresh dict with string keys only.
PyObject *keyword_entries(PyObject *mapping) {
    if (!PyDict_Check(mapping) && !PyObject_HasAttrString(mapping, "keys")) {
        PyErr_Format(PyExc_TypeError, "argument after ** must be a mapping, not %.200s", Py_TYPE(mapping)->tp_name);
        return nullptr;
    }
    PyObject *kw = PyDict_New();
    if (!kw) return nullptr;
    if (PyDict_Merge(kw, mapping, 1) < 0) {
        Py_DECREF(kw);
        return nullptr;
    }
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kw, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            Py_DECREF(kw);
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            return nullptr;
        }
    }
    return kw;
}

// owner.<method>(**kw)
int call_owner(PyObject *self, const char *method, PyObject *kw) {
    PyObject *owner = observable_owner(self);
    if (!owner) return -1;
    PyObject *fn = PyObject_GetAttrString(owner, method);
    Py_DECREF(owner);
    if (!fn) return -1;
    PyObject *empty = PyTuple_New(0);
    PyObject *r = empty ? PyObject_Call(fn, empty, kw) : nullptr;
    Py_XDECREF(empty);
    Py_DECREF(fn);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

int od_init(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"owner", "dict_value", nullptr};
    PyObject *owner = nullptr, *dict_value = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O:ObservableDict", const_cast<char **>(kwlist), &owner,
                                     &dict_value))
        return -1;
    if (PyObject_SetAttrString(self, "_ObservableDict__owner", owner) < 0) return -1;
    int ne = PyObject_RichCompareBool(dict_value, Py_None, Py_NE);
    if (ne <= 0) return ne;
    PyObject *kw = keyword_entries(dict_value);
    if (!kw) return -1;
    int r = call_owner(self, "update", kw);
    Py_DECREF(kw);
    return r;
}

// Item writes are stored, then reported; deletions are the dict's own.
int od_ass_subscript(PyObject *self, PyObject *key, PyObject *value) {
    if (PyDict_Type.tp_as_mapping->mp_ass_subscript(self, key, value) < 0) return -1;
    if (!value || !has_owner(self)) return 0;
    PyObject *owner = observable_owner(self);
    if (!owner) return -1;
    PyObject *r = PyObject_CallMethod(owner, "prop_changed", "OO", key, value);
    Py_DECREF(owner);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// A missing entry reads as None.
PyObject *od_subscript(PyObject *self, PyObject *key) {
    PyObject *value = PyDict_GetItemWithError(self, key);
    if (value) return Py_NewRef(value);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// __getattr__: a name the ordinary look-up does not find reads the entry of that name, or None.
// Dunder names keep the usual AttributeError, so copy, pickle and friends find no stray None.
PyObject *od_getattr(PyObject *self, PyObject *name) {
    if (is_dunder(name)) {
        PyObject *type_name = PyType_GetName(Py_TYPE(self));
        if (!type_name) return nullptr;
        PyErr_Format(PyExc_AttributeError, "'%U' object has no attribute '%U'", type_name, name);
        Py_DECREF(type_name);
        return nullptr;
    }
    return PyObject_GetItem(self, name);
}

// The look-up of the class itself. A Python subclass gets the interpreter's hook, which asks
// this for the ordinary look-up and then calls whichever __getattr__ the subclass ends up with.
PyObject *od_getattro(PyObject *self, PyObject *name) {
    PyObject *r = PyObject_GenericGetAttr(self, name);
    if (r || Py_TYPE(self)->tp_getattro != od_getattro || !PyErr_ExceptionMatches(PyExc_AttributeError)) return r;
    PyErr_Clear();
    return od_getattr(self, name);
}

// Public names are written as entries; private names, and every deletion, are plain attributes.
int od_setattro(PyObject *self, PyObject *name, PyObject *value) {
    bool is_private = PyUnicode_Check(name) && PyUnicode_GetLength(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_';
    if (is_private || !value) return PyObject_GenericSetAttr(self, name, value);
    return PyObject_SetItem(self, name, value);
}

// update(*args, **kwargs): stored as dict.update stores them; only the keywords are reported.
PyObject *od_update(PyObject *self, PyObject *args, PyObject *kwds) {
    PyObject *base_update = PyObject_GetAttrString((PyObject *)&PyDict_Type, "update");
    if (!base_update) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject *full = PyTuple_New(n + 1);
    if (!full) {
        Py_DECREF(base_update);
        return nullptr;
    }
    PyTuple_SET_ITEM(full, 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(full, i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    PyObject *r = PyObject_Call(base_update, full, kwds);
    Py_DECREF(full);
    Py_DECREF(base_update);
    if (!r) return nullptr;
    Py_DECREF(r);
    PyObject *kw = kwds ? PyDict_Copy(kwds) : PyDict_New();
    if (!kw) return nullptr;
    int rc = call_owner(self, "update", kw);
    Py_DECREF(kw);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef od_methods[] = {
    {"update", (PyCFunction)(void (*)(void))od_update, METH_VARARGS | METH_KEYWORDS, nullptr},
    {"__getattr__", (PyCFunction)od_getattr, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

py::object make_observable_dict() {
    py::object cls = qd::make_dict_type("quendal.parlune.ObservableDict", py::handle((PyObject *)&PyDict_Type),
                                        {
                                            {Py_tp_init, (void *)od_init},
                                            {Py_mp_ass_subscript, (void *)od_ass_subscript},
                                            {Py_mp_subscript, (void *)od_subscript},
                                            {Py_tp_getattro, (void *)od_getattro},
                                            {Py_tp_setattro, (void *)od_setattro},
                                            {Py_tp_methods, od_methods},
                                        });
    g_observable_type = cls.inc_ref().ptr();
    return cls;
}

}  // namespace parlune
