// The localStorage bridge: the session core's LocalStorage, and `testit`, which mirrors the
// browser's localStorage into a dict (and the shared store) from the browser's storage answers.
#include "parlune.hpp"

namespace parlune {

py::object localStorage() { return G("LocalStorage")(); }

py::dict mapping_entries(py::handle data) {
    py::dict entries;
    if (!PyDict_Check(data.ptr()) && !PyObject_HasAttrString(data.ptr(), "keys")) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not a mapping", Py_TYPE(data.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (PyDict_Merge(entries.ptr(), data.ptr(), 1) < 0) throw py::error_already_set();
    return entries;
}

py::object handle_local_storage_events(py::handle mirror_handle, py::tuple v) {
    py::dict mirror = py::reinterpret_borrow<py::dict>(mirror_handle);
    py::object event = v[0];
    py::object get = event.attr("get");
    py::object type = get("type");
    if (qd::equals(type, "localStorage_sync")) {
        py::dict data = mapping_entries(get("data", py::dict()));
        mirror.clear();
        mirror.attr("update")(data);
        for (auto item : py::list(mirror.attr("items")())) {
            py::object store = G("qd").attr("store");
            store[item[py::int_(0)]] = item[py::int_(1)];
        }
        G("myprint")(LS_SYNCED, mirror);
    } else if (qd::equals(type, "localStorage_set")) {
        py::object raw = get("data", py::dict());
        py::dict data = mapping_entries(raw);
        mirror.attr("update")(data);
        for (auto item : data) {
            py::object store = G("qd").attr("store");
            store[item.first] = item.second;
        }
        G("myprint")(LS_SET, raw);
    } else if (qd::equals(type, "localStorage_clear")) {
        mirror.clear();
        G("myprint")(LS_CLEARED);
    }
    return py::none();
}

py::object lsp_data(py::handle self) {
    // Read from the instance itself, so a view without `_data` never recurses into __getattr__.
    PyObject **dictptr = _PyObject_GetDictPtr(self.ptr());
    if (dictptr && *dictptr) {
        PyObject *d = PyDict_GetItemString(*dictptr, "_data");
        if (d) return py::reinterpret_borrow<py::object>(d);
    }
    return py::dict();
}

py::object lsp_init(py::handle, py::tuple v) {
    py::setattr(v[0], "_data", v[1]);
    return py::none();
}
py::object lsp_get(py::handle, py::tuple v) { return lsp_data(v[0]).attr("get")(v[1], v[2]); }
py::object lsp_getitem(py::handle, py::tuple v) { return lsp_data(v[0]).attr("get")(v[1]); }
// A missing attribute reads the entry of that name, or None; dunder names keep the usual
// AttributeError, as for ObservableDict, so copy, pickle and friends find no stray None.
py::object lsp_getattr(py::handle, py::tuple v) {
    if (is_dunder(v[1].ptr())) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", Py_TYPE(v[0].ptr())->tp_name,
                     v[1].ptr());
        throw py::error_already_set();
    }
    return lsp_data(v[0]).attr("get")(v[1]);
}
py::object lsp_items(py::handle, py::tuple v) { return lsp_data(v[0]).attr("items")(); }
py::object lsp_keys(py::handle, py::tuple v) { return lsp_data(v[0]).attr("keys")(); }
py::object lsp_values(py::handle, py::tuple v) { return lsp_data(v[0]).attr("values")(); }

py::object testit(py::kwargs) {
    py::dict mirror;
    py::object handler =
        qd::make_function(qd::function_spec(MODULE_NAME, "handle_localStorage_events", {qd::arg("event")},
                                            "testit.<locals>.handle_localStorage_events"),
                          handle_local_storage_events, mirror);
    py::dict handlers;
    handlers["localStorage_sync"] = handler;
    handlers["localStorage_set"] = handler;
    handlers["localStorage_clear"] = handler;
    getcm().attr("add_component")("testit", py::dict(), "handlers"_a = handlers);

    const char *q = "testit.<locals>.LocalStorageProps";
    auto method = [q](const char *name, std::vector<qd::Param> params) {
        return qd::method_spec(MODULE_NAME, q, name, std::move(params));
    };
    py::dict ns;
    ns["__init__"] = qd::make_function(method("__init__", {qd::arg("data")}), lsp_init);
    ns["get"] = qd::make_function(method("get", {qd::arg("key"), qd::arg("default", py::none())}), lsp_get);
    ns["__getattr__"] = qd::make_function(method("__getattr__", {qd::arg("name")}), lsp_getattr);
    ns["__getitem__"] = qd::make_function(method("__getitem__", {qd::arg("key")}), lsp_getitem);
    ns["items"] = qd::make_function(method("items", {}), lsp_items);
    ns["keys"] = qd::make_function(method("keys", {}), lsp_keys);
    ns["values"] = qd::make_function(method("values", {}), lsp_values);
    py::object cls = qd::make_class("LocalStorageProps", py::make_tuple(), ns, MODULE_NAME, q);
    return cls(mirror);
}

}  // namespace parlune
