// The component object `vuetify`, its data dictionary `AutoUpdateDict`, and `loadvue` for Vue
// single-file components.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Builds two Python types and one function that put Vue content into a component manager and push
// its data to the page. A component is built once by construct, which turns its options into an
// AutoUpdateDict, registers a record holding that same dictionary and keeps the record's id. Item
// writes then just raise a flag in the dictionary; check_update, run by property reads and
// attribute writes, lowers the flag, relinks the dictionary into the record and calls update_cm
// with the id. loadvue takes a shorter way: it registers a file component and returns a handle
// whose `data` property works on the manager's record directly. The interned names, type pointers
// and library functions held in globals must be filled by the module init before any of this runs.
constexpr const char *kDataUrlPrefix = "data:text/plain;base64,";

qd::ModuleNames names;  // getcm, update_cm, props, convertPath2Url: read at each call

// Interned attribute and key names.
struct Names {
    // Each field owns one reference for the life of the process. The struct is filled by position
    // in the module init, so a field added or moved here needs its string at the same place there;
    // a mismatch would still compile.
    PyObject *needs_update, *update_callback, *update_callback_arg, *options, *data, *bind, *handlers, *with_context,
        *visible, *class_, *class_attr, *css_class, *className, *css_class_key, *state, *attr_name, *value, *bind_to,
        *data_attr, *with_context_attr, *resource, *props, *id, *content, *template_, *container_stack, *add_component,
        *append, *pop, *components, *vuefile, *on_data_changed, *update_cm, *vuetify_kind, *vue_file_kind,
        *components_str;
} S;

PyObject *intern(const char *s) { return PyUnicode_InternFromString(s); }

PyObject *aud_type = nullptr;     // AutoUpdateDict
PyObject *dict_update = nullptr;  // dict.update
PyObject *deepcopy_fn = nullptr;  // copy.deepcopy
PyObject *b2a_base64 = nullptr;   // binascii.b2a_base64

// A non-string or empty name counts as not private. The length test must come before the character
// read, because an empty string has no character 0.
bool starts_private(PyObject *name) {
    return PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_';
}

// ======================================================================== AutoUpdateDict
//
// A dict that flags itself on every item write (`_needs_update`), calls one optional change
// callback, and reads and writes its keys (and those of its `options` item) as attributes. The
// flag and the callback live in the instance __dict__, never among the items.

// After a write: the flag, then the callback when one is installed and truthy.
int aud_changed(PyObject *self) {
    // The flag is set before the callback runs, so a callback that looks at the dictionary already
    // sees it as changed. A missing callback is a normal outcome and gives 0; a failed lookup,
    // truth test or call gives -1 with the Python error set.
    PyObject *d = qd::instance_dict(self);
    if (!d || PyDict_SetItem(d, S.needs_update, Py_True) < 0) return -1;
    PyObject *cb = PyDict_GetItemWithError(d, S.update_callback);
    if (!cb) return PyErr_Occurred() ? -1 : 0;
    // The lookup returned a borrowed reference. The callback may itself replace
    // `_update_callback`, so it is held until the call is over.
    Py_INCREF(cb);
    int on = PyObject_IsTrue(cb);
    if (on > 0) {
        PyObject *r = PyObject_CallNoArgs(cb);
        if (!r) on = -1;
        Py_XDECREF(r);
    }
    Py_DECREF(cb);
    return on < 0 ? -1 : 0;
}

// The first positional argument is the callback slot and what follows goes to dict's own
// initialiser. For example, AutoUpdateDict(cb, {"a": 1}, b=2) drops cb and holds a and b. A source
// passed as the first positional argument would therefore be dropped.
int aud_init(PyObject *self, PyObject *args, PyObject *kwds) {
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    py::object rest_kw;
    if (kwds) {
        PyObject *cb = PyDict_GetItemWithError(kwds, S.update_callback_arg);
        if (!cb && PyErr_Occurred()) return -1;
        if (cb) {
            if (n > 0) {
                PyErr_SetString(PyExc_TypeError,
                                "AutoUpdateDict.__init__() got multiple values for argument 'update_callback'");
                return -1;
            }
            // The keyword is removed from a copy, since it would otherwise become an item named
            // update_callback, and deleting it from kwds itself would change the caller's mapping.
            rest_kw = py::reinterpret_steal<py::object>(PyDict_Copy(kwds));
            if (!rest_kw || PyDict_DelItem(rest_kw.ptr(), S.update_callback_arg) < 0) return -1;
        } else {
            rest_kw = py::reinterpret_borrow<py::object>(kwds);
        }
    }
    // The callback argument is accepted and discarded: the owner polls the flag instead.
    PyObject *rest = PyTuple_GetSlice(args, n > 0 ? 1 : 0, n);
    if (!rest) return -1;
    // dict's initialiser stores the items without going through aud_ass_subscript, so nothing is
    // flagged while it runs. The flag is set by hand below, which makes a new dictionary start out
    // as changed.
    int r = PyDict_Type.tp_init(self, rest, rest_kw ? rest_kw.ptr() : nullptr);
    Py_DECREF(rest);
    if (r < 0) return -1;
    PyObject *d = qd::instance_dict(self);
    if (!d || PyDict_SetItem(d, S.update_callback, Py_None) < 0 || PyDict_SetItem(d, S.needs_update, Py_True) < 0)
        return -1;
    return 0;
}

// A deletion leaves the flag as it was and does not reach the callback. A write uses
// PyDict_SetItem on purpose: PyObject_SetItem would come back to this slot and recurse.
int aud_ass_subscript(PyObject *self, PyObject *key, PyObject *value) {
    if (!value) return PyDict_Type.tp_as_mapping->mp_ass_subscript(self, key, nullptr);  // plain delete
    if (PyDict_SetItem(self, key, value) < 0) return -1;
    return aud_changed(self);
}

