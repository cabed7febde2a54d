/*
 * Builds Python classes in two ways: by calling `type`, or as C-API heap types over `object` or
 * `dict`. make_object_type and make_dict_type check the base, pick the garbage-collection
 * functions for its kind and hand them to make_heap_type, which appends room for __dict__ and weak
 * references where the base has none and merges in the caller's slots. The traverse, clear and
 * dealloc functions and instance_dict later find that room through the offsets recorded in the
 * type. Failures are thrown as C++ exceptions, except in instance_dict, which returns null with a
 * Python error set.
 */
#include "common/types.hpp"

#include <structmember.h>

#include <cstring>

namespace qd {

py::object make_class(const char *name, py::tuple bases, py::dict ns, const char *module, const char *qualname) {
    // `ns` refers to the caller's own dict, so the names added here stay visible to the caller
    // afterwards.
    if (module && !ns.contains("__module__")) ns["__module__"] = module;
    if (qualname && !ns.contains("__qualname__")) ns["__qualname__"] = qualname;
    PyObject *cls = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyType_Type), py::str(name).ptr(),
                                                 bases.ptr(), ns.ptr(), nullptr);
    if (!cls) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(cls);
}

py::object make_property(py::object fget, py::object fset, py::object doc) {
    // None stands for the deleter, so the attribute cannot be deleted through the property.
    PyObject *p = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), fget.ptr(), fset.ptr(),
                                               Py_None, doc.ptr(), nullptr);
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

namespace {

// Instances of a heap type own a reference to their type, so the type is visited too; without
// that, a cycle through the class could not be collected. Py_VISIT returns early when the visitor
// gives a nonzero result.
int dict_subtype_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (dp) Py_VISIT(*dp);
    return PyDict_Type.tp_traverse(self, visit, arg);
}

// Py_CLEAR nulls the field before dropping the reference, so code run by the release never sees a
// dying dict. The type reference stays until dealloc.
int dict_subtype_clear(PyObject *self) {
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (dp) Py_CLEAR(*dp);
    return PyDict_Type.tp_clear(self);
}

PyGetSetDef dict_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The first steps of both kinds' dealloc: weak references to the instance are cleared and its
// __dict__ released.
void drop_weakrefs_and_dict(PyObject *self, PyTypeObject *tp) {
    // An offset of 0 means the type has no weak reference support; a null list means that nobody
    // refers weakly to this instance.
    if (tp->tp_weaklistoffset) {
        PyObject **wr = reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + tp->tp_weaklistoffset);
        if (*wr) PyObject_ClearWeakRefs(self);
    }
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (dp) Py_CLEAR(*dp);
}

// `tp` is read first because `self` is already freed when the type's reference is dropped at the
// end.
void dict_subtype_dealloc(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    // Untracking comes before any teardown, so that a collection started by released objects
    // cannot traverse a half-destroyed instance.
    PyObject_GC_UnTrack(self);
    // The trashcan bounds C stack depth when long chains of nested containers are freed, by
    // putting off some deallocations. Its BEGIN and END must stay paired around the whole
    // teardown.
    Py_TRASHCAN_BEGIN(self, dict_subtype_dealloc) drop_weakrefs_and_dict(self, tp);
    // dict's own dealloc frees the items and the memory (through tp_free); a heap type's
    // instances also hold a reference to their type.
    PyDict_Type.tp_dealloc(self);
    Py_DECREF(tp);
    Py_TRASHCAN_END
}

int object_subtype_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (dp) Py_VISIT(*dp);
    return 0;
}

int object_subtype_clear(PyObject *self) {
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (dp) Py_CLEAR(*dp);
    return 0;
}

void object_subtype_dealloc(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Py_TRASHCAN_BEGIN(self, object_subtype_dealloc) drop_weakrefs_and_dict(self, tp);
    // `object` holds nothing more to release, so the memory goes straight back through the type's
    // own tp_free.
    tp->tp_free(self);
    Py_DECREF(tp);
    Py_TRASHCAN_END
}

