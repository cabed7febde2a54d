// File-key map: short opaque keys for media files, each with an expiry moment and a temporary
// flag, so a temporary file can later be deleted together with its key.
//
// `FileKeyMap` is an ordinary Python class whose methods are generated functions with C++ bodies;
// its state is plain instance attributes (`_map`, `_tokenfold`, `cleanup_interval`).
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/types.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// The module's namespace: `uuid`, `time` and `os` are read from it at every call, so that a test
// replacing `tokenfold.time` sees its clock used.
qd::ModuleNames names;

py::object now() { return names.get("time").attr("time")(); }

py::str concat(py::handle a, py::handle b) {
    PyObject *joined = PyUnicode_Concat(a.ptr(), b.ptr());
    if (!joined) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(joined);
}

py::object init(py::handle, py::tuple a) {
    py::object self = a[0];
    self.attr("_map") = py::dict();
    self.attr("_tokenfold") = py::dict();
    self.attr("cleanup_interval") = a[1];
    return py::none();
}

py::object add(py::handle, py::tuple a) {
    py::object self = a[0], media_file = a[1], expiration_time = a[2], temp = a[3];
    // `os` and `hashlib` are the method's own imports, made when it runs.
    py::object os = qd::import_module("os");
    py::object hashlib = qd::import_module("hashlib");

    py::object key;
    py::object path_mod = os.attr("path");
    if (qd::truthy(path_mod.attr("exists")(media_file))) {
        py::object mtime = path_mod.attr("getmtime")(media_file);
        py::str text = concat(concat(qd::formatted(media_file), py::str("_")), qd::formatted(mtime));
        key = hashlib.attr("md5")(text.attr("encode")("utf-8")).attr("hexdigest")();
    } else {
        key = py::str(names.get("uuid").attr("uuid4")());
    }

    py::object map = self.attr("_map");
    if (map.contains(key)) return key;
    py::object expires = now() + expiration_time;
    map[key] = py::make_tuple(media_file, expires, temp);
    py::object reverse = self.attr("_tokenfold");
    reverse[media_file] = key;
    return key;
}

py::object get(py::handle, py::tuple a) { return a[0].attr("_map").attr("get")(a[1]); }

py::object delete_key(py::handle, py::tuple a) {
    py::object self = a[0], key = a[1];
    py::object map = self.attr("_map");
    if (!map.contains(key)) return py::none();
    py::object entry = map[key];
    py::object path = entry[py::int_(0)];
    py::object temp = entry[py::int_(2)];
    if (qd::equals(temp, Py_True)) {
        try {
            names.get("os").attr("remove")(path);
        } catch (py::error_already_set &err) {
            // A temporary file that is already gone counts as removed: its key must go too, or
            // every later cleanup would stop at it again.
            if (!err.matches(PyExc_FileNotFoundError)) throw;
        }
    }
    map.attr("__delitem__")(key);
    self.attr("_tokenfold").attr("pop")(path, py::none());
    return py::none();
}

py::object cleanup_expired_keys(py::handle, py::tuple a) {
    py::object self = a[0];
    py::object current = now();
    py::object map = self.attr("_map");
    py::list expired;
    for (auto item : map.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object entry = pair[1];
        py::object expires = entry[py::int_(1)];
        if (qd::compare(expires, Py_LT, current)) expired.append(pair[0]);
    }
    py::object remove = self.attr("delete");
    for (auto key : expired) remove(key);
    return py::none();
}

}  // namespace

PYBIND11_MODULE(tokenfold, m) {
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("time") = py::module_::import("time");
    m.attr("os") = py::module_::import("os");
    names.bind(m);
    std::string module = py::str(m.attr("__name__"));

    py::object cls = qd::make_class("FileKeyMap", py::tuple(), py::dict(), module.c_str(), "FileKeyMap");
    auto method = [&](const char *name, std::vector<qd::Param> params, qd::Body body) {
        cls.attr(name) = qd::make_function(qd::method_spec(module, "FileKeyMap", name, std::move(params)), body);
    };
    method("__init__", {qd::arg("cleanup_interval", py::int_(600))}, init);
    method("add",
           {qd::arg("media_file"), qd::arg("expiration_time", py::int_(1200)), qd::arg("temp", py::bool_(false))}, add);
    method("get", {qd::arg("key")}, get);
    method("delete", {qd::arg("key")}, delete_key);
    method("_cleanup_expired_keys", {}, cleanup_expired_keys);
    m.attr("FileKeyMap") = cls;

    m.attr("file_key_map") = cls();
}