// dict.update writes straight into the table and skips the item slot, so it needs this wrapper to
// be noticed. However many keys are written, the flag is set and the callback runs once, after the
// last of them; if dict.update raises, neither happens.
PyObject *aud_update(PyObject *self, PyObject *args, PyObject *kwds) {
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    py::tuple full(n + 1);
    full[0] = py::handle(self);
    for (Py_ssize_t i = 0; i < n; i++) full[i + 1] = py::handle(PyTuple_GET_ITEM(args, i));
    PyObject *r = PyObject_Call(dict_update, full.ptr(), kwds);
    if (!r) return nullptr;
    Py_DECREF(r);
    if (aud_changed(self) < 0) return nullptr;
    Py_RETURN_NONE;
}

// `options` takes part in attribute access only when it is a dictionary.
PyObject *aud_options(PyObject *self) {
    // Returns a borrowed reference. A null result can mean absent, not a dictionary, or a failed
    // lookup, so callers have to ask PyErr_Occurred to tell the last case apart.
    PyObject *opts = PyDict_GetItemWithError(self, S.options);
    return (opts && PyDict_Check(opts)) ? opts : nullptr;
}

// The dictionary's own items win over those of `options`. With {"x": 1, "options": {"x": 2, "y":
// 3}}, the name x gives 1 and y gives 3.
PyObject *aud_fallback(PyObject *self, PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(self, name);
    if (v) return Py_NewRef(v);
    if (PyErr_Occurred()) return nullptr;
    PyObject *opts = aud_options(self);
    if (opts) {
        v = PyDict_GetItemWithError(opts, name);
        if (v) return Py_NewRef(v);
    }
    // Covers both ways of getting here with an error pending: a failed lookup of `options` itself
    // and a failed lookup inside it. Without the test, that error would be replaced by an
    // AttributeError.
    if (PyErr_Occurred()) return nullptr;
    PyErr_Format(PyExc_AttributeError, "'AutoUpdateDict' object has no attribute '%U'", name);
    return nullptr;
}

PyObject *aud_getattro(PyObject *self, PyObject *name) {
    // The last argument asks for a quiet miss: null with no error set. Real attributes come first,
    // so d.items is the dict method even when there is an item called "items", which stays
    // reachable as d["items"].
    PyObject *r = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
    if (r || PyErr_Occurred()) return r;
    return aud_fallback(self, name);
}

// Goes directly to the items, without the normal attribute lookup. The type check is needed here
// because aud_fallback formats the name with %U, which takes a string; on the aud_getattro path
// the generic lookup has already refused other types.
PyObject *aud_getattr_method(PyObject *self, PyObject *name) {
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "attribute name must be string");
        return nullptr;
    }
    return aud_fallback(self, name);
}

// Deletions, names starting with an underscore and attributes already in the instance __dict__
// stay ordinary attributes. This is what keeps `_needs_update` out of the items. Any other name is
// written as an item and, when `options` is a dictionary, into that as well.
int aud_setattro(PyObject *self, PyObject *name, PyObject *value) {
    if (!value || !PyUnicode_Check(name) || starts_private(name)) return PyObject_GenericSetAttr(self, name, value);
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (dp && *dp) {
        int has = PyDict_Contains(*dp, name);
        if (has < 0) return -1;
        if (has) return PyObject_GenericSetAttr(self, name, value);
    }
    PyObject *opts = aud_options(self);
    if (PyErr_Occurred()) return -1;
    if (opts) {
        // Replacing a value in `options` can run arbitrary Python through the old value's
        // destructor, so the borrowed dictionary is held until the method returns.
        Py_INCREF(opts);
        py::object hold = py::reinterpret_steal<py::object>(opts);
        PyObject *target = name;
        py::object vue_name;
        int has = PyDict_Contains(opts, name);
        if (has < 0) return -1;
        // Python names cannot contain a hyphen, so the hyphenated spelling is tried when the name
        // itself is absent. With options {"max-width": 1}, writing d.max_width = 5 sets
        // options["max-width"] to 5 and also the item d["max_width"]. If neither spelling exists,
        // the name is added as written.
        if (!has) {
            vue_name =
                py::reinterpret_steal<py::object>(PyUnicode_Replace(name, py::str("_").ptr(), py::str("-").ptr(), -1));
            if (!vue_name) return -1;
            int has_vue = PyDict_Contains(opts, vue_name.ptr());
            if (has_vue < 0) return -1;
            if (has_vue) target = vue_name.ptr();
        }
        if (PyDict_SetItem(opts, target, value) < 0) return -1;
    }
    // Through the type's own item write, so a subclass's __setitem__ sees attribute writes too.
    return PyObject_SetItem(self, name, value);
}

// A copy that fires nothing: the items are stored as the dict stores them, the instance
// attributes (flag, callback) copied as they are.
PyObject *aud_copy_impl(PyObject *self, PyObject *memo, bool deep) {
    PyTypeObject *tp = Py_TYPE(self);
    py::tuple empty;
    // Calls the type's allocation without its initialiser. Running aud_init would mark the copy as
    // changed, whereas here the copy takes over the flag of the source, raised or not.
    PyObject *y = tp->tp_new(tp, empty.ptr(), nullptr);
    if (!y) return nullptr;
    py::object out = py::reinterpret_steal<py::object>(y);
    try {
        py::object dc = py::reinterpret_borrow<py::object>(deepcopy_fn);
        py::object memo_obj = py::reinterpret_borrow<py::object>(memo);
        // The unfinished copy is entered in the memo under the source's id before anything is
        // copied. An item that refers back to this dictionary then resolves to the copy instead of
        // recursing without end.
        if (deep) memo_obj[py::int_(reinterpret_cast<uintptr_t>(self))] = out;
        PyObject **dp = _PyObject_GetDictPtr(self);
        if (dp && *dp && PyDict_GET_SIZE(*dp)) {
            py::object state = py::reinterpret_borrow<py::object>(*dp);
            // The attributes and the items share one memo, so an object that appears in both is
            // still a single object after a deep copy.
            if (deep) state = dc(state, memo_obj);
            PyObject *yd = qd::instance_dict(y);
            if (!yd || PyDict_Update(yd, state.ptr()) < 0) throw py::error_already_set();
        }
        // Works on a list of the items because deepcopy can run Python code that changes the
        // source, which would break a direct walk over its table.
        py::list items = py::reinterpret_steal<py::list>(PyDict_Items(self));
        if (!items) throw py::error_already_set();
        for (auto item : items) {
            py::object k = item[py::int_(0)], v = item[py::int_(1)];
            if (deep) {
                k = dc(k, memo_obj);
                v = dc(v, memo_obj);
            }
            if (PyDict_SetItem(y, k.ptr(), v.ptr()) < 0) throw py::error_already_set();
        }
    } catch (py::error_already_set &e) {
        // The method is called from the interpreter's C code, which a C++ exception must not
        // cross. The error is handed back as the pending Python error, and `out` releases the
        // half-filled copy.
        e.restore();
        return nullptr;
    }
    return out.release().ptr();
}

