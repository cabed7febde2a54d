// The chart component `echarts`: one ECharts chart from an option dictionary. The browser draws
// it; here the record is registered and the handle reads and replaces what the record holds.
#include <pybind11/pybind11.h>

#include "common/common.hpp"
#include "common/record_handle.hpp"

namespace py = pybind11;

namespace {

// Registers a chart record with the component manager and returns a handle whose class is put
// together from the functions made here. The record's `content` dict is the shared state:
// echarts_body() fills it, and the handle's properties read and write it, calling update_cm()
// after a write. resize and clear send a message to the browser and leave that state as it is.
// make_members() runs at import, since echarts_body() needs its result.
constexpr const char *MODULE_NAME = "quendal.qd_ui.echarts";

constexpr const char *ECHARTS_DOC = R"doc(
    A chart drawn by ECharts from an option dict (the library's own format: `xAxis`, `yAxis`,
    `series`, `title`, `tooltip`, `legend`, ...).

    Options:
      option=None         the chart's option dict (None: {})
      width="100%"        the chart's width
      height="400px"      its height
      border=True         a thin border around it
      handlers=None       event handlers by event name, e.g. {"click": fn}
    Other options go with the component's record to the page (`css_class`, ...).

    Returns the chart's handle: writing `.option` (or calling `update_option(option)`) redraws
    it, as do `.width`, `.height` and `.border`; `on_click(fn)` sets the click handler, and
    `resize()` and `clear()` act on the chart in the browser.

    Example:
        c = qd.echarts({"xAxis": {"data": ["Mon", "Tue"]}, "yAxis": {},
                        "series": [{"type": "bar", "data": [5, 8]}]}, height="300px")
    )doc";

qd::ModuleNames names;  // getcm, send_message, props

constexpr const char *PROPERTY_DOC = "The chart's value of this setting; writing it redraws the chart.";

PyObject *ns_members = nullptr;  // the members every call's myprops class is made of (kept for the process)

// The record of the handle's chart, from the component manager of the calling context.
py::object record_of(py::handle handle) { return qd::handle::record(names, handle); }

// Fetches the record afresh on each use, so the properties work on what the manager holds now and
// not on a saved copy.
py::object content_of(py::handle handle) { return record_of(handle)["content"]; }

// One body serves four getters: `key` is the setting's name bound in make_members(), and a[0] is
// the handle.
py::object get_body(py::handle key, py::tuple a) { return content_of(a[0])[key]; }

// Stores the value first and calls update_cm() second, so the update finds the new value. Changing
// the option dict in place, as in c.option["series"] = x, runs the getter only and never gets
// here; assign the option again to have it sent.
py::object set_body(py::handle key, py::tuple a) {
    content_of(a[0])[key] = a[1];
    a[0].attr("update_cm")();
    return py::none();
}

py::object init_body(py::handle, py::tuple a) { return qd::handle::init(names, a); }

py::object update_option_body(py::handle, py::tuple a) {
    // Assigning through the attribute runs the property's setter, and with it update_cm().
    py::setattr(a[0], "option", a[1]);
    return py::none();
}

// `method` is the name bound in make_members(), "resize" or "clear"; both commands share this
// body.
py::object command_body(py::handle method, py::tuple a) {
    names.get("send_message")("call_method", qd::handle::command(a[0], method));
    return py::none();
}

py::object on_click_body(py::handle, py::tuple a) {
    py::object record = record_of(a[0]);
    py::object handlers = record.attr("get")("handlers");
    // echarts_body() stores None when no handlers were given, and `get` also gives None for a
    // missing key; in both cases a dict must exist before "click" can be set. Handlers for other
    // events are kept, and an earlier click handler is replaced.
    if (handlers.is_none()) record["handlers"] = py::dict();
    record_of(a[0])["handlers"]["click"] = a[1];
    return py::none();
}

// Gives a member the dotted name of a class defined inside a function, e.g.
// "echarts.<locals>.myprops.resize". `doc` may stay null, as for __init__ and the setters.
qd::FunctionSpec member(const char *name, std::vector<qd::Param> params, const char *doc = nullptr) {
    return qd::function_spec(MODULE_NAME, name, std::move(params), std::string("echarts.<locals>.myprops.") + name,
                             doc);
}

