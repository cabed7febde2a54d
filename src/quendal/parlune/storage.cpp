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

// -- the bound. What one mirror's answers may hold, counted as browsers count their localStorage
// quota: characters of keys and values (a value that is not text by its str()). The count covers
// every entry the answers put into the shared store, which keeps entries that a later sync or a
// clear removed from the mirror, so it bounds the mirror and the store alike. An answer that
// would pass the bound is logged and dropped whole.

Py_ssize_t text_size(py::handle value) {
    if (PyUnicode_Check(value.ptr())) return PyUnicode_GET_LENGTH(value.ptr());
    return PyUnicode_GET_LENGTH(text_of(value).ptr());
}

// The account's total once `data` is stored, and the size of each of its entries.
Py_ssize_t total_after(py::dict account, py::dict data, py::dict &sizes_of_data) {
    py::dict sizes = account["sizes"];
    Py_ssize_t total = py::cast<Py_ssize_t>(account["total"]);
    for (auto item : data) {
        Py_ssize_t size = text_size(item.first) + text_size(item.second);
        PyObject *held = PyDict_GetItemWithError(sizes.ptr(), item.first.ptr());
        if (!held && PyErr_Occurred()) throw py::error_already_set();
        total += size - (held ? PyLong_AsSsize_t(held) : 0);
        sizes_of_data[item.first] = size;
    }
    return total;
}

// Whether `data` fits; when it does, the account holds it from now on.
bool admit(py::dict account, py::dict data, const char *what) {
    py::dict sizes_of_data;
    Py_ssize_t total = total_after(account, data, sizes_of_data);
    py::object bound = G("local_storage_max_chars");
    Py_ssize_t max = bound.is_none() ? 0 : py::cast<Py_ssize_t>(bound);
    if (max > 0 && total > max) {
        G("logging")
            .attr("getLogger")("quendal.storage")
            .attr("warning")(
                py::str("localStorage {} dropped: it would hold {} characters of keys and values, over the bound of {}")
                    .format(py::str(what), py::int_(total), py::int_(max)));
        return false;
    }
    py::dict sizes = account["sizes"];
    sizes.attr("update")(sizes_of_data);
    account["total"] = total;
    return true;
}

// state: (mirror, account)
py::object handle_local_storage_events(py::handle state, py::tuple v) {
    py::dict mirror = py::reinterpret_borrow<py::dict>(state[py::int_(0)]);
    py::dict account = py::reinterpret_borrow<py::dict>(state[py::int_(1)]);
    py::object event = v[0];
    py::object get = event.attr("get");
    py::object type = get("type");
    if (qd::equals(type, "localStorage_sync")) {
        py::dict data = mapping_entries(get("data", py::dict()));
        if (!admit(account, data, "sync")) return py::none();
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
        if (!admit(account, data, "set")) return py::none();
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
    py::dict account;  // what this mirror's answers put into the store: "total", "sizes" by key
    account["total"] = 0;
    account["sizes"] = py::dict();
    py::object handler =
        qd::make_function(qd::function_spec(MODULE_NAME, "handle_localStorage_events", {qd::arg("event")},
                                            "testit.<locals>.handle_localStorage_events"),
                          handle_local_storage_events, py::make_tuple(mirror, account));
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
