// Container slots: `inner_context` pushes a slot entry on the component manager's container
// stack while it is open; its base `PlaceHolder` gives every slot shortcuts that place one
// component of the package into it.
#include <pybind11/pybind11.h>

#include <map>
#include <string>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Handed to the method specs and to both classes, so they report this module as their home.
constexpr const char *kModule = "quendal.qd_core.container";
constexpr const char *kPlaceHolderDoc = R"(基础容器类，提供组件内容的挂载点

A place in a component where other components go (a column, a tab, a slot). Each
shortcut method (button, image, icon, chip, listitem, markdown, md, metric,
plotly_chart, spacer, pickwell, text, text_input, template, write, upload) makes
the component of the same name inside this place and returns it.

Example:
    left, right = qd.columns(2)
    left.button("Go")
)";
constexpr const char *kInnerContextDoc = R"(上下文管理类，用于组件内容的动态挂载和容器栈管理

One slot of a component (a column of qd.columns, a tab of qd.tabs, a card's
header, ...); components give them to you, you do not make them. Inside
`with slot:` (or between slot.start() and slot.end()) every component made is
mounted in that slot; the shortcut methods (slot.button(...), slot.text(...), ...)
do the same for one component.

inner_context(owner_cid, index, sec_id=None, owner="columns"): the owner
component's id, the slot's index, the id of the element it fills and the owner's
kind.

Example:
    left, right = qd.columns(2)
    with left:
        qd.text("In the left column")
)";
constexpr const char *kStartDoc = R"(开始容器，将组件添加到容器栈

Opens the slot: components made from now until end() go into it. Returns the
owner component's id.

Example:
    slot.start(); qd.text("inside"); slot.end()
)";
constexpr const char *kEndDoc = R"(结束容器，从容器栈中移除组件

Closes the slot opened last with start(). Returns None.

Example:
    slot.start(); qd.text("inside"); slot.end()
)";

// The docstring of the shortcut `name` with its parameters.
std::string shortcut_doc(const std::string &name, const std::vector<qd::Param> &params) {
    // Written the way a Python signature reads. For `upload` the result is: label='Upload ...',
    // onsucess=None, **kwargs.
    std::string list;
    for (const auto &p : params) {
        if (!list.empty()) list += ", ";
        if (p.kind == qd::Param::VarArgs) list += "*";
        if (p.kind == qd::Param::VarKeywords) list += "**";
        list += p.name;
        // Tests whether a default object is present, not its truth, so a default of None is still
        // shown as "=None". `repr` puts quotes around string defaults.
        if (p.default_value) list += "=" + std::string(py::str(py::repr(p.default_value)));
    }
    // Built on the first call and reused for the other shortcuts. A new shortcut should get an
    // entry here, or its example shows a call without arguments.
    static const std::map<std::string, std::string> samples = {
        {"button", "\"Go\""},
        {"image", "\"logo.png\", width=80"},
        {"icon", "\"star\""},
        {"chip", "\"python\""},
        {"listitem", "\"Settings\""},
        {"markdown", "\"**bold**\""},
        {"md", "\"**bold**\""},
        {"metric", "\"Users\", \"42\""},
        {"plotly_chart", "{\"data\": [], \"layout\": {}}"},
        {"spacer", ""},
        {"pickwell", "[\"a\", \"b\"]"},
        {"text", "\"Hello\""},
        {"text_input", "label=\"Name\""},
        {"template", "\"<div>{{ data.n }}</div>\", n=1"},
        {"write", "\"**Total:**\", 42"},
        {"upload", "\"Upload a file\""},
    };
    // A name missing from the map is no error: the text below falls back to empty parentheses.
    auto sample = samples.find(name);
    return "Makes qd." + name + "(" + list + ") inside this slot and returns it; see help(qd." + name +
           ") for what the options do.\n\nExample:\n    left, right = qd.columns(2)\n    left." + name + "(" +
           (sample == samples.end() ? std::string() : sample->second) + ")";
}

// Bound in the module's init code, before any slot can be opened.
qd::ModuleNames names;  // getcm, looked up at each opening and closing

// Asks `getcm` each time and keeps nothing, so opening and closing act on the manager that is
// current at that moment.
py::object container_stack() { return names.get("getcm")().attr("container_stack"); }

// ======================================================================== PlaceHolder

py::object placeholder_init(py::handle, py::tuple) { return py::none(); }

// Positional and keyword arguments a shortcut hands to the component function of its name.
struct HandOver {
    py::tuple args;
    py::dict kwargs;
};