void make_members() {
    py::dict members;
    members["__init__"] = qd::make_function(member("__init__", {qd::arg("self"), qd::arg("res")}), init_body);
    // For "width" the getter and the setter are both bound to the text "width", which is also the
    // key in `content`, so a further setting needs its name here and its value stored in
    // echarts_body().
    for (const char *key : {"option", "width", "height", "border"}) {
        py::str k(key);
        py::object getter = qd::make_function(member(key, {qd::arg("self")}, PROPERTY_DOC), get_body, k);
        py::object setter = qd::make_function(member(key, {qd::arg("self"), qd::arg("value")}), set_body, k);
        members[key] = qd::make_property(getter, setter);
    }
    members["update_option"] =
        qd::make_function(member("update_option", {qd::arg("self"), qd::arg("option")},
                                 "Redraws the chart from the option dict `option` (the same as writing `.option`)."),
                          update_option_body);
    members["resize"] = qd::make_function(
        member("resize", {qd::arg("self")}, "Fits the chart to its box again (after the box changed size)."),
        command_body, py::str("resize"));
    members["clear"] = qd::make_function(
        member("clear", {qd::arg("self")}, "Clears the chart in the browser; writing `.option` draws it again."),
        command_body, py::str("clear"));
    members["on_click"] = qd::make_function(
        member("on_click", {qd::arg("self"), qd::arg("handler")},
               "Calls `handler` with the event when the user clicks a part of the chart; the event's `value`\n"
               "holds what was clicked (series, name, value)."),
        on_click_body);
    // release() gives up the dict without dropping its reference, so it outlives this function. A
    // static py::object would drop it at exit, when the interpreter may already be gone.
    ns_members = members.release().ptr();
}

py::object echarts_body(py::handle, py::tuple a) {
    py::object option = a[0];
    // A new dict for each call, so charts made without an option do not share one.
    if (option.is_none()) option = py::dict();
    py::dict content;
    content["option"] = option;
    content["width"] = a[1];
    content["height"] = a[2];
    content["border"] = a[3];
    py::dict keywords;
    keywords["content"] = content;
    keywords["handlers"] = a[4];
    py::dict extra = a[5];
    for (auto item : extra) {
        // An extra option may not replace a key set above. `content=...` is the case that can
        // occur, because `handlers` is a named parameter and never lands in the extras; it raises
        // TypeError, as a repeated keyword does in Python, where a plain assignment would silently
        // discard the chart's settings.
        if (PyDict_Contains(keywords.ptr(), item.first.ptr()) == 1) {
            PyErr_Format(PyExc_TypeError, "add_component() got multiple values for keyword argument '%U'",
                         item.first.ptr());
            throw py::error_already_set();
        }
        keywords[item.first] = item.second;
    }
    py::object add = names.get("getcm")().attr("add_component");
    PyObject *record = PyObject_Call(add.ptr(), py::make_tuple("echarts").ptr(), keywords.ptr());
    // A null result means the Python call raised; the pending exception is passed on. Otherwise
    // the new reference is owned by `res`.
    if (!record) throw py::error_already_set();
    py::object res = py::reinterpret_steal<py::object>(record);
    // The shared members go into the `myprops` class here, while `res` is what sets this handle
    // apart from others.
    return qd::handle::make(names, "myprops", ns_members, MODULE_NAME, "echarts.<locals>.myprops", res);
}

}  // namespace

PYBIND11_MODULE(echarts, m) {
    names.bind(m);
    py::module_ core = py::module_::import("quendal.qd_core");
    m.attr("getcm") = core.attr("getcm");
    m.attr("send_message") = core.attr("send_message");
    m.attr("props") = py::module_::import("quendal.qd_core.component").attr("props");
    // Has to run before the first echarts() call, as ns_members is null until then.
    make_members();
    m.attr("echarts") =
        qd::make_function(qd::function_spec(MODULE_NAME, "echarts",
                                            {qd::arg("option", py::none()), qd::arg("width", py::str("100%")),
                                             qd::arg("height", py::str("400px")), qd::arg("border", py::bool_(true)),
                                             qd::arg("handlers", py::none()), qd::varkw("kwargs")},
                                            "", ECHARTS_DOC),
                          echarts_body);
}
