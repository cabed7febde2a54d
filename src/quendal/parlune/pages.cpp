// Pages: the page module registry, page keys, the purge and restore of a page's records, page
// navigation and refresh.
#include "parlune.hpp"

namespace parlune {

// ---------------------------------------------------------------------------------------------
// Page module registry

py::object mymodules_init(py::handle, py::tuple v) {
    // The mapping lives in one instance attribute, which get and add below read afresh on each
    // call.
    py::setattr(v[0], "_data", py::dict());
    return py::none();
}

py::object mymodules_get(py::handle, py::tuple v) {
    py::object data = v[0].attr("_data");
    // An unknown page name gives None instead of raising KeyError.
    if (qd::contains(data, v[1])) return data[v[1]];
    return py::none();
}

py::object mymodules_add(py::handle, py::tuple v) {
    // The name "_data" is reserved: adding under it replaces the whole mapping instead of storing
    // one entry, and later lookups go to the new object.
    if (qd::equals(v[1], "_data")) {
        // The generic setter writes the attribute directly, without going through a __setattr__
        // the type may define.
        if (PyObject_GenericSetAttr(v[0].ptr(), py::str("_data").ptr(), v[2].ptr()) < 0) throw py::error_already_set();
    } else {
        py::object data = v[0].attr("_data");
        data[v[1]] = v[2];
    }
    return py::none();
}

py::object make_mymodules() {
    py::dict ns;
    ns["__init__"] = qd::make_function(qd::method_spec(MODULE_NAME, "mymodules", "__init__", {}), mymodules_init);
    ns["get"] =
        qd::make_function(qd::method_spec(MODULE_NAME, "mymodules", "get", {qd::arg("pagename")}), mymodules_get);
    ns["add"] = qd::make_function(
        qd::method_spec(MODULE_NAME, "mymodules", "add", {qd::arg("pagename"), qd::arg("value")}), mymodules_add);
    return qd::make_class("mymodules", py::make_tuple(), ns, MODULE_NAME, "mymodules");
}

// ---------------------------------------------------------------------------------------------
// Page keys. Nested pages are keyed with "___" for "/" everywhere (records, page element, CSS).

py::object page_key(py::handle pagename) {
    // "main" is its own key. A page "docs/intro" becomes "second_docs___intro".
    if (qd::equals(pagename, "main")) return py::reinterpret_borrow<py::object>(pagename);
    return add(py::str("second_"), pagename.attr("replace")("/", "___"));
}

// ---------------------------------------------------------------------------------------------
// Page component purge and restore

py::object clear_page_cm(py::object pagename) {
    py::object key = page_key(pagename);
    py::list ids;
    // The ids are collected first and deleted afterwards, because removing entries from a dict
    // while iterating over it raises RuntimeError.
    for (auto item : getcm().attr("components").attr("values")()) {
        if (qd::equals(item[py::str("page")], key)) ids.append(item[py::str("id")]);
    }
    for (auto id : ids) {
        py::object components = getcm().attr("components");
        if (PyObject_DelItem(components.ptr(), id.ptr()) < 0) throw py::error_already_set();
    }
    return py::none();
}

py::object restore_page_cm(py::object pagename) {
    py::object key = page_key(pagename);
    // The template records come from the global "cm", the live ones from getcm(). Only live
    // records are walked, so a template record with no live counterpart is not added. With live
    // ids a, b and x on the page and a and b in the template, a and b are reset and x is deleted.
    py::object template_components = G("cm").attr("components");
    py::list template_ids(template_components.attr("keys")());
    py::object components = getcm().attr("components");
    py::object deepcopy = G("copy").attr("deepcopy");
    py::list gone;
    // Replacing values keeps the size, so the walk goes on over the same mapping.
    py::list walk(components.attr("items")());
    for (auto pair : walk) {
        py::object record = pair[py::int_(1)];
        if (!qd::equals(record[py::str("page")], key)) continue;
        py::object id = record[py::str("id")];
        if (qd::contains(template_ids, id)) {
            // A deep copy keeps later changes to the live record, nested values included, from
            // reaching the template that the next restore reads.
            components[id] = deepcopy(template_components[id]);
        } else {
            // A record the template does not know was added after it; its deletion waits until the
            // walk is over.
            gone.append(id);
        }
    }
    for (auto id : gone) {
        py::object current = getcm().attr("components");
        if (PyObject_DelItem(current.ptr(), id.ptr()) < 0) throw py::error_already_set();
    }
    return py::none();
}

// ---------------------------------------------------------------------------------------------
// Page navigation and refresh

py::object openpage(py::object pagename, py::object pagetitle, py::object reload) {
    // "docs/intro.py" is opened as "docs/intro", so both spellings lead to the same key.
    if (qd::truthy(pagename.attr("endswith")(".py"))) pagename = pagename[py::slice(0, -3, 1)];
    // The value is compared with True, not tested for truth: a non-empty string does not purge the
    // page, though it still travels in the payload.
    if (qd::equals(reload, py::bool_(true))) {
        py::object key = page_key(pagename);
        py::object components = getcm().attr("components");
        py::list ids;
        for (auto item : components.attr("items")())
            if (qd::equals(item[py::int_(1)][py::str("page")], key)) ids.append(item[py::int_(0)]);
        for (auto id : ids)
            if (PyObject_DelItem(components.ptr(), id.ptr()) < 0) throw py::error_already_set();
        // Dropped records that are part of reference cycles are freed here and do not linger until
        // a later automatic collection.
        G("gc").attr("collect")();
    }
    py::object current;
    // "header_bar" is stored without the "second_" prefix that page_key would give it.
    if (qd::equals(pagename, "main") || qd::equals(pagename, "header_bar")) {
        current = pagename;
    } else {
        current = page_key(pagename);
    }
    py::setattr(G("config"), "cp", current);
    py::dict payload;
    // The payload carries the plain name with its slashes, while config.cp holds the key form.
    payload["pagename"] = pagename;
    payload["pagetitle"] = pagetitle;
    payload["reload"] = reload;
    G("send_message")("openpage", payload);
    return py::none();
}

py::object reload_page() {
    py::object key = G("get_context_var")(G("context_page"));
    py::object name = key;
    // Seven is the length of "second_": "second_docs___intro" becomes "docs___intro", and the next
    // line makes it "docs/intro". This undoes page_key for names that contain no "___" of their
    // own.
    if (qd::truthy(key.attr("startswith")("second_"))) name = key[py::slice(7, PY_SSIZE_T_MAX, 1)];
    name = name.attr("replace")("___", "/");
    // With reload true, openpage purges the page's records before its message goes out.
    G("openpage")(name, "reload"_a = true);
    return py::none();
}

py::object refresh(py::args args, py::kwargs kwargs) {
    // Arguments arrive as raw args and kwargs, so the arity errors Python would raise for a plain
    // signature are raised by hand.
    if (args.size() > 1) {
        PyErr_Format(PyExc_TypeError, "refresh() takes from 0 to 1 positional arguments but %zd were given",
                     (Py_ssize_t)args.size());
        throw py::error_already_set();
    }
    py::object pagename = args.size() ? py::object(args[0]) : py::object(py::str(""));
    if (kwargs.contains("pagename")) {
        if (args.size()) throw py::type_error("refresh() got multiple values for argument 'pagename'");
        pagename = kwargs["pagename"];
        // The name is passed on by position below; left in kwargs as well, it would make
        // refresh_page raise its "multiple values" error.
        PyDict_DelItemString(kwargs.ptr(), "pagename");
    }
    G("refresh_page")(pagename, **kwargs);
    return py::none();
}

py::object refresh_page(py::args args, py::kwargs kwargs) {
    if (args.size() > 1) {
        PyErr_Format(PyExc_TypeError, "refresh_page() takes from 0 to 1 positional arguments but %zd were given",
                     (Py_ssize_t)args.size());
        throw py::error_already_set();
    }
    if (args.size() && kwargs.contains("pagename"))
        throw py::type_error("refresh_page() got multiple values for argument 'pagename'");
    py::object taskid = qd::read_option(kwargs, "taskid");
    py::object state = qd::read_option(kwargs, "session_state", py::object());
    // This tests for a null object, not for None: only a null state is replaced by the current
    // session's.
    if (!state) state = G("session").attr("get_session_state")();
    py::object components = G("get_active_components")(state, taskid);
    py::object mutations = state.attr("mutations")();
    py::dict payload;
    payload["mutations"] = mutations;
    payload["components"] = components;
    G("send_message")("server_mutation", payload);
    return py::none();
}

// The body of the coroutine: build the frame, then hand back the socket's send to be awaited.
py::object refresh_page_as_body(py::handle, py::tuple v) {
    py::object state = v[0];
    // The socket comes from the state passed in, so the frame goes to that session's client
    // whatever the current context is.
    py::object socket = state[py::str("socket")];
    py::object components = G("get_active_components")(state);
    py::object mutations = state.attr("mutations")();
    py::dict frame;
    frame["type"] = "server_mutation";
    frame["mutations"] = mutations;
    frame["components"] = components;
    // The frame goes straight to the socket and not through deliver, so it is neither queued
    // behind an outbox's frames nor counted against its bounds.
    return socket.attr("send_text")(dumps(frame));
}

}  // namespace parlune
