// Reactive state: `ReactiveValue` (one value and its change callbacks), `State` (named reactive
// values with attribute syntax, batch update and watchers) and `StatePropBinding` (what a read of a
// state attribute gives, and what binds that attribute to a component's data both ways).
//
// The three classes are plain Python classes whose methods are generated functions with C++
// bodies. Everything a binding keeps (the component, the state, the callbacks) lives in Python
// objects: closures, instance dictionaries and lists, so the cycle collector can free
// component -> data -> callback -> component cycles.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/types.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------------------------
// Texts

constexpr const char *kReactiveValueDoc = R"~(响应式值包装器

    One observable value: writing `.value` with a different value calls each callback
    with the new value, in the order they were added.

    ReactiveValue(value=None, callback=None): `callback`, when given, is the first
    callback. Methods: add_callback(callback), remove_callback(callback),
    clear_callbacks().

    Example:
        rv = ReactiveValue(1, callback=print)
        rv.value = 2          # prints 2
    )~";

constexpr const char *kStateDoc = R"(响应式状态容器，用于管理组件的响应式数据

    用法:
        state = qd.State(items=["苹果", "香蕉", "橙子"], title="水果", selected=0)

        qd.pickwell(state.items, value=state.selected)   # 下拉框
        qd.slider(value=state.selected, min=0, max=2)     # 滑块
        qd.input(value=state.title)                       # 输入框

        state.selected = 2        # 下拉框和滑块一起更新
        state.title = "新标题"    # 输入框随之更新
        print(state.title.value)  # 新标题

    Reactive state shared by components: each keyword becomes an attribute.
    Pass an attribute (`state.selected`) as a component option and the component
    shows its value; writing `state.selected = 2` updates every component bound to
    it, and a user's edit in a bound component flows back into the state.

    State(**initial_data): keyword arguments only, one per attribute; assigning a
    new name creates an attribute. Reading `state.name` gives a binding whose
    `.value` is the current value (`state.get_value("name")` gives the value itself).
    Methods: update(**kwargs) writes several attributes with one round of updates;
    watch(prop_name) is a decorator that calls a function on changes;
    get_value(name), get_reactive(name).

    Returns the state object.

    Example:
        state = qd.State(count=0)
        qd.slider(value=state.count, max=10)
        qd.button("More", onclick=lambda: setattr(state, "count", state.get_value("count") + 1))
    )";

constexpr const char *kBindingDoc = R"~(State 属性绑定包装器，用于实现 mystate.prop.attr 语法

    What reading a State attribute gives (`state.title`): pass it as a component
    option to bind that option to the attribute; `.value` reads and writes the
    attribute's value. StatePropBinding(state, attr_name) makes one by hand.

    Example:
        title = state.title          # a binding
        qd.input(value=title); print(title.value)
    )~";

constexpr const char *kUpdateDoc = R"(批量更新多个属性值，只触发一次组件更新标记（优化云端性能）

        三次单独赋值意味着与浏览器三次往返:
            state.a = 1
            state.b = 2
            state.c = 3
        一次 update 调用只需一次:
            state.update(a=1, b=2, c=3)

        Writes several attributes at once: every value is stored first, then the
        callbacks of each key run (even when its value did not change), so bound
        components are updated in one round. Keyword arguments only; names that are
        not attributes of the state are ignored (update never creates attributes).
        A callback's error is printed and the next callback runs.

        Returns None.

        Example:
            state.update(title="Done", progress=100)
        )";

constexpr const char *kWatchDoc = R"~(装饰器：监听属性变化

        A decorator that calls the decorated function when attributes change.

        Options:
          prop_name   one attribute name: the function is called with the new value;
                      a list or tuple of names, or "*" (every attribute that exists
                      now): it is called with the name and the new value

        Returns the decorator, which returns the function unchanged. A name that is
        not an attribute raises AttributeError.

        Example:
            @state.watch("count")
            def changed(value): qd.message(f"count is {value}")
        )~";

constexpr const char *kUpdateErrorPrefix = "[State.update] Callback error for '";

// ---------------------------------------------------------------------------------------------
// Module-level helpers