PyObject *aud_deepcopy(PyObject *self, PyObject *memo) {
    // aud_copy_impl writes into the memo, so None is replaced by a new dictionary. The shallow
    // copy can pass None as it is, because it does not touch the memo.
    py::object m = memo == Py_None ? py::object(py::dict()) : py::reinterpret_borrow<py::object>(memo);
    return aud_copy_impl(self, m.ptr(), true);
}

PyObject *aud_shallow_copy(PyObject *self, PyObject *) { return aud_copy_impl(self, Py_None, false); }

PyMethodDef aud_methods[] = {
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(aud_update)), METH_VARARGS | METH_KEYWORDS,
     "D.update([E, ]**F): dict.update, then flags the change and calls the callback once."},
    {"__getattr__", aud_getattr_method, METH_O, "Items, then `options` entries, as attributes."},
    {"__deepcopy__", aud_deepcopy, METH_O, nullptr},
    {"__copy__", aud_shallow_copy, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ======================================================================== vuetify

// '<class name>' object has no attribute '<name>'
PyObject *no_attribute(PyObject *self, PyObject *name) {
    // The result is null in every case, with an error set, so callers can return this call's value
    // directly as their own failure.
    PyObject *cls = PyType_GetName(Py_TYPE(self));
    if (!cls) return nullptr;
    PyErr_Format(PyExc_AttributeError, "'%U' object has no attribute '%U'", cls, name);
    Py_DECREF(cls);
    return nullptr;
}

// An instance attribute (from the instance __dict__ or the type), raising the usual error.
py::object get_attr(PyObject *self, PyObject *name) {
    PyObject *r = PyObject_GetAttr(self, name);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Present-or-not lookup that goes through the object's own attribute rules.
py::object lookup_attr(PyObject *obj, PyObject *name) {
    // Only an AttributeError counts as absence, and the result is then an empty object that
    // callers test with `!`. Other errors raised by a property or a __getattr__ are thrown on.
    PyObject *r = nullptr;
    if (_PyObject_LookupAttr(obj, name, &r) < 0) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

void store_attr(PyObject *self, PyObject *name, py::handle value) {
    // Writes directly on the instance, past vuetify_setattro and past a __setattr__ in a Python
    // subclass. Construction relies on this, because the rules for public names need a `_data`
    // that does not exist at first.
    if (PyObject_GenericSetAttr(self, name, value.ptr()) < 0) throw py::error_already_set();
}

bool is_public_reserved(PyObject *name) {
    // construct stores these three names on the instance. Keeping them out of the data rules means
    // that a data item called "id" is read as c.data["id"] and cannot stand in for the component's
    // own id.
    return PyUnicode_Compare(name, S.props) == 0 || PyUnicode_Compare(name, S.resource) == 0 ||
           PyUnicode_Compare(name, S.id) == 0;
}

// A reactive binding: an object carrying both `_state` and `_attr_name`, neither None. Objects
// that answer every attribute (None for anything) are not bindings.
bool is_binding(PyObject *v) {
    // Plain values leave here without any attribute lookup, which matters because construct tests
    // each option and each data item. The checks are for exact types, so a subclass of dict or
    // list still gets the full test.
    if (v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v) ||
        PyList_CheckExact(v) || PyDict_CheckExact(v) || PyTuple_CheckExact(v))
        return false;
    py::object st = lookup_attr(v, S.state);
    if (!st || st.is_none()) return false;
    py::object an = lookup_attr(v, S.attr_name);
    return an && !an.is_none();
}

// The update check: a flagged data dictionary is relinked into the record and pushed.
void check_update(PyObject *self) {
    // Returns quietly when there is no `_data` yet, when the data has no instance __dict__, as
    // with a plain dict, or when it carries no flag. Such data is simply not tracked.
    py::object data = lookup_attr(self, S.data_attr);
    if (!data) return;
    PyObject **dp = _PyObject_GetDictPtr(data.ptr());
    if (!dp || !*dp) return;
    // The flag is read from the instance __dict__, not as an attribute, because an AutoUpdateDict
    // answers a missing attribute from its items.
    PyObject *flag = PyDict_GetItemWithError(*dp, S.needs_update);
    if (!flag) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return;
    }
    if (!qd::truthy(flag)) return;
    // The flag is lowered before the push. A write made while update_cm runs raises it again and
    // is sent by the next check; lowering it afterwards would lose that write.
    if (PyDict_SetItem(*dp, S.needs_update, Py_False) < 0) throw py::error_already_set();
    py::object resource = lookup_attr(self, S.resource);
    if (!resource) return;
    py::object options = resource[py::handle(S.content)][py::handle(S.options)];
    // The record is made to point at the component's present dictionary before the push, so that
    // update_cm, which gets just the id, finds the right data under it.
    options[py::handle(S.data)] = data;
    names.get("update_cm")(get_attr(self, S.id));
}

// Stack helpers: exact lists directly, anything else through its own methods.
void stack_push(py::handle stack, py::handle entry) {
    if (PyList_CheckExact(stack.ptr())) {
        if (PyList_Append(stack.ptr(), entry.ptr()) < 0) throw py::error_already_set();
    } else {
        stack.attr("append")(entry);
    }
}

// Takes off the last entry whichever component asks, so containers have to be closed in the
// reverse order of their opening.
void stack_pop(py::handle stack) { stack.attr("pop")(); }

// Asks getcm at each use and keeps nothing, so a push or pop acts on the stack of whichever
// manager is current at that moment.
py::object container_stack() { return names.get("getcm")().attr("container_stack"); }

void open_container(PyObject *self) {
    // The test comes before the push, so a component made with with_context=False raises TypeError
    // and leaves the stack untouched.
    if (!qd::truthy(get_attr(self, S.with_context_attr))) {
        PyObject *cls = PyType_GetName(Py_TYPE(self));
        if (!cls) throw py::error_already_set();
        PyErr_Format(PyExc_TypeError, "'%U' object does not support the 'with' statement", cls);
        Py_DECREF(cls);
        throw py::error_already_set();
    }
    stack_push(container_stack(), get_attr(self, S.id));
}

void close_container(PyObject *self) {
    // Mirrors the test in open_container: a component that was refused there pushed nothing, so
    // popping here would remove some other container's entry.
    if (qd::truthy(get_attr(self, S.with_context_attr))) stack_pop(container_stack());
}

py::object new_data_dict(py::handle callback, py::handle source) {
    // The callback has to be passed, even as None, because aud_init drops its first positional
    // argument. The items of source are copied into the new dictionary, so later writes to either
    // one do not show in the other.
    PyObject *d = PyObject_CallFunctionObjArgs(aud_type, callback.ptr(), source.ptr(), nullptr);
    if (!d) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(d);
}

// Changes options freely and therefore needs a dictionary of its own, which vuetify_init provides.
// The order of the steps matters: values must be plain before they are copied into the data, and
// the component needs its id and record before a binding or hook sees it. With title=s, where s is
// a binding whose value is "Hi", the data gets title "Hi" and s.bind_to(component, "title") runs
// after registration.
void construct(PyObject *self, py::handle component_str, py::dict options) {
    // 1. Reactive options become their current values; bound after registration.
    py::list bindings;
    {
        // The snapshot's pairs keep the binding object itself. They are saved whole in `bindings`,
        // so key and binding remain available for step 8 after the entry in options has become a
        // plain value.
        py::list snapshot = py::reinterpret_steal<py::list>(PyDict_Items(options.ptr()));
        if (!snapshot) throw py::error_already_set();
        for (auto item : snapshot) {
            PyObject *v = PyTuple_GET_ITEM(item.ptr(), 1);
            if (is_binding(v)) {
                bindings.append(item);
                options[py::handle(PyTuple_GET_ITEM(item.ptr(), 0))] =
                    py::reinterpret_borrow<py::object>(v).attr(py::handle(S.value));
            }
        }
    }
    // 2. The data, with its reactive items replaced in the caller's dictionary itself.
    py::object data = qd::read_option(options, "data", py::object());
    if (!data) data = py::dict();
    // Data of another type is not searched for bindings; it goes as it is to the AutoUpdateDict
    // constructor in step 4.
    if (PyDict_Check(data.ptr())) {
        py::list snapshot = py::reinterpret_steal<py::list>(PyDict_Items(data.ptr()));
        if (!snapshot) throw py::error_already_set();
        for (auto item : snapshot) {
            PyObject *v = PyTuple_GET_ITEM(item.ptr(), 1);
            if (is_binding(v)) {
                bindings.append(item);
                data[py::handle(PyTuple_GET_ITEM(item.ptr(), 0))] =
                    py::reinterpret_borrow<py::object>(v).attr(py::handle(S.value));
            }
        }
    }
    // 3. CSS class: `css_class`, or `className` when that is empty.
    py::object css = qd::pop_option(options, "css_class", py::str(""));
    if (!qd::truthy(css)) css = qd::pop_option(options, "className", css);
    if (qd::truthy(css)) data[py::handle(S.css_class_key)] = css;
    // 4. The component's own data dictionary.
    py::object own = new_data_dict(get_attr(self, S.on_data_changed), data);
    store_attr(self, S.data_attr, own);
    // 5. The options join the data.
    {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        // The walk is valid because the loop writes to `own` and leaves options alone. The skipped
        // names steer the component and are dealt with separately. An option replaces a data item
        // of the same name: data={"x": 1} with x=2 ends with x at 2.
        while (PyDict_Next(options.ptr(), &pos, &k, &v)) {
            if (PyUnicode_Check(k) &&
                (PyUnicode_Compare(k, S.data) == 0 || PyUnicode_Compare(k, S.bind) == 0 ||
                 PyUnicode_Compare(k, S.handlers) == 0 || PyUnicode_Compare(k, S.with_context) == 0 ||
                 PyUnicode_Compare(k, S.visible) == 0 || PyUnicode_Compare(k, S.class_) == 0))
                continue;
            // PyDict_Next lends its references, so key and value are held while the item write
            // runs, since that can execute Python code.
            py::object key = py::reinterpret_borrow<py::object>(k), val = py::reinterpret_borrow<py::object>(v);
            if (PyObject_SetItem(own.ptr(), key.ptr(), val.ptr()) < 0) throw py::error_already_set();
        }
    }
    // 6. The options as the record keeps them.
    options[py::handle(S.data)] = own;
    // `class` is a Python keyword and cannot be written as a keyword argument, hence the
    // underscore form. The renaming waits until after step 5, because the loop there skips class_
    // but would copy class into the data.
    if (options.contains(py::handle(S.class_))) {
        py::object cls = qd::pop_option(options, "class_");
        options[py::handle(S.class_attr)] = cls;
    }
    // Writes the default back, so the record carries an explicit `visible` even when the caller
    // gave none. get_visible falls back on this entry while the data has no item of that name.
    options[py::handle(S.visible)] = qd::read_option(options, "visible", py::bool_(true));
    py::object handlers = qd::read_option(options, "handlers");
    store_attr(self, S.with_context_attr, qd::read_option(options, "with_context", py::bool_(true)));
    // 7. Registration.
    py::dict content;
    content[py::handle(S.template_)] = component_str;
    content[py::handle(S.options)] = options;
    // The manager creates the record and its id. check_update, open_container and the property
    // setters depend on the attributes stored from it just below, so none of them can do their
    // full work before this point.
    py::object record =
        names.get("getcm")().attr(py::handle(S.add_component))(py::handle(S.vuetify_kind), content, handlers);
    store_attr(self, S.resource, record);
    store_attr(self, S.props, names.get("props")(record));
    store_attr(self, S.id, record[py::handle(S.id)]);
    // 8. Bindings, options first, then data items.
    for (auto item : bindings) {
        py::handle b = PyTuple_GET_ITEM(item.ptr(), 1);
        py::object bind_to = lookup_attr(b.ptr(), S.bind_to);
        if (bind_to) bind_to(py::handle(self), py::handle(PyTuple_GET_ITEM(item.ptr(), 0)));
    }
    // 9. The bind hook.
    py::object hook = qd::read_option(options, "bind");
    if (!hook.is_none()) {
        // An object without a `bind` attribute is passed over silently. The hook runs last, so it
        // receives a component that is registered and has its bindings in place.
        py::object method = lookup_attr(hook.ptr(), S.bind);
        if (method) method(py::handle(self));
    }
}

int vuetify_init(PyObject *self, PyObject *args, PyObject *kwds) {
    return qd::guard_slot(
        [&]() -> int {
            Py_ssize_t n = PyTuple_GET_SIZE(args);
            // construct pops and replaces entries, so it gets a copy and the caller's mapping
            // stays as it was.
            py::dict options = kwds ? py::reinterpret_steal<py::dict>(PyDict_Copy(kwds)) : py::dict();
            if (!options) throw py::error_already_set();
            py::object component_str;
            bool by_keyword = options.contains("component_str");
            if (n > 1) {
                // The count includes self, as Python's own message does: vuetify("a", "b") has n =
                // 2 and reports that 3 were given.
                PyErr_Format(PyExc_TypeError, "vuetify.__init__() takes 2 positional arguments but %zd were given",
                             n + 1);
                throw py::error_already_set();
            }
            if (n == 1 && by_keyword)
                throw py::type_error("vuetify.__init__() got multiple values for argument 'component_str'");
            if (n == 1) {
                component_str = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, 0));
            } else if (by_keyword) {
                component_str = qd::pop_option(options, "component_str");
            } else {
                throw py::type_error("vuetify.__init__() missing 1 required positional argument: 'component_str'");
            }
            construct(self, component_str, options);
            return 0;
        },
        -1);
}

