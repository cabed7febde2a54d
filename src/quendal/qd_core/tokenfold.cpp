// File-key map: short opaque keys for media files, each with an expiry moment and a temporary
// flag, so a temporary file can later be deleted together with its key.
//
// `FileKeyMap` is an ordinary Python class whose methods are C++; its state is plain instance
// attributes (`_map`, `_tokenfold`, `cleanup_interval`).
#include <pybind11/pybind11.h>

#include <string_view>

namespace py = pybind11;

namespace {

// The module's namespace: `uuid`, `time` and `os` are read from it at every call, so that a test
// replacing `tokenfold.time` sees its clock used.
PyObject *module_dict = nullptr;

py::object module_global(const char *name) {
    PyObject *value = PyDict_GetItemString(module_dict, name);  // borrowed
    if (!value) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object now() { return module_global("time").attr("time")(); }

py::str format_plain(py::handle value) {
    PyObject *text = PyObject_Format(value.ptr(), nullptr);
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::str concat(py::handle a, py::handle b) {
    PyObject *joined = PyUnicode_Concat(a.ptr(), b.ptr());
    if (!joined) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(joined);
}

void init(py::object self, py::object cleanup_interval) {
    self.attr("_map") = py::dict();
    self.attr("_tokenfold") = py::dict();
    self.attr("cleanup_interval") = cleanup_interval;
}

py::object add(py::object self, py::object media_file, py::object expiration_time, py::object temp) {
    // `os` and `hashlib` are the method's own imports, made when it runs.
    py::module_ os = py::module_::import("os");
    py::module_ hashlib = py::module_::import("hashlib");

    py::object key;
    py::object path_mod = os.attr("path");
    if (PyObject_IsTrue(path_mod.attr("exists")(media_file).ptr())) {
        py::object mtime = path_mod.attr("getmtime")(media_file);
        py::str text = concat(concat(format_plain(media_file), py::str("_")), format_plain(mtime));
        key = hashlib.attr("md5")(text.attr("encode")("utf-8")).attr("hexdigest")();
    } else {
        key = py::str(module_global("uuid").attr("uuid4")());
    }

    py::object map = self.attr("_map");
    if (map.contains(key)) return key;
    py::object expires = now() + expiration_time;
    map[key] = py::make_tuple(media_file, expires, temp);
    py::object reverse = self.attr("_tokenfold");
    reverse[media_file] = key;
    return key;
}

py::object get(py::object self, py::object key) { return self.attr("_map").attr("get")(key); }

void delete_key(py::object self, py::object key) {
    py::object map = self.attr("_map");
    if (!map.contains(key)) return;
    py::object entry = map[key];
    py::object path = entry[py::int_(0)];
    py::object temp = entry[py::int_(2)];
    int is_true = PyObject_RichCompareBool(temp.ptr(), Py_True, Py_EQ);
    if (is_true < 0) throw py::error_already_set();
    if (is_true) {
        try {
            module_global("os").attr("remove")(path);
        } catch (py::error_already_set &err) {
            // A temporary file that is already gone counts as removed: its key must go too, or
            // every later cleanup would stop at it again.
            if (!err.matches(PyExc_FileNotFoundError)) throw;
        }
    }
    map.attr("__delitem__")(key);
    self.attr("_tokenfold").attr("pop")(path, py::none());
}

void cleanup_expired_keys(py::object self) {
    py::object current = now();
    py::object map = self.attr("_map");
    py::list expired;
    for (auto item : map.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object entry = pair[1];
        py::object expires = entry[py::int_(1)];
        int lt = PyObject_RichCompareBool(expires.ptr(), current.ptr(), Py_LT);
        if (lt < 0) throw py::error_already_set();
        if (lt) expired.append(pair[0]);
    }
    for (auto key : expired) delete_key(self, py::reinterpret_borrow<py::object>(key));
}

// A plain Python class (instances with `__dict__`, weak references, subclassable) to which the
// C++ methods are attached as instance methods.
py::object make_class(py::module_ &m, const char *name) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    py::object cls = py::reinterpret_borrow<py::object>((PyObject *)&PyType_Type)(name, py::make_tuple(), ns);
    m.attr(name) = cls;
    return cls;
}

// pybind11 treats a function named `__init__` as the constructor of one of its own classes, so
// the initialiser is built under another name and stored as `__init__`.
template <typename F, typename... Extra>
void method(py::object &cls, const char *name, F &&f, const Extra &...extra) {
    const char *built = std::string_view(name) == "__init__" ? "init" : name;
    cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(built), py::is_method(cls), extra...);
}

}  // namespace

PYBIND11_MODULE(tokenfold, m) {
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("time") = py::module_::import("time");
    m.attr("os") = py::module_::import("os");
    module_dict = m.attr("__dict__").ptr();  // lives as long as the module

    py::object cls = make_class(m, "FileKeyMap");
    method(cls, "__init__", &init, py::arg("cleanup_interval") = 600);
    method(cls, "add", &add, py::arg("media_file"), py::arg("expiration_time") = 1200,
           py::arg("temp") = false);
    method(cls, "get", &get, py::arg("key"));
    method(cls, "delete", &delete_key, py::arg("key"));
    method(cls, "_cleanup_expired_keys", &cleanup_expired_keys);

    m.attr("file_key_map") = cls();
}