qd::ModuleNames names;    // the module's namespace (the classes are looked up late)
std::string module_name;  // "quendal.qd_core.reactive"
std::string main_module;  // the session core's `main`, next to this module

using qd::builtin;

[[noreturn]] void raise_no_attribute(py::handle obj, py::handle name) {
    py::str cls = py::str(py::type::handle_of(obj).attr(QD_K("__name__")));
    std::string text = "'" + std::string(cls) + "' object has no attribute '" + std::string(py::str(name)) + "'";
    PyErr_SetString(PyExc_AttributeError, text.c_str());
    throw py::error_already_set();
}

// Whether `a != b` counts as a change. A comparison that raises, or whose result has no truth
// value of its own (NumPy arrays, pandas frames), counts as a change: such values cannot be told
// equal, and refusing the write would make them impossible to store.
bool values_differ(py::handle a, py::handle b) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE);
    if (!r) {
        qd::clear_ordinary_error();
        return true;
    }
    if (r == Py_True || r == Py_False) {
        bool differ = r == Py_True;
        Py_DECREF(r);
        return differ;
    }
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    if (t < 0) {
        qd::clear_ordinary_error();
        return true;
    }
    return t == 1;
}

// The instance __dict__'s entry, or a null object; never goes through attribute lookup, so the
// state's own __getattr__ cannot recurse.
py::object instance_dict_get(py::handle self, py::handle name) {
    PyObject *dict = PyObject_GenericGetDict(self.ptr(), nullptr);
    if (!dict) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(dict);
    PyObject *v = PyDict_GetItem(dict, name.ptr());
    return v ? py::reinterpret_borrow<py::object>(v) : py::object();
}

py::object instance_dict_get(py::handle self, const char *name) { return instance_dict_get(self, qd::K(name)); }