PyObject *vuetify_fallback(PyObject *self, PyObject *name) {
    // A private or reserved name that the normal lookup missed is reported at once, without a
    // search in the data. Asking for `_data` before it has been set therefore fails cleanly
    // instead of looking inside itself.
    if (starts_private(name) || is_public_reserved(name)) return no_attribute(self, name);
    PyObject **dp = _PyObject_GetDictPtr(self);
    PyObject *data = (dp && *dp) ? PyDict_GetItemWithError(*dp, S.data_attr) : nullptr;
    if (!data) return PyErr_Occurred() ? nullptr : no_attribute(self, S.data_attr);
    // For these exact types the table can be read directly, as neither overrides item reading. The
    // `options` entries of an AutoUpdateDict are not consulted on this path, unlike in
    // c.data.name.
    if (Py_TYPE(data) == reinterpret_cast<PyTypeObject *>(aud_type) || PyDict_CheckExact(data)) {
        PyObject *v = PyDict_GetItemWithError(data, name);
        if (v) return Py_NewRef(v);
        if (PyErr_Occurred()) return nullptr;
        return no_attribute(self, name);
    }
    // Other types go through their own __contains__ and __getitem__, which can run Python code
    // that replaces `_data`, so the object is held meanwhile. Membership is asked first so that a
    // mapping which creates missing keys does not gain one from a mere read. A failed test leaves
    // r null with the error still set.
    Py_INCREF(data);
    int has = PySequence_Contains(data, name);
    PyObject *r = has > 0 ? PyObject_GetItem(data, name) : nullptr;
    Py_DECREF(data);
    if (has == 0) return no_attribute(self, name);
    return r;
}

