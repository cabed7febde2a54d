// Raw HTML, page-scoped CSS, iframe plug-ins, titles and anchor points.
#include "parlune.hpp"

namespace parlune {

// ---------------------------------------------------------------------------------------------
// Raw HTML and page-scoped CSS

py::object update_style_with_defaults(py::object style, py::kwargs kwargs) {
    // Starts from the declarations in style and adds the keywords it lacks: "color: red; width:
    // 5px" with width="10px" and height="20px" gives "color: red; width: 5px; height: 20px;". A
    // property named twice keeps its first place and takes its last value.
    if (qd::equals(style, py::none())) return py::none();
    py::dict entries;
    for (auto piece : style.attr("split")(";")) {
        py::object p = piece.attr("strip")();
        if (!qd::truthy(p)) continue;
        if (!qd::contains(p, py::str(":"))) continue;
        // Split at the first colon only, so a value that holds colons itself, as a URL does, stays
        // whole.
        py::list halves = p.attr("split")(":", 1);
        entries[halves[0].attr("strip")()] = halves[1].attr("strip")();
    }
    for (auto item : kwargs)
        if (!entries.contains(item.first)) entries[item.first] = item.second;
    py::list parts;
    for (auto item : entries) parts.append(add(add(item.first, py::str(": ")), qd::formatted(item.second)));
    py::object result = py::str("; ").attr("join")(parts);
    if (!qd::truthy(result.attr("endswith")(";"))) result = add(result, py::str(";"));
    return result;
}

py::object html(py::object markup, py::object visible, py::object handlers, py::object is_root_style) {
    py::dict content;
    content["html"] = markup;
    content["visible"] = visible;
    content["is_root_style"] = is_root_style;
    py::object record = getcm().attr("add_component")("html", content, handlers);
    return G("props")(record);
}

// A key that starts with second_ is returned as it is, and css() treats it as an element id. In
// other keys each character outside the ASCII letters and digits becomes a hyphen before page- is
// put in front, so admin/users gives page-admin-users.
py::object get_namespace() {
    py::object key = G("config").attr("cp");
    if (qd::truthy(key.attr("startswith")("second_"))) return key;
    py::object safe = G("re").attr("sub")(NON_ALNUM_PATTERN, "-", key);
    std::string s = py::cast<std::string>(safe);
    bool letter = !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
    if (!letter) safe = add(py::str("page-"), safe);
    return add(py::str("page-"), safe);
}

// Called by re.sub for each rule head that SELECTOR_PATTERN finds. With prefix "." and namespace
// page-main, "h1, h2 {" becomes ".page-main h1,.page-main h2 {". An empty selector, an at-rule or
// a head that starts with a comment goes back unchanged.
py::object add_namespace_to_selector(py::object prefix, py::object ns, py::object match) {
    py::object selector = match.attr("group")(1).attr("strip")();
    if (!qd::truthy(selector) || qd::truthy(selector.attr("startswith")("@")) ||
        qd::truthy(selector.attr("startswith")("/*")))
        return match.attr("group")(0);
    py::list parts;
    for (auto part : selector.attr("split")(",")) {
        py::object p = part.attr("strip")();
        if (!qd::truthy(p)) continue;
        if (qd::equals(p, "{") || qd::equals(p, "}")) {
            parts.append(p);
        } else {
            parts.append(add(add(add(prefix, ns), py::str(" ")), p));
        }
    }
    return add(py::str(",").attr("join")(parts), py::str(" {"));
}

py::object css(py::object css_string, py::object use_namespace, py::object scoped) {
    if (qd::truthy(use_namespace)) {
        py::object ns = G("get_namespace")();
        py::object prefix = py::str(qd::truthy(ns.attr("startswith")("second_")) ? "#" : ".");
        static PyObject *replacer = py::cpp_function(&add_namespace_to_selector).release().ptr();
        // partial fixes prefix and ns, leaving the match as the one argument that re.sub supplies.
        // Text returned by a function is inserted literally, so backslashes in a selector are not
        // read as group references.
        py::object repl = py::module_::import("functools").attr("partial")(py::handle(replacer), prefix, ns);
        css_string = G("re").attr("sub")(SELECTOR_PATTERN, repl, css_string);
    }
    py::object sheet = add(add(py::str("<style>"), qd::formatted(css_string)), py::str("</style>"));
    // The style element travels as a hidden html component. scoped is turned round here, so its
    // default of false registers the sheet as a root style.
    py::object handle = G("html")(sheet, "visible"_a = false, "is_root_style"_a = !qd::truthy(scoped));
    return G("props")(handle);
}

// ---------------------------------------------------------------------------------------------
// Iframe plug-ins

py::object plugin_init(py::handle, py::tuple v) {
    G("props").attr("__init__")(v[0], v[1]);
    return py::none();
}

// record is the one that component() bound to this method. The keywords are merged last, so one
// named componentId or componentType takes the place of the record's own value.
py::object plugin_post_message(py::handle record, py::tuple v) {
    py::dict payload;
    payload["componentType"] = record[py::str("type")];
    payload["componentId"] = record[py::str("id")];
    payload["msg"] = v[1];
    payload.attr("update")(v[2]);
    G("send_message")("postMessage", payload);
    return py::none();
}

py::object component(py::object path, py::object width, py::object height, py::object style, py::object handlers,
                     py::object data) {
    py::object convert = qd::from_import("qd_core.utils", "convertPath2Url");
    py::object url = convert(path);
    G("myprint")(PLUGIN_PATH, url);
    if (handlers.is_none()) handlers = py::dict();
    py::dict content;
    content["src"] = url;
    content["width"] = width;
    content["height"] = height;
    content["style"] = style;
    py::object record = getcm().attr("add_component")("plugin", "content"_a = content, "handlers"_a = handlers);
    if (!data.is_none()) record[py::str("initial_data")] = data;
    // An address that already carries a query gets the id as one more parameter.
    py::str sep(qd::contains(url, py::str("?")) ? "&" : "?");
    // The id is known only once add_component has made the record, so src is written a second
    // time: /map.html with id 7 gives /map.html?componentId=7, and /map.html?v=2 gives
    // /map.html?v=2&componentId=7.
    record[py::str("content")][py::str("src")] =
        add(add(url, add(sep, py::str("componentId="))), text_of(record[py::str("id")]));

    py::dict ns;
    const char *cls_name = "component.<locals>.myprops";
    ns["__init__"] =
        qd::make_function(qd::method_spec(MODULE_NAME, cls_name, "__init__", {qd::arg("res")}), plugin_init);
    ns["postMessage"] =
        qd::make_function(qd::method_spec(MODULE_NAME, cls_name, "postMessage", {qd::arg("msg"), qd::varkw("kwargs")}),
                          plugin_post_message, record);
    // A new class is made for each call, since its postMessage is tied to this call's record.
    py::object cls = qd::make_class("myprops", py::make_tuple(G("props")), ns, MODULE_NAME, cls_name);
    return cls(record);
}

// ---------------------------------------------------------------------------------------------
// Titles and anchors

py::object title(py::object text_str) {
    G("write")(add(py::str("# "), text_str));
    return py::none();
}

py::object anchor_point(py::object anchor_id) {
    static PyObject *escape = py::object(py::module_::import("html").attr("escape")).release().ptr();
    // quote=True turns quotation marks into entities as well, so one inside the id does not end
    // the attribute early.
    py::object id = py::reinterpret_borrow<py::object>(escape)(qd::formatted(anchor_id), "quote"_a = true);
    py::object tmpl = add(add(py::str("<span id=\""), id), py::str("\"></span>"));
    return G("vuetify")(tmpl);
}

}  // namespace parlune