void instance_dict_set(py::handle self, const char *name, py::handle value) {
    if (PyObject_GenericSetAttr(self.ptr(), py::str(name).ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// A generated function with a C++ body, named as if defined in this module.
py::object function(const std::string &name, const std::string &qualname, std::vector<qd::Param> params, qd::Body body,
                    py::object state = py::none(), const char *doc = nullptr) {
    return qd::make_function(qd::function_spec(module_name, name, std::move(params), qualname, doc), body,
                             std::move(state));
}

void method(py::object &cls, const std::string &name, std::vector<qd::Param> params, qd::Body body,
            const char *doc = nullptr) {
    std::string cls_name = py::str(cls.attr(QD_K("__name__")));
    cls.attr(name.c_str()) =
        qd::make_function(qd::method_spec(module_name, cls_name, name, std::move(params), doc), body);
}

void property(py::object &cls, const std::string &name, qd::Body getter, qd::Body setter, const char *doc,
              const char *setter_doc) {
    std::string qual = std::string(py::str(cls.attr(QD_K("__name__")))) + "." + name;
    py::object fget = function(name, qual, {qd::arg("self")}, getter, py::none(), doc);
    py::object fset = function(name, qual, {qd::arg("self"), qd::arg("new_value")}, setter, py::none(), setter_doc);
    cls.attr(name.c_str()) = qd::make_property(fget, fset);
}

py::object make_class(py::module_ &m, const char *name, const char *doc) {
    py::dict ns;
    ns[QD_K("__doc__")] = doc;
    py::object cls = qd::make_class(name, py::tuple(), ns, module_name.c_str(), name);
    m.attr(name) = cls;
    return cls;
}

// ---------------------------------------------------------------------------------------------
// ReactiveValue

void run_callbacks(py::handle callbacks, py::handle value) {
    // A plain for-loop over the list: callbacks added or removed while it runs behave as they
    // would in Python.
    for (auto cb : py::reinterpret_borrow<py::iterable>(callbacks)) cb(value);
}

py::object rv_init(py::handle, py::tuple a) {
    py::object self = a[0], value = a[1], callback = a[2];
    self.attr(QD_K("_value")) = value;
    py::list callbacks;
    if (qd::truthy(callback)) callbacks.append(callback);
    self.attr(QD_K("_callbacks")) = callbacks;
    return py::none();
}

py::object rv_get_value(py::handle, py::tuple a) { return a[0].attr(QD_K("_value")); }

py::object rv_set_value(py::handle, py::tuple a) {
    py::object self = a[0], new_value = a[1];
    py::object old = self.attr(QD_K("_value"));
    if (!values_differ(old, new_value)) return py::none();
    self.attr(QD_K("_value")) = new_value;
    run_callbacks(self.attr(QD_K("_callbacks")), new_value);
    return py::none();
}

py::object rv_add_callback(py::handle, py::tuple a) {
    py::object callbacks = a[0].attr(QD_K("_callbacks"));
    int has = PySequence_Contains(callbacks.ptr(), a[1].ptr());
    if (has < 0) throw py::error_already_set();
    if (!has) callbacks.attr(QD_K("append"))(a[1]);
    return py::none();
}

py::object rv_remove_callback(py::handle, py::tuple a) {
    py::object callbacks = a[0].attr(QD_K("_callbacks"));
    int has = PySequence_Contains(callbacks.ptr(), a[1].ptr());
    if (has < 0) throw py::error_already_set();
    if (has) callbacks.attr(QD_K("remove"))(a[1]);
    return py::none();
}

py::object rv_clear_callbacks(py::handle, py::tuple a) {
    a[0].attr(QD_K("_callbacks")) = py::list();
    return py::none();
}

py::object rv_repr(py::handle, py::tuple a) {
    return py::str("Reactive(") + py::str(a[0].attr(QD_K("_value"))) + py::str(")");
}

// ---------------------------------------------------------------------------------------------
// State

// Whether the str `name` is one of the state's own fields (compared in place, no copy made).
bool is_field(py::handle name) {
    return PyUnicode_CompareWithASCIIString(name.ptr(), "_reactive_data") == 0 ||
           PyUnicode_CompareWithASCIIString(name.ptr(), "_component_bindings") == 0;
}

py::object reactive_data(py::handle self) {
    py::object rd = instance_dict_get(self, "_reactive_data");
    if (!rd) raise_no_attribute(self, py::str("_reactive_data"));
    return rd;
}

py::object state_init(py::handle, py::tuple a) {
    py::object self = a[0];
    py::dict initial = a[1];
    instance_dict_set(self, "_reactive_data", py::dict());
    instance_dict_set(self, "_component_bindings", py::dict());
    py::object rd = reactive_data(self);
    py::object reactive_value = names.get("ReactiveValue");
    for (auto item : initial) rd[item.first] = reactive_value(item.second);
    return py::none();
}

py::object state_getattr(py::handle, py::tuple a) {
    py::object self = a[0], name = a[1];
    if (PyUnicode_Check(name.ptr()) && is_field(name)) {
        py::object v = instance_dict_get(self, name);
        if (!v) raise_no_attribute(self, name);
        return v;
    }
    py::object rd = instance_dict_get(self, "_reactive_data");
    if (rd && qd::contains(rd, name)) return names.get("StatePropBinding")(self, name);
    raise_no_attribute(self, name);
}

py::object state_setattr(py::handle, py::tuple a) {
    py::object self = a[0], name = a[1], value = a[2];
    if (PyUnicode_Check(name.ptr()) && is_field(name)) {
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
        return py::none();
    }
    py::object rd = reactive_data(self);
    if (qd::contains(rd, name)) {
        py::object rv = rd[name];
        rv.attr(QD_K("value")) = value;
    } else {
        rd[name] = names.get("ReactiveValue")(value);
    }
    return py::none();
}

py::object state_update(py::handle, py::tuple a) {
    py::object self = a[0];
    py::dict updates = a[1];
    py::object rd = self.attr(QD_K("_reactive_data"));
    // Every value first, so each callback of the batch sees the batch's final values.
    for (auto item : updates)
        if (qd::contains(rd, item.first)) py::object(rd[item.first]).attr(QD_K("_value")) = item.second;
    for (auto item : updates) {
        if (!qd::contains(rd, item.first)) continue;
        py::object rv = rd[item.first];
        py::object value = py::reinterpret_borrow<py::object>(item.second);
        for (auto cb : py::reinterpret_borrow<py::iterable>(rv.attr(QD_K("_callbacks")))) {
            PyObject *r = PyObject_CallOneArg(cb.ptr(), value.ptr());
            if (r) {
                Py_DECREF(r);
                continue;
            }
            py::object error = qd::fetch_ordinary_exception();
            py::str line = py::str(kUpdateErrorPrefix) + py::str(item.first) + py::str("': ") + py::str(error);
            builtin("print")(line);
            py::module_::import("traceback").attr(QD_K("print_exception"))(error);
        }
    }
    return py::none();
}

py::object state_get_reactive(py::handle, py::tuple a) {
    py::object self = a[0], name = a[1];
    py::object rd = self.attr(QD_K("_reactive_data"));
    if (!qd::contains(rd, name)) raise_no_attribute(self, name);
    return rd[name];
}

py::object state_get_value(py::handle, py::tuple a) { return a[0].attr(QD_K("get_reactive"))(a[1]).attr(QD_K("value")); }

// Watchers of the "*" and list forms get the attribute's name as well as the new value.
py::object named_watcher(py::handle state, py::tuple a) {
    py::tuple s = py::reinterpret_borrow<py::tuple>(state);
    return s[0](s[1], a[0]);
}

py::object make_named_watcher(py::handle func, py::handle name) {
    return function("wrapper", "State.watch.<locals>.decorator.<locals>.wrapper", {qd::arg("value")}, named_watcher,
                    py::make_tuple(func, name));
}

bool is_list_or_tuple(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

py::object watch_decorator(py::handle state, py::tuple a) {
    py::tuple s = py::reinterpret_borrow<py::tuple>(state);
    py::object self = s[0], prop_name = s[1], func = a[0];
    if (PyUnicode_Check(prop_name.ptr()) && qd::equals(prop_name, "*")) {
        py::list items = py::list(self.attr(QD_K("_reactive_data")).attr(QD_K("items"))());
        for (auto item : items) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            pair[1].attr(QD_K("add_callback"))(make_named_watcher(func, pair[0]));
        }
    } else if (is_list_or_tuple(prop_name)) {
        for (auto name : prop_name) {
            py::object rv = self.attr(QD_K("get_reactive"))(name);
            rv.attr(QD_K("add_callback"))(make_named_watcher(func, name));
        }
    } else {
        self.attr(QD_K("get_reactive"))(prop_name).attr(QD_K("add_callback"))(func);
    }
    return func;
}

py::object state_watch(py::handle, py::tuple a) {
    return function("decorator", "State.watch.<locals>.decorator", {qd::arg("func")}, watch_decorator,
                    py::make_tuple(a[0], a[1]));
}

py::object state_repr(py::handle, py::tuple a) {
    py::dict values;
    for (auto item : py::dict(a[0].attr(QD_K("_reactive_data")))) values[item.first] = item.second.attr(QD_K("value"));
    return py::str("State(") + py::str(values) + py::str(")");
}

// ---------------------------------------------------------------------------------------------
// StatePropBinding

py::object binding_init(py::handle, py::tuple a) {
    a[0].attr(QD_K("_state")) = a[1];
    a[0].attr(QD_K("_attr_name")) = a[2];
    return py::none();
}

// What this module installs as State.get_value, State.get_reactive and ReactiveValue.value.
PyObject *g_state_get_value = nullptr;
PyObject *g_state_get_reactive = nullptr;
PyObject *g_rv_value = nullptr;

// The value of a state attribute, read straight from the state's reactive value when the
// classes involved keep the methods this module gave them: exactly what get_value would
// return, without its three method calls. A null pointer (and no error) in any other case, where
// the methods are asked as usual. Borrowed.
PyObject *plain_value(PyObject *state, PyObject *name) {
    static PyObject *get_value = PyUnicode_InternFromString("get_value");
    static PyObject *get_reactive = PyUnicode_InternFromString("get_reactive");
    static PyObject *value = PyUnicode_InternFromString("value");
    static PyObject *reactive = PyUnicode_InternFromString("_reactive_data");
    static PyObject *stored = PyUnicode_InternFromString("_value");
    if (!g_rv_value || _PyType_Lookup(Py_TYPE(state), get_value) != g_state_get_value ||
        _PyType_Lookup(Py_TYPE(state), get_reactive) != g_state_get_reactive)
        return nullptr;
    PyObject **dp = _PyObject_GetDictPtr(state);
    PyObject *rd = dp && *dp ? PyDict_GetItemWithError(*dp, reactive) : nullptr;
    if (!rd || !PyDict_CheckExact(rd) || !PyUnicode_CheckExact(name)) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject *rv = PyDict_GetItemWithError(rd, name);
    if (!rv || _PyType_Lookup(Py_TYPE(rv), value) != g_rv_value) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject **rdp = _PyObject_GetDictPtr(rv);
    PyObject *v = rdp && *rdp ? PyDict_GetItemWithError(*rdp, stored) : nullptr;
    if (!v) PyErr_Clear();
    return v;
}

py::object binding_get_value(py::handle, py::tuple a) {
    py::object self = a[0];
    py::object state = self.attr(QD_K("_state")), name = self.attr(QD_K("_attr_name"));
    if (PyObject *v = plain_value(state.ptr(), name.ptr())) return py::reinterpret_borrow<py::object>(v);
    return state.attr(QD_K("get_value"))(name);
}

py::object binding_set_value(py::handle, py::tuple a) {
    py::object self = a[0];
    py::object state = self.attr(QD_K("_state"));
    if (PyObject_SetAttr(state.ptr(), self.attr(QD_K("_attr_name")).ptr(), a[1].ptr()) < 0) throw py::error_already_set();
    return py::none();
}

py::object binding_repr(py::handle, py::tuple a) {
    py::object self = a[0];
    return py::str("StatePropBinding(") + py::str(self.attr(QD_K("_state"))) + py::str(", '") +
           py::str(self.attr(QD_K("_attr_name"))) + py::str("')");
}

bool has_attr(py::handle obj, const char *name) {
    // hasattr(obj, name): an error raised by the lookup counts as missing, as hasattr has it.
    PyObject *found = nullptr;
    int r = _PyObject_LookupAttr(obj.ptr(), qd::K(name).ptr(), &found);
    Py_XDECREF(found);
    if (r < 0) PyErr_Clear();
    return r == 1;
}

py::object get_attr_or(py::handle obj, const char *name, py::object fallback) {
    PyObject *v = PyObject_GetAttr(obj.ptr(), qd::K(name).ptr());
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return fallback;
}

// The data dictionary's own change flag (its instance attribute `_needs_update`), or a null
// object when it keeps none.
py::object change_flag(py::handle data) {
    PyObject **dp = _PyObject_GetDictPtr(data.ptr());
    if (!dp || !*dp) return py::object();
    PyObject *flag = PyDict_GetItemWithError(*dp, QD_K("_needs_update").ptr());
    if (!flag && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(flag);
}

// Whether setting `name` as an attribute of the data dictionary `data` would only store `value`
// under that key once more: the item already is that very object, the name is a public key and
// no instance attribute, and there is no nested `options` dictionary that the attribute form also
// writes into.
bool attribute_write_repeats_item(py::handle data, py::handle name, py::handle value) {
    if (!PyUnicode_Check(name.ptr()) || PyUnicode_GET_LENGTH(name.ptr()) == 0 ||
        PyUnicode_READ_CHAR(name.ptr(), 0) == '_')
        return false;
    PyObject *item = PyDict_GetItemWithError(data.ptr(), name.ptr());
    if (!item) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    if (item != value.ptr()) return false;
    PyObject *options = PyDict_GetItemWithError(data.ptr(), QD_K("options").ptr());
    if (options) return !PyDict_Check(options);
    if (PyErr_Occurred()) throw py::error_already_set();
    PyObject **dp = _PyObject_GetDictPtr(data.ptr());
    if (!dp || !*dp) return true;
    int own = PyDict_Contains(*dp, name.ptr());
    if (own < 0) throw py::error_already_set();
    return own == 0;
}

// The code of the data's change callback that bind_to installs (trigger_all_callbacks).
PyObject *g_trigger_code = nullptr;

// data[name] = value with the data's change callback held back when it is the one bind_to
// installed: that callback only runs the pulls of the data's bindings, and each pull leaves
// alone a write made while `_updating_from_state` is up, as a push's own write is. The callback
// is put back at once, whatever the write does.
void store_without_pulls(py::handle data, py::handle name, py::handle value) {
    PyObject **dp = _PyObject_GetDictPtr(data.ptr());
    PyObject *own = dp ? *dp : nullptr;
    static PyObject *key = PyUnicode_InternFromString("_update_callback");
    PyObject *cb = own && g_trigger_code ? PyDict_GetItemWithError(own, key) : nullptr;
    if (!cb && PyErr_Occurred()) throw py::error_already_set();
    if (!cb || !PyFunction_Check(cb) || PyFunction_GET_CODE(cb) != g_trigger_code) {
        if (PyObject_SetItem(data.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
        return;
    }
    py::object held = py::reinterpret_borrow<py::object>(cb);
    py::object dict = py::reinterpret_borrow<py::object>(own);
    if (PyDict_SetItem(own, key, Py_None) < 0) throw py::error_already_set();
    int rc = PyObject_SetItem(data.ptr(), name.ptr(), value.ptr());
    {
        py::error_scope keep;  // a failed write's error survives the callback being put back
        if (PyDict_SetItem(dict.ptr(), key, held.ptr()) < 0) PyErr_Clear();
    }
    if (rc < 0) throw py::error_already_set();
}

// Push: the state's new value into the component's data, then the session core's update.
//
// For a component whose `prop` is its data dictionary (a `vuetify` object), reading `prop`
// runs the component's update check, which already sends the value just stored. Writing the same
// value through `prop` again would only flag the dictionary anew, and a second `update_cm` would
// send the same record again, with a third send at the component's next update check; so the
// repeated write is left out, and the push's own `update_cm` runs unless the update check has
// just handed this change over (the flag the item write raised is down again).
py::object state_to_component(py::handle state, py::tuple a) {
    py::tuple s = py::reinterpret_borrow<py::tuple>(state);
    py::object component = s[0], prop_name = s[1], value = a[0];
    py::object data = component.attr(QD_K("_data"));
    data.attr(QD_K("_updating_from_state")) = true;
    try {
        bool stored = false;
        if (PyDict_Check(data.ptr())) {
            store_without_pulls(data, prop_name, value);
            stored = true;
        }
        py::object flag = stored ? change_flag(data) : py::object();
        bool flagged = flag && flag.ptr() == Py_True;
        py::object prop = py::reinterpret_steal<py::object>(PyObject_GetAttr(component.ptr(), QD_K("prop").ptr()));
        if (!prop) {
            qd::clear_ordinary_error();
        } else if (!(stored && prop.is(data) && attribute_write_repeats_item(data, prop_name, value))) {
            if (PyObject_SetAttr(prop.ptr(), prop_name.ptr(), value.ptr()) < 0) qd::clear_ordinary_error();
        }
        flag = flagged ? change_flag(data) : py::object();
        bool handed_over = flag && flag.ptr() == Py_False && has_attr(component, "_check_data_update");
        PyObject *cid = handed_over ? nullptr : PyObject_GetAttr(component.ptr(), QD_K("id").ptr());
        if (cid) {
            py::object id = py::reinterpret_steal<py::object>(cid);
            qd::from_import(main_module.c_str(), "update_cm")(id);
        } else if (!handed_over) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
        }
    } catch (...) {
        // Lower the flag without losing the pending exception.
        py::error_scope keep;
        if (PyObject_SetAttr(data.ptr(), QD_K("_updating_from_state").ptr(), Py_False) < 0) PyErr_Clear();
        throw;
    }
    data.attr(QD_K("_updating_from_state")) = false;
    return py::none();
}

py::object convert_like_state(py::object component_value, py::handle state_value) {
    bool numeric_state = PyLong_Check(state_value.ptr()) || PyFloat_Check(state_value.ptr());
    if (!numeric_state || !PyUnicode_Check(component_value.ptr())) return component_value;
    int has_dot = PySequence_Contains(component_value.ptr(), py::str(".").ptr());
    if (has_dot < 0) throw py::error_already_set();
    PyObject *target = has_dot ? (PyObject *)&PyFloat_Type : (PyObject *)&PyLong_Type;
    PyObject *converted = PyObject_CallOneArg(target, component_value.ptr());
    if (converted) return py::reinterpret_steal<py::object>(converted);
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError))
        throw py::error_already_set();
    PyErr_Clear();
    return component_value;
}

// Pull: a write into the component's data flows back into the state attribute.
py::object new_update_callback(py::handle state, py::tuple) {
    py::tuple s = py::reinterpret_borrow<py::tuple>(state);
    py::object binding = s[0], component = s[1], prop_name = s[2];
    py::object data = component.attr(QD_K("_data"));
    if (qd::truthy(get_attr_or(data, "_triggering_callbacks", py::bool_(false)))) return py::none();
    if (qd::truthy(get_attr_or(data, "_updating_from_state", py::bool_(false)))) return py::none();
    try {
        py::object value;
        if (has_attr(component, "_data") && PyDict_Check(data.ptr())) {
            value = data.attr(QD_K("get"))(prop_name);
        } else {
            value = component.attr(QD_K("prop")).attr(prop_name);
        }
        if (has_attr(value, "_state") && has_attr(value, "_attr_name")) value = value.attr(QD_K("value"));
        py::object st = binding.attr(QD_K("_state"));
        py::object attr_name = binding.attr(QD_K("_attr_name"));
        py::object current = st.attr(QD_K("get_value"))(attr_name);
        value = convert_like_state(value, current);
        if (values_differ(value, current)) {
            if (PyObject_SetAttr(st.ptr(), attr_name.ptr(), value.ptr()) < 0) throw py::error_already_set();
        }
    } catch (py::error_already_set &err) {
        if (err.matches(PyExc_KeyError) || err.matches(PyExc_AttributeError)) return py::none();
        throw;
    }
    return py::none();
}

py::object trigger_all_callbacks(py::handle state, py::tuple) {
    py::set done;
    // The pulls of this run are the ones present when it starts.
    py::list callbacks = py::list(py::reinterpret_borrow<py::object>(state).attr(QD_K("values"))());
    for (auto cb : callbacks) {
        if (done.contains(cb)) continue;
        done.add(cb);
        cb();
    }
    return py::none();
}

py::object binding_bind_to(py::handle, py::tuple a) {
    py::object self = a[0], component = a[1], prop_name = a[2];
    py::object state = self.attr(QD_K("_state"));
    py::object attr_name = self.attr(QD_K("_attr_name"));
    py::object rv = state.attr(QD_K("get_reactive"))(attr_name);
    // A component without a data dictionary that keeps attributes is refused before anything is
    // registered: a push left behind would fail at every later change of the attribute.
    py::object data = component.attr(QD_K("_data"));
    if (!has_attr(data, "_prop_callbacks")) data.attr(QD_K("_prop_callbacks")) = py::dict();
    py::object prop_callbacks = data.attr(QD_K("_prop_callbacks"));

    py::object identity = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(component.ptr()));
    if (!identity) throw py::error_already_set();
    // One push per (attribute, data key) of a component: binding the same pair again replaces it.
    py::tuple record_key = py::make_tuple(attr_name, prop_name);
    py::object bindings = state.attr(QD_K("_component_bindings"));
    if (qd::contains(bindings, identity)) {
        py::object earlier = py::object(bindings[identity]).attr(QD_K("get"))(record_key);
        if (!earlier.is_none()) {
            int still = PySequence_Contains(py::object(rv.attr(QD_K("_callbacks"))).ptr(), earlier.ptr());
            if (still < 0) throw py::error_already_set();
            if (still) rv.attr(QD_K("remove_callback"))(earlier);
        }
    }

    std::string qual = "StatePropBinding.bind_to.<locals>.";
    py::object push = function("state_to_component", qual + "state_to_component", {qd::arg("v")}, state_to_component,
                               py::make_tuple(component, prop_name));
    rv.attr(QD_K("add_callback"))(push);

    auto record = [&] {
        py::object entry = bindings.attr(QD_K("setdefault"))(identity, py::dict());
        entry[record_key] = push;
    };
    if (!qd::contains(prop_callbacks, prop_name)) {
        prop_callbacks[prop_name] = function("new_update_callback", qual + "new_update_callback", {},
                                             new_update_callback, py::make_tuple(self, component, prop_name));
        py::object trigger = function("trigger_all_callbacks", qual + "trigger_all_callbacks", {},
                                      trigger_all_callbacks, prop_callbacks);
        if (!g_trigger_code && PyFunction_Check(trigger.ptr()))
            g_trigger_code = py::reinterpret_borrow<py::object>(PyFunction_GET_CODE(trigger.ptr())).release().ptr();
        data.attr(QD_K("_update_callback")) = trigger;
    }
    record();
    push(rv.attr(QD_K("value")));
    return py::none();
}

}  // namespace

PYBIND11_MODULE(reactive, m) {
    names.bind(m);
    module_name = py::str(m.attr(QD_K("__name__")));
    main_module = module_name.substr(0, module_name.rfind('.') + 1) + "main";
    using qd::arg;

    py::object rv = make_class(m, "ReactiveValue", kReactiveValueDoc);
    method(rv, "__init__", {arg("value", py::none()), arg("callback", py::none())}, rv_init);
    property(rv, "value", rv_get_value, rv_set_value, nullptr, nullptr);
    method(rv, "add_callback", {arg("callback")}, rv_add_callback,
           "添加回调函数\n\nAdds `callback`, called with the new value on each change, unless an equal one is "
           "there already. Returns None.\n\nExample:\n    rv.add_callback(print)");
    method(rv, "remove_callback", {arg("callback")}, rv_remove_callback,
           "移除回调函数\n\nRemoves `callback` if it is there. Returns None.\n\nExample:\n    "
           "rv.remove_callback(print)");
    method(rv, "clear_callbacks", {}, rv_clear_callbacks,
           "清除所有回调函数\n\nRemoves every callback. Returns None.\n\nExample:\n    rv.clear_callbacks()");
    method(rv, "__repr__", {}, rv_repr);

    py::object state = make_class(m, "State", kStateDoc);
    method(state, "__init__", {qd::varkw("initial_data")}, state_init, "初始化状态容器");
    method(state, "__getattr__", {arg("name")}, state_getattr, "获取属性绑定对象");
    method(state, "__setattr__", {arg("name"), arg("value")}, state_setattr, "设置属性值，自动触发回调");
    method(state, "update", {qd::varkw("kwargs")}, state_update, kUpdateDoc);
    method(state, "get_reactive", {arg("name")}, state_get_reactive,
           "获取响应式对象\n\nReturns the ReactiveValue behind the attribute `name`; AttributeError when "
           "there is none.\n\nExample:\n    state.get_reactive(\"count\").add_callback(print)");
    method(state, "get_value", {arg("name")}, state_get_value,
           "直接获取属性的实际值\n\nReturns the current value of the attribute `name` (not a binding); "
           "AttributeError when there is none.\n\nExample:\n    n = state.get_value(\"count\")");
    method(state, "watch", {arg("prop_name")}, state_watch, kWatchDoc);
    method(state, "__repr__", {}, state_repr);

    py::object binding = make_class(m, "StatePropBinding", kBindingDoc);
    method(binding, "__init__", {arg("state"), arg("attr_name")}, binding_init, "初始化绑定包装器");
    property(binding, "value", binding_get_value, binding_set_value, "获取当前值", "设置属性值");
    method(binding, "bind_to", {arg("component"), arg("prop_name")}, binding_bind_to,
           "绑定到组件的属性\n\nBinds the attribute to the key `prop_name` of `component`'s data, both ways: a "
           "change of the\nattribute updates the component, a write into that key updates the attribute. "
           "Components\ncall it for every option given as a binding. Returns None.\n\nExample:\n    "
           "state.title.bind_to(qd.text(\"\"), \"text\")");
    method(binding, "__repr__", {}, binding_repr);

    auto installed = [](py::object &cls, const char *name) {
        PyObject *v = PyDict_GetItemString(reinterpret_cast<PyTypeObject *>(cls.ptr())->tp_dict, name);
        Py_XINCREF(v);
        return v;
    };
    g_state_get_value = installed(state, "get_value");
    g_state_get_reactive = installed(state, "get_reactive");
    g_rv_value = installed(rv, "value");
}