PyObject *vuetify_getattro(PyObject *self, PyObject *name) {
    // Properties, methods and instance attributes are found here and win over data items. The
    // quiet mode also clears an AttributeError raised inside a property getter, so the fallback
    // below runs in that case too.
    PyObject *r = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
    if (r || PyErr_Occurred()) return r;
    return vuetify_fallback(self, name);
}

PyObject *vuetify_getattr_method(PyObject *self, PyObject *name) {
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "attribute name must be string");
        return nullptr;
    }
    return vuetify_fallback(self, name);
}

// Sorts a write into either an ordinary attribute or a data item. c.title = "Hi" passes all the
// tests below, sets the data item, which raises the flag, and check_update then pushes it;
// c.on_done = f stays on the instance because f is callable. Two such data writes mean two pushes,
// whereas c.data.update(...) raises the flag once.
int vuetify_setattro(PyObject *self, PyObject *name, PyObject *value) {
    // 1-2: private and reserved names, and callables, are ordinary attributes.
    if (!value || !PyUnicode_Check(name) || starts_private(name) || is_public_reserved(name) || PyCallable_Check(value))
        return PyObject_GenericSetAttr(self, name, value);
    // 3: existing instance attributes.
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (dp && *dp) {
        // An attribute that already sits on the instance keeps being one, whatever is assigned to
        // it later, so its name does not drift into the data.
        int has = PyDict_Contains(*dp, name);
        if (has < 0) return -1;
        if (has) return PyObject_GenericSetAttr(self, name, value);
    }
    // 4: methods and properties of the class (property setters run).
    PyObject *descr = _PyType_Lookup(Py_TYPE(self), name);
    if (descr && (PyCallable_Check(descr) || Py_TYPE(descr)->tp_descr_get))
        return PyObject_GenericSetAttr(self, name, value);
    // 5: a data write, pushed at once.
    return qd::guard_slot(
        [&]() -> int {
            // Raises AttributeError while `_data` is missing, so a subclass that assigns a plain
            // public value has to call this type's __init__ first.
            py::object data = get_attr(self, S.data_attr);
            if (PyObject_SetItem(data.ptr(), name, value) < 0) throw py::error_already_set();
            check_update(self);
            return 0;
        },
        -1);
}