// Reads the parameters by position, so each branch depends on the order declared for that name in
// the shortcut table of the init code; changing one means changing the other.
HandOver hand_over(const std::string &name, py::tuple a) {
    // a[0] is the instance; the rest are the shortcut's parameters in declaration order.
    auto pos = [](std::initializer_list<py::handle> items) {
        // Each assignment into the tuple takes its own reference, so the borrowed handles need to
        // live only during this call.
        py::tuple t(items.size());
        size_t i = 0;
        for (py::handle h : items) t[i++] = h;
        return t;
    };
    auto fresh = [](py::handle kw) {
        // Copies the keywords so the call gets a dict separate from the one received. A null
        // result means Python has set an error, which is passed on.
        auto copy = py::reinterpret_steal<py::dict>(PyDict_Copy(kw.ptr()));
        if (!copy) throw py::error_already_set();
        return copy;
    };
    if (name == "button" || name == "write")  // (*args, **kwargs)
        return {py::reinterpret_borrow<py::tuple>(a[1]), fresh(a[2])};
    if (name == "icon") {  // (name, size, color, icon_set): keywords, color only when set
        py::dict kw;
        kw["size"] = a[2];
        py::object color = a[3];
        // A color left at its default is not passed on, so the component function's own default
        // applies.
        if (!color.equal(py::str(""))) kw["color"] = color;
        return {pos({a[1]}), kw};
    }
    if (name == "chip") return {pos({a[1], a[2], a[3]}), py::dict()};
    if (name == "listitem") return {pos({a[1], a[2]}), py::dict()};
    if (name == "markdown" || name == "md") {
        py::dict kw;
        // Passed by keyword even when it is None, so the component function has to accept
        // `handlers`.
        kw["handlers"] = a[2];
        return {pos({a[1]}), kw};
    }
    if (name == "metric") return {pos({a[1], a[2], a[3], a[4]}), py::dict()};
    if (name == "spacer") return {py::tuple(), py::dict()};
    if (name == "pickwell") {  // (items, value, **kwargs): the value as the keyword option
        // Only when set: a `value` keyword, even "", would win over an `index` given for the start.
        py::dict kw;
        // Example: `pickwell(items, index=2)` passes on only `index`, while `pickwell(items, "b")`
        // passes `value="b"`.
        py::object value = a[2];
        if (!value.equal(py::str(""))) kw["value"] = value;
        kw.attr("update")(a[3]);
        return {pos({a[1]}), kw};
    }
    if (name == "upload") {  // (label, onsucess, **kwargs): keyword options only
        py::dict kw;
        kw["label"] = a[1];
        // The shortcut's own parameter is spelled `onsucess`, so a caller's `onsuccess=f` arrives
        // among the extra keywords. The update has to come last: it replaces the None stored here
        // with f.
        kw["onsuccess"] = a[2];
        kw.attr("update")(a[3]);
        return {py::tuple(), kw};
    }
    // image, plotly_chart, text, text_input, template: (first, **kwargs)
    return {pos({a[1]}), fresh(a[2])};
}

// Every shortcut: `with self:` the package's function of the same name (looked up now), handing
// back its result.
py::object shortcut(py::handle state, py::tuple args) {
    // `state` is the name string attached to the function at registration, which lets one body
    // serve all the shortcuts.
    std::string name = py::str(state);
    // Done before the slot is opened, so an error while sorting the arguments leaves the container
    // stack untouched.
    HandOver h = hand_over(name, args);
    // The instance must support `with`. `PlaceHolder` defines no `__enter__` or `__exit__`;
    // `inner_context` adds them.
    return qd::with_block(args[0], [&] {
        py::object fn = qd::from_import("quendal", name.c_str());
        return fn(*h.args, **h.kwargs);
    });
}

// ======================================================================== inner_context

py::object inner_init(py::handle state, py::tuple a) {
    py::handle self = a[0];
    // `state` is the `PlaceHolder` class, given at registration. The constructor is called on the
    // class with the instance passed explicitly, as Python's unbound form does.
    state.attr("__init__")(self);  // PlaceHolder's constructor
    self.attr("id") = a[1];
    self.attr("index") = a[2];
    self.attr("sec_id") = a[3];
    self.attr("owner") = a[4];
    return py::none();
}

// A new dict is made at each opening, so one slot can be opened repeatedly, and changing its
// attributes later does not alter an entry already on the stack.
py::object inner_start(py::handle, py::tuple a) {
    py::handle self = a[0];
    py::dict entry;
    entry["id"] = self.attr("id");
    entry["owner"] = self.attr("owner");
    entry["index"] = self.attr("index");
    entry["sec_id"] = self.attr("sec_id");
    py::object stack = container_stack();
    // The direct C call is used only for an exact list, since it would bypass an `append`
    // overridden in a subclass; other stack types take the method call.
    if (PyList_CheckExact(stack.ptr())) {
        if (PyList_Append(stack.ptr(), entry.ptr()) < 0) throw py::error_already_set();
    } else {
        stack.attr("append")(entry);
    }
    return self.attr("id");
}

// Removes the top entry without checking whose it is, so slots must be closed in reverse order:
// after a.start() and b.start(), a.end() takes b's entry off. On an empty list `pop` raises
// IndexError.
py::object inner_end(py::handle, py::tuple) {
    container_stack().attr("pop")();
    return py::none();
}