// Shared by both kinds: a spec with __dict__/__weakref__ space after the base's layout and the
// GC slots, then the caller's slots on top.
py::object make_heap_type(const char *qualified_name, PyTypeObject *bt, std::vector<PyType_Slot> base_slots,
                          const std::vector<PyType_Slot> &slots, const char *doc) {
    // Member tables are copied into the type, but the name is referenced: keep it.
    const char *name = strdup(qualified_name);
    // New fields go after the base's layout. With 8-byte pointers and a 16-byte PyObject, a type
    // over `object` gets __dict__ at 16, the weak list at 24 and a size of 32; a type derived from
    // that one adds nothing and stays at 32.
    Py_ssize_t size = bt->tp_basicsize;
    // At most two entries are filled, so the zeroed last one ends the table.
    PyMemberDef members[3] = {};
    int nmembers = 0;
    if (!bt->tp_dictoffset) {
        // PyType_FromSpec reads this specially named member's offset as the type's tp_dictoffset,
        // a value the slots cannot give.
        members[nmembers++] = {"__dictoffset__", T_PYSSIZET, size, READONLY, nullptr};
        size += sizeof(PyObject *);
    }
    if (!bt->tp_weaklistoffset) {
        members[nmembers++] = {"__weaklistoffset__", T_PYSSIZET, size, READONLY, nullptr};
        size += sizeof(PyObject *);
    }
    std::vector<PyType_Slot> all = std::move(base_slots);
    if (nmembers) all.push_back({Py_tp_members, members});
    if (!bt->tp_dictoffset) all.push_back({Py_tp_getset, dict_getset});
    if (doc) all.push_back({Py_tp_doc, const_cast<char *>(doc)});
    for (PyType_Slot s : slots) {
        // A caller's list may carry its own terminator; copying it would end the merged list
        // early.
        if (s.slot == 0) break;
        // A getset table from the caller would replace the helper's and lose __dict__, so the two
        // are joined. Two given entries make a table of four: the two, __dict__ and the
        // terminator. If the base already has a __dict__, the given table is used as it is.
        if (s.slot == Py_tp_getset && !bt->tp_dictoffset) {
            // The caller's table plus __dict__; like the type, it lives for the process.
            auto *given = static_cast<PyGetSetDef *>(s.pfunc);
            size_t n = 0;
            while (given[n].name) n++;
            auto *merged = new PyGetSetDef[n + 2];
            for (size_t i = 0; i < n; i++) merged[i] = given[i];
            merged[n] = dict_getset[0];
            merged[n + 1] = dict_getset[1];
            s.pfunc = merged;
        }
        // Each slot id is kept once: a match is overwritten, so the caller wins over the helper,
        // and the later of two equal ids in `slots` wins.
        bool replaced = false;
        for (PyType_Slot &have : all)
            if (have.slot == s.slot) {
                have = s;
                replaced = true;
            }
        if (!replaced) all.push_back(s);
    }
    all.push_back({0, nullptr});

    // HAVE_GC goes with the traverse and clear slots and makes the allocator add the collector's
    // header; BASETYPE permits subclassing.
    PyType_Spec spec = {name, static_cast<int>(size), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
                        all.data()};
    py::tuple bases = py::make_tuple(py::handle(reinterpret_cast<PyObject *>(bt)));
    PyObject *t = PyType_FromSpecWithBases(&spec, bases.ptr());
    if (!t) throw py::error_already_set();
    // The interpreter's own messages ("unhashable type: 'X'", "'X' object is not callable") name
    // the type by tp_name; a class statement keeps only the short name there, __module__ holds
    // the rest.
    if (const char *dot = strrchr(name, '.')) reinterpret_cast<PyTypeObject *>(t)->tp_name = dot + 1;
    return py::reinterpret_steal<py::object>(t);
}

}  // namespace

py::object make_object_type(const char *qualified_name, py::handle base, std::vector<PyType_Slot> slots,
                            const char *doc) {
    PyTypeObject *bt = reinterpret_cast<PyTypeObject *>(base.ptr());
    // The type check comes first because the later tests read type fields. Apart from `object`,
    // the base must be a heap type holding exactly an object header and two pointers (16 + 16 = 32
    // bytes), since object_subtype_dealloc releases the __dict__ and weak references and no other
    // fields.
    if (!PyType_Check(base.ptr()) ||
        (bt != &PyBaseObject_Type &&
         (!(bt->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
          bt->tp_basicsize != static_cast<Py_ssize_t>(sizeof(PyObject) + 2 * sizeof(PyObject *)))))
        throw py::type_error("make_object_type: the base must be object or a type made by make_object_type");
    return make_heap_type(qualified_name, bt,
                          {
                              {Py_tp_traverse, reinterpret_cast<void *>(object_subtype_traverse)},
                              {Py_tp_clear, reinterpret_cast<void *>(object_subtype_clear)},
                              {Py_tp_dealloc, reinterpret_cast<void *>(object_subtype_dealloc)},
                          },
                          slots, doc);
}

py::object make_dict_type(const char *qualified_name, py::handle base, std::vector<PyType_Slot> slots,
                          const char *doc) {
    // `dict` counts as its own subtype and passes. The functions chosen below end in PyDict_Type's
    // slots directly, which needs a dict layout at the start of the instance.
    if (!PyType_Check(base.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(base.ptr()), &PyDict_Type))
        throw py::type_error("make_dict_type: the base must be dict or a dict subclass");
    PyTypeObject *bt = reinterpret_cast<PyTypeObject *>(base.ptr());
    return make_heap_type(qualified_name, bt,
                          {
                              {Py_tp_traverse, reinterpret_cast<void *>(dict_subtype_traverse)},
                              {Py_tp_clear, reinterpret_cast<void *>(dict_subtype_clear)},
                              {Py_tp_dealloc, reinterpret_cast<void *>(dict_subtype_dealloc)},
                          },
                          slots, doc);
}

PyObject *instance_dict(PyObject *self) {
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (!dp) {
        PyErr_Format(PyExc_TypeError, "'%.100s' object has no __dict__", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    // The field is null in a fresh instance and after a clear. The new dict is stored in the
    // instance, which owns it and releases it in its dealloc.
    if (!*dp) {
        *dp = PyDict_New();
        if (!*dp) return nullptr;
    }
    return *dp;
}

}  // namespace qd