PyObject *vuetify_enter(PyObject *self, PyObject *) {
    return qd::guard_slot(
        [&]() -> PyObject * {
            // The with statement gets None here, so `with c as x` leaves x as None; start() is the
            // form that returns the component.
            open_container(self);
            Py_RETURN_NONE;
        },
        nullptr);
}

PyObject *vuetify_exit(PyObject *self, PyObject *const *, Py_ssize_t nargs) {
    if (nargs != 3) {
        PyErr_Format(PyExc_TypeError, "__exit__() takes exactly 3 arguments (%zd given)", nargs);
        return nullptr;
    }
    return qd::guard_slot(
        [&]() -> PyObject * {
            // The container is closed whether or not the block raised, and the None result lets an
            // exception from the block carry on.
            close_container(self);
            Py_RETURN_NONE;
        },
        nullptr);
}

PyObject *vuetify_start(PyObject *self, PyObject *) {
    return qd::guard_slot(
        [&]() -> PyObject * {
            // Does the same push as __enter__ but has no block to close it, so each successful
            // start() needs its own end(), or what follows keeps landing in this container.
            open_container(self);
            return Py_NewRef(self);
        },
        nullptr);
}

PyObject *vuetify_end(PyObject *self, PyObject *) {
    return qd::guard_slot(
        [&]() -> PyObject * {
            close_container(self);
            return Py_NewRef(self);
        },
        nullptr);
}

PyObject *vuetify_on_data_changed(PyObject *self, PyObject *) {
    return qd::guard_slot(
        [&]() -> PyObject * {
            py::object data = get_attr(self, S.data_attr);
            // The leading underscore sends this write to the instance __dict__ in aud_setattro, so
            // it raises the flag without creating an item. Nothing is pushed until the next
            // check_update.
            if (PyObject_SetAttr(data.ptr(), S.needs_update, Py_True) < 0) throw py::error_already_set();
            Py_RETURN_NONE;
        },
        nullptr);
}

PyObject *vuetify_check_data_update(PyObject *self, PyObject *) {
    return qd::guard_slot(
        [&]() -> PyObject * {
            check_update(self);
            Py_RETURN_NONE;
        },
        nullptr);
}

// --- properties

// `visible`: the data item when there is one, else the record's option (True by default).
PyObject *get_visible(PyObject *self, void *) {
    return qd::guard_slot(
        [&]() -> PyObject * {
            // Pending item writes are sent before the value is read; the getters of `data` and
            // `value` do the same, which is how writes made on the dictionary get noticed.
            check_update(self);
            py::object data = get_attr(self, S.data_attr);
            PyObject *v = nullptr;
            if (PyDict_Check(data.ptr())) {
                // The data comes first because set_visible writes there and does not change the
                // record's option. A component made with visible=False answers from the option;
                // after c.visible = True the new data item answers.
                v = PyDict_GetItemWithError(data.ptr(), S.visible);
                if (v) return Py_NewRef(v);
                if (PyErr_Occurred()) throw py::error_already_set();
            }
            py::object resource = lookup_attr(self, S.resource);
            if (!resource) return Py_NewRef(Py_True);
            py::object options = resource[py::handle(S.content)][py::handle(S.options)];
            return qd::read_option(options, "visible", py::bool_(true)).release().ptr();
        },
        nullptr);
}

// Setters for data items that push at once (`visible`, `value`).
int set_data_item(PyObject *self, PyObject *key, PyObject *value) {
    // A null value is how the interpreter asks a setter to delete, here for `del c.visible` or
    // `del c.value`.
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    return qd::guard_slot(
        [&]() -> int {
            py::object data = get_attr(self, S.data_attr);
            if (PyObject_SetItem(data.ptr(), key, value) < 0) throw py::error_already_set();
            check_update(self);
            return 0;
        },
        -1);
}

int set_visible(PyObject *self, PyObject *value, void *) { return set_data_item(self, S.visible, value); }

PyObject *get_data(PyObject *self, void *) {
    return qd::guard_slot(
        [&]() -> PyObject * {
            // The check covers earlier writes, not the one about to follow. In c.data["x"] = 1 the
            // getter runs first and the item write raises the flag afterwards, so x is sent by the
            // next check, for instance at the next read of c.data.
            check_update(self);
            return get_attr(self, S.data_attr).release().ptr();
        },
        nullptr);
}

// `data` / `prop` replacement: any AutoUpdateDict (or subclass) is kept as it is; anything else
// is copied into a new one.
int set_data(PyObject *self, PyObject *value, void *) {
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    return qd::guard_slot(
        [&]() -> int {
            int is_aud = PyObject_IsInstance(value, aud_type);
            if (is_aud < 0) throw py::error_already_set();
            // An AutoUpdateDict is adopted as the same object, so the caller's later writes to it
            // are writes to this component. A plain dict is copied, and later changes to it have
            // no effect here.
            py::object fresh = is_aud ? py::reinterpret_borrow<py::object>(value) : new_data_dict(py::none(), value);
            store_attr(self, S.data_attr, fresh);
            py::object resource = get_attr(self, S.resource);
            resource[py::handle(S.content)][py::handle(S.options)][py::handle(S.data)] = fresh;
            // Pushes directly and not through check_update, because an adopted dictionary may have
            // its flag down and would then not be sent.
            names.get("update_cm")(get_attr(self, S.id));
            return 0;
        },
        -1);
}

