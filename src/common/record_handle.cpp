/*
 * Implements handles that find their component record by `id` through the manager again on each
 * access instead of holding on to it. `make` creates the class and its instance, whose setup
 * `init` passes to the `props` base; the other functions read the record, store event callbacks in
 * it or begin a command payload.
 */
#include "common/record_handle.hpp"

#include "common/types.hpp"
#include "common/values.hpp"

namespace qd::handle {

py::object record(const ModuleNames &names, py::handle self) {
    return names.get("getcm")().attr("components")[self.attr("id")];
}

py::object options(const ModuleNames &names, py::handle self) {
    return record(names, self)[py::str("content")][py::str("options")];
}

py::object init(const ModuleNames &names, py::tuple args) {
    names.get("props").attr("__init__")(args[0], args[1]);
    return py::none();
}

py::object make(const ModuleNames &names, const char *name, py::handle members, const char *module,
                const char *qualname, py::handle record) {
    py::dict ns = py::reinterpret_borrow<py::dict>(members).attr("copy")();
    return make_class(name, py::make_tuple(names.get("props")), ns, module, qualname)(record);
}

py::dict command(py::handle self, py::handle method) {
    py::dict payload;
    payload["cid"] = self.attr("id");
    payload["method"] = method;
    return payload;
}

py::object set_handler(const ModuleNames &names, py::handle self, py::handle key, py::handle callback) {
    py::object rec = names.get("getcm")().attr("components").attr("get")(self.attr("id"));
    // Fetched with `get` rather than through `record`, so that a vanished component ends here
    // quietly.
    if (rec.is_none()) return py::reinterpret_borrow<py::object>(self);
    py::object handlers = rec.attr("get")("handlers");
    if (handlers.is_none()) {
        handlers = py::dict();
        // The new dict goes into the record itself, otherwise the callback stored below would be
        // lost. Setting the same key again replaces the earlier callback.
        rec[py::str("handlers")] = handlers;
    }
    handlers[key] = callback;
    return py::reinterpret_borrow<py::object>(self);
}

// A plain path such as "clips/a.mp4" has an empty scheme and counts as "file", as does any scheme
// other than the two tested.
py::str url_type(py::handle urlparse, py::handle url) {
    py::object scheme = urlparse(url).attr("scheme");
    if (equals(scheme, "http") || equals(scheme, "https")) return py::str("http/https");
    return py::str("file");
}

}  // namespace qd::handle