// Goes through the instance's `start`, so an override takes part. In `with slot as x`, x is the
// owner component's id and not the slot.
py::object inner_enter(py::handle, py::tuple a) {
    py::handle self = a[0];
    self.attr("start")();
    return self.attr("id");
}

// Runs when the block fails too, so the stack is restored. Returning None lets the exception
// continue to the caller.
py::object inner_exit(py::handle, py::tuple a) {
    a[0].attr("end")();
    return py::none();
}

// Takes the class name as an argument because two classes register their methods through it.
qd::FunctionSpec method(const char *cls, const char *name, std::vector<qd::Param> params, const char *doc = nullptr) {
    return qd::method_spec(kModule, cls, name, std::move(params), doc);
}

}  // namespace

PYBIND11_MODULE(container, m) {
    names.bind(m);
    // `from qd_core import getcm`, by the package's top-level name.
    m.attr("getcm") = qd::from_import("qd_core", "getcm");

    // One string object shared as the default by many parameters in the table below.
    py::str empty("");
    py::dict ns;
    ns["__doc__"] = py::str(kPlaceHolderDoc);
    ns["__init__"] = qd::make_function(method("PlaceHolder", "__init__", {}), placeholder_init);
    struct Shortcut {
        const char *name;
        std::vector<qd::Param> params;
    };
    // The order inside each parameter list is what `hand_over` indexes: for `metric`, a[1] is the
    // label and a[4] is `delta_color`.
    std::vector<Shortcut> shortcuts = {
        {"button", {qd::varargs("args"), qd::varkw("kwargs")}},
        {"image", {qd::arg("src", empty), qd::varkw("kwargs")}},
        {"icon",
         {qd::arg("name"), qd::arg("size", py::int_(16)), qd::arg("color", empty),
          qd::arg("icon_set", py::str("mdi"))}},
        {"chip", {qd::arg("title"), qd::arg("value", empty), qd::arg("onclose", py::none())}},
        {"listitem", {qd::arg("title"), qd::arg("onclick", py::none())}},
        {"markdown", {qd::arg("html"), qd::arg("handlers", py::none())}},
        {"md", {qd::arg("html"), qd::arg("handlers", py::none())}},
        {"metric",
         {qd::arg("label", empty), qd::arg("value", empty), qd::arg("delta", empty), qd::arg("delta_color", empty)}},
        {"plotly_chart", {qd::arg("fig", empty), qd::varkw("kwargs")}},
        {"spacer", {}},
        {"pickwell", {qd::arg("items"), qd::arg("value", empty), qd::varkw("kwargs")}},
        {"text", {qd::arg("text_str"), qd::varkw("kwargs")}},
        {"text_input", {qd::arg("feature", empty), qd::varkw("kwargs")}},
        {"template", {qd::arg("template_str"), qd::varkw("kwargs")}},
        {"write", {qd::varargs("args"), qd::varkw("kwargs")}},
        {"upload", {qd::arg("label", py::str("Upload ...")), qd::arg("onsucess", py::none()), qd::varkw("kwargs")}},
    };
    // The name is used three times: as the method's key in the class, in its docstring, and as the
    // `state` from which `shortcut` finds the component function.
    for (auto &s : shortcuts)
        ns[s.name] = qd::make_function(method("PlaceHolder", s.name, s.params, shortcut_doc(s.name, s.params).c_str()),
                                       shortcut, py::str(s.name));
    // Has to exist before `inner_context` is put together, which needs it both as base class and
    // as the state of its constructor.
    py::object placeholder = qd::make_class(
        "PlaceHolder", py::make_tuple(py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type))), ns, kModule);

    py::dict ins;
    ins["__doc__"] = py::str(kInnerContextDoc);
    ins["__init__"] = qd::make_function(method("inner_context", "__init__",
                                               {qd::arg("owner_cid"), qd::arg("index"), qd::arg("sec_id", py::none()),
                                                qd::arg("owner", py::str("columns"))}),
                                        inner_init, placeholder);
    ins["__enter__"] = qd::make_function(method("inner_context", "__enter__", {}), inner_enter);
    // The three exception arguments are declared because Python passes them when a `with` block
    // ends; `inner_exit` does not read them.
    ins["__exit__"] = qd::make_function(
        method("inner_context", "__exit__", {qd::arg("exc_type"), qd::arg("exc_val"), qd::arg("exc_tb")}), inner_exit);
    ins["start"] = qd::make_function(method("inner_context", "start", {}, kStartDoc), inner_start);
    ins["end"] = qd::make_function(method("inner_context", "end", {}, kEndDoc), inner_end);
    // Inherits the shortcuts from `PlaceHolder` and adds the `with` support they rely on.
    py::object inner = qd::make_class("inner_context", py::make_tuple(placeholder), ins, kModule);

    m.attr("PlaceHolder") = placeholder;
    m.attr("inner_context") = inner;
}