PyObject *get_value(PyObject *self, void *) {
    return qd::guard_slot(
        [&]() -> PyObject * {
            check_update(self);
            py::object data = get_attr(self, S.data_attr);
            // A missing item gives None, not an error. `get` is found as the dict method before
            // any item, so a data key called "get" does not get in the way.
            return data.attr("get")(py::handle(S.value)).release().ptr();
        },
        nullptr);
}

int set_value(PyObject *self, PyObject *value, void *) { return set_data_item(self, S.value, value); }

PyMethodDef vuetify_methods[] = {
    {"__enter__", vuetify_enter, METH_NOARGS, nullptr},
    {"__exit__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(vuetify_exit)), METH_FASTCALL, nullptr},
    {"start", vuetify_start, METH_NOARGS,
     "start($self, /)\n--\n\nOpen the component as a container, as `with c:` does: the components made until "
     "end() go into it.\nReturns the component.\n\nExample:\n    box.start(); qd.text(\"inside\"); box.end()"},
    {"end", vuetify_end, METH_NOARGS,
     "end($self, /)\n--\n\nClose the container opened by start(); what is made afterwards goes where it went "
     "before.\nReturns the component.\n\nExample:\n    box.start(); qd.text(\"inside\"); box.end()"},
    {"_on_data_changed", vuetify_on_data_changed, METH_NOARGS, nullptr},
    {"_check_data_update", vuetify_check_data_update, METH_NOARGS, nullptr},
    {"__getattr__", vuetify_getattr_method, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// `data` and `prop` share one getter and setter and are two names for the same thing. As
// properties these names win over data items, so an item called "data" has to be read as
// c.data["data"].
PyGetSetDef vuetify_getset[] = {
    {"visible", get_visible, set_visible, nullptr, nullptr}, {"data", get_data, set_data, nullptr, nullptr},
    {"prop", get_data, set_data, nullptr, nullptr},          {"value", get_value, set_value, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ======================================================================== loadvue

constexpr const char *VUETIFY_DOC =
    R"~(A template-based component: registered with the current component manager; attribute writes
become data writes pushed to the browser. `qd.template` is the same class.

vuetify(component_str, **options) mounts the Vue template `component_str` (its root element
reads the component's data as `data`, and calls `onserver(key, value)` to report an event)
under the current container.

Options (all keyword, all optional):
  data={}            the initial data; the component keeps a copy of its items
  handlers=None      {key: callback}: what onserver(key, ...) in the template calls
  css_class=""       a CSS class, stored in the data as `_css_class` (`className` also works)
  visible=True       shown or hidden
  with_context=True  whether the component can be opened as a container (`with c:`)
  bind=None          an object whose bind(component) is called with the new component
  class_             passed on as the `class` option
Every other option is written into the data under its name (over a `data` key of that name);
an option that is a State attribute binds that key to the state both ways.

Returns the component: `c.x = 1` writes the data item "x" and updates the page; `c.data`,
`c.value` and `c.visible` read and write the data; `with c:` (or c.start() ... c.end()) puts
the components made in the block into the template's element with data-content="true".

Example:
    box = qd.template('<div class="box" data-content="true">{{ data.title }}</div>', title="Hi")
    with box:
        qd.button("Inside")
)~";

constexpr const char *LOADVUE_DOC = R"~(loadvue(template=None, path=None, data=None, handlers=None)
--

Registers a Vue single-file component, given as its text or as a file, and returns its handle.

Options:
  template=None   the component's source text (a .vue file's content)
  path=None       a .vue file to serve instead of `template`
  data=None       the dict the component reads with this.fetchData()
  handlers=None   {key: callback} for what the component reports with
                  this.wirestage.forwardData(...)

Returns a handle with `id` and a `data` property: reading gives the live data dict
(item writes on it push nothing); assigning a new dict replaces it and updates the page.

Example:
    h = qd.loadvue(template=open("clock.vue").read(), data={"zone": "UTC"})
    h.data = {"zone": "CET"}
)~";

PyObject *myprops_data = nullptr;  // the shared `data` property of every myprops class

py::object handle_record(py::handle handle) {
    // The handle's id is looked up in the current manager at each access, so the property sees the
    // record as it is now and fails if that id is not there.
    return names.get("getcm")().attr(py::handle(S.components))[handle.attr(py::handle(S.id))];
}

py::object myprops_get_data(py::handle, py::tuple args) {
    // Returns the record's own object. For a Vue file the data lies directly under content, not
    // under content's options as it does for a vuetify component.
    return handle_record(args[0])[py::handle(S.content)][py::handle(S.data)];
}

py::object myprops_set_data(py::handle, py::tuple args) {
    // The new value must be in the record before update_cm is called on the handle, or the update
    // would go out with the old data. Changing items inside the existing value does not pass
    // through here and so triggers nothing.
    handle_record(args[0])[py::handle(S.content)][py::handle(S.data)] = args[1];
    args[0].attr(py::handle(S.update_cm))();
    return py::none();
}

// A path takes precedence when both are given. Without one, template must be a string, since its
// text is encoded straight away; leaving both at None raises AttributeError.
py::object loadvue(py::object template_, py::object path, py::object data, py::object handlers) {
    py::object url;
    if (path.is_none()) {
        py::object raw = template_.attr("encode")("utf-8");
        // b2a_base64 adds a line break by default, which would end up in the URL. The text "hi"
        // becomes aGk= and so data:text/plain;base64,aGk=.
        py::object encoded = py::reinterpret_borrow<py::object>(b2a_base64)(raw, py::arg("newline") = false);
        url = py::str(kDataUrlPrefix) + encoded.attr("decode")("ascii");
    } else {
        url = names.get("convertPath2Url")(path);
    }
    py::dict content;
    content[py::handle(S.vuefile)] = url;
    content[py::handle(S.data)] = data;
    py::object record =
        names.get("getcm")().attr(py::handle(S.add_component))(py::handle(S.vue_file_kind), content, handlers);
    // A new class is made at each call, with `props` read at that moment as its base, so replacing
    // the module's `props` affects later handles. The property object is shared and holds no
    // state, as its functions work from the handle they are given.
    py::dict ns;
    ns[py::handle(S.data)] = py::handle(myprops_data);
    py::object cls = qd::make_class("myprops", py::make_tuple(names.get("props")), ns, "quendal.qd_core.vuetify",
                                    "loadvue.<locals>.myprops");
    return cls(record);
}

}  // namespace

PYBIND11_MODULE(vuetify, m) {
    names.bind(m);
    // The strings follow the field order of Names exactly. This must happen before the types are
    // used, because their slots read S without testing for null.
    S = Names{intern("_needs_update"),
              intern("_update_callback"),
              intern("update_callback"),
              intern("options"),
              intern("data"),
              intern("bind"),
              intern("handlers"),
              intern("with_context"),
              intern("visible"),
              intern("class_"),
              intern("class"),
              intern("css_class"),
              intern("className"),
              intern("_css_class"),
              intern("_state"),
              intern("_attr_name"),
              intern("value"),
              intern("bind_to"),
              intern("_data"),
              intern("_with_context"),
              intern("resource"),
              intern("props"),
              intern("id"),
              intern("content"),
              intern("template"),
              intern("container_stack"),
              intern("add_component"),
              intern("append"),
              intern("pop"),
              intern("components"),
              intern("vuefile"),
              intern("_on_data_changed"),
              intern("update_cm"),
              intern("vuetify"),
              intern("vue_file"),
              intern("components")};

    // The session-core names, from this module's own package, kept as module attributes.
    std::string name = py::str(m.attr("__name__"));
    // Cuts the name at its last dot: quendal.qd_core.vuetify gives quendal.qd_core, and the
    // sibling modules are imported from there.
    std::string package = name.substr(0, name.rfind('.'));
    py::module_ core_main = py::module_::import((package + ".main").c_str());
    // The four names are stored on the module because `names` looks them up there at each call;
    // assigning a new value to one of these attributes takes effect at the next use.
    m.attr("getcm") = core_main.attr("getcm");
    m.attr("update_cm") = core_main.attr("update_cm");
    m.attr("props") = py::module_::import((package + ".component").c_str()).attr("props");
    m.attr("convertPath2Url") = py::module_::import((package + ".utils").c_str()).attr("convertPath2Url");

    // release() hands the reference to a raw global that is never freed. A global py::object would
    // be destroyed at process exit, possibly after the interpreter has gone.
    dict_update = py::object(py::handle(reinterpret_cast<PyObject *>(&PyDict_Type)).attr("update")).release().ptr();
    deepcopy_fn = py::object(py::module_::import("copy").attr("deepcopy")).release().ptr();
    b2a_base64 = py::object(py::module_::import("binascii").attr("b2a_base64")).release().ptr();

    py::object aud = qd::make_dict_type("quendal.qd_core.vuetify.AutoUpdateDict",
                                        py::handle(reinterpret_cast<PyObject *>(&PyDict_Type)),
                                        {
                                            {Py_tp_init, reinterpret_cast<void *>(aud_init)},
                                            {Py_mp_ass_subscript, reinterpret_cast<void *>(aud_ass_subscript)},
                                            {Py_tp_getattro, reinterpret_cast<void *>(aud_getattro)},
                                            {Py_tp_setattro, reinterpret_cast<void *>(aud_setattro)},
                                            {Py_tp_methods, aud_methods},
                                        },
                                        "AutoUpdateDict(update_callback=None, *args, **kwargs)\n--\n\n"
                                        "A component's data: a dict that flags every item write and reads and "
                                        "writes its keys as attributes.");
    // The extra reference belongs to the global pointer, so new_data_dict and set_data go on
    // working even if the module attribute is deleted or replaced.
    aud_type = aud.inc_ref().ptr();
    m.attr("AutoUpdateDict") = aud;

    // CPython takes a docstring's opening "name(...)", followed by a line of two hyphens and a
    // blank line, as the text signature and leaves it out of the visible documentation.
    static const std::string vuetify_doc = std::string("vuetify(component_str, **options)\n--\n\n") + VUETIFY_DOC;
    py::object vt = qd::make_object_type("quendal.qd_core.vuetify.vuetify",
                                         py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type)),
                                         {
                                             {Py_tp_init, reinterpret_cast<void *>(vuetify_init)},
                                             {Py_tp_getattro, reinterpret_cast<void *>(vuetify_getattro)},
                                             {Py_tp_setattro, reinterpret_cast<void *>(vuetify_setattro)},
                                             {Py_tp_methods, vuetify_methods},
                                             {Py_tp_getset, vuetify_getset},
                                         },
                                         vuetify_doc.c_str());
    // Every option listed here is optional; all others join the data too.
    qd::show_signature(vt,
                       "(component_str, *, data={}, handlers=None, css_class='', visible=True, with_context=True, "
                       "bind=None, **options)");
    m.attr("vuetify") = vt;

    // The accessor functions carry the module and qualified name of a property written inside
    // loadvue's local class. They are made once here, before any handle can exist.
    const char *here = "quendal.qd_core.vuetify", *qualname = "loadvue.<locals>.myprops.data";
    qd::FunctionSpec getter = qd::function_spec(here, "data", {qd::arg("self")}, qualname);
    qd::FunctionSpec setter = qd::function_spec(here, "data", {qd::arg("self"), qd::arg("value")}, qualname);
    myprops_data =
        qd::make_property(qd::make_function(getter, myprops_get_data), qd::make_function(setter, myprops_set_data))
            .release()
            .ptr();

    {
        // The docstring's first lines are the signature inspect reads.
        py::options options;
        // The setting lasts as long as the `options` object, which restores the former state when
        // the block ends. Without it pybind11 would put its own signature line first, and the one
        // in LOADVUE_DOC would no longer open the docstring.
        options.disable_function_signatures();
        m.def("loadvue", &loadvue, py::arg("template") = py::none(), py::arg("path") = py::none(),
              py::arg("data") = py::none(), py::arg("handlers") = py::none(), LOADVUE_DOC);
    }
}
