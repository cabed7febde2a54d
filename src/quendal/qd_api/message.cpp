// Toast messages: `message("Saved")`, `message.success(...)`, `close_all_messages()`.
//
// Each call builds one browser command and hands it to the runtime's `send_message`, imported
// from `parlune` at the moment of sending, so loading this module loads nothing of the runtime.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Turns Python calls into browser commands for toast messages. `_message` does the work of
// showing: its values become one payload dict, sent as a "message" command. A `Message` object
// keeps that function in its `show` attribute, and both calling the object and its per-kind
// methods go through `show`; closing takes a separate path and sends a script instead. Module
// setup has an order to keep: the names are bound and `_message` is set before the shared instance
// is made, because the constructor looks `_message` up.
constexpr const char *MODULE_NAME = "quendal.qd_api.message";

// The options of a message, as both docstrings list them.
constexpr const char *MESSAGE_OPTIONS = R"(    Options (by position in this order, or by name):
      message                       the text shown
      type="info"                   "success", "warning", "info", "error" or "primary"
      plain=False                   a plain (light) background instead of a solid one
      dangerously_use_html_string=False
                                    show `message` as HTML; never with user text
      custom_class=""               an extra CSS class for the toast
      duration=3000                 how long it stays, in milliseconds (0: until closed)
      show_close=False              show a close button
      on_close=None                 accepted but not called
      offset=16                     distance from the edge of the window, in pixels
      placement="top"               "top", "top-left", "top-right", "bottom",
                                    "bottom-left" or "bottom-right"
      grouping=False                merge equal messages into one with a count
      repeat_num=1                  the count shown on a grouped message
    Other keyword options are sent to the browser's message call as they are.

)";

// The documentation is joined from a head, the shared option list and a tail. Head and list both
// end in a blank line, so the pieces meet as separate paragraphs.
constexpr const char *MESSAGE_DOC_HEAD = R"(
    显示消息提示

    参数:
    message: 消息文字
    type: 消息类型，可选值为 success/warning/info/error/primary
    plain: 是否纯色背景
    dangerously_use_html_string: 是否将 message 属性作为 HTML 片段处理
    custom_class: 自定义类名
    duration: 显示时间，单位为毫秒
    show_close: 是否显示关闭按钮
    on_close: 关闭时的回调函数
    offset: 偏移量，单位为像素
    placement: 弹出位置，可选值为 top/top-left/top-right/bottom/bottom-left/bottom-right
    grouping: 是否将消息分组
    repeat_num: 重复次数
    **kwargs: 其他参数

    返回:
    None
    
    Shows a short toast message at the top of the page (`qd.message(...)`).

)";
constexpr const char *MESSAGE_DOC_TAIL = R"(    Returns None.

    Example:
        qd.message("Saved")
        qd.message("Disk almost full", type="warning", duration=0, show_close=True)
    )";

constexpr const char *CLASS_DOC_HEAD = R"(
    Toast messages: call the object to show one, or use a method per kind.

    `qd.message(text, ...)` shows a message; `success`, `warning`, `info`, `error` and
    `primary` show one of that kind and take the same keyword options; `closeAll()`
    closes every message.

)";
constexpr const char *CLASS_DOC_TAIL = R"(    Returns None.

    Example:
        qd.message("Saved")
        qd.message.error("Could not connect", duration=5000)
        qd.message.closeAll()
    )";

// Runs in the page. Testing `window.ElMessage` first means a page without it logs an error to the
// console instead of throwing on an undefined name.
constexpr const char *CLOSE_ALL_JS = R"(
        // 确保ElMessage可用
        if (window.ElMessage) {
            ElMessage.closeAll();
        } else {
            console.error('ElMessage is not available');
        }
        )";

// The payload keys after "msg", in order; the parameter of the same name fills each.
const char *const OPTION_KEYS[] = {"type",         "plain",     "dangerously_use_html_string",
                                   "custom_class", "duration",  "show_close",
                                   "offset",       "placement", "grouping",
                                   "repeat_num"};

// Bound to the module at the start of its setup; `init_body` reads `_message` through it, so a
// `Message` must not be created before both are in place.
qd::ModuleNames names;

py::object send_message() { return qd::from_import("parlune", "send_message"); }

// _message's values arrive in parameter order: message, type, plain,
// dangerously_use_html_string, custom_class, duration, show_close, on_close, offset, placement,
// grouping, repeat_num, then the further options as a dict.
py::object message_body(py::handle, py::tuple v) {
    // Fetched before the payload is built, so a failing import of the runtime surfaces here and
    // nothing is sent.
    py::object send = send_message();
    py::dict payload;
    payload["msg"] = v[0];
    // v[7] is on_close: accepted, never sent nor called.
    const int index[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11};
    // The two lists must stay in step: entry i of `OPTION_KEYS` takes its value from
    // `v[index[i]]`. Because on_close is skipped, i = 6 ("offset") reads v[8], not v[7]. A
    // parameter added or moved in `_message` shifts these positions.
    for (int i = 0; i < 10; ++i) payload[OPTION_KEYS[i]] = v[index[i]];
    // Merged last, so a further option overrides a key of the same name. The named options cannot
    // arrive this way, as they are parameters, but a keyword `msg` would replace the text.
    payload.attr("update")(v[12]);
    send("message", payload);
    return py::none();
}

py::object init_body(py::handle, py::tuple v) {
    // Stored on the instance rather than the class, so Python does not bind it as a method and
    // `show` receives no `self`.
    py::setattr(v[0], "show", names.get("_message"));
    return py::none();
}

py::object call_body(py::handle, py::tuple v) {
    // The positional tuple and keyword dict go on unchanged, so a wrong argument is reported by
    // `show` itself.
    PyObject *r = PyObject_Call(v[0].attr("show").ptr(), v[1].ptr(), v[2].ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object close_all_body(py::handle, py::tuple) {
    py::dict payload;
    payload["jscode"] = CLOSE_ALL_JS;
    // Nothing comes back from the page here; the call returns None once the command is handed
    // over.
    send_message()("experimental_js", payload);
    return py::none();
}

// primary/success/...: state is the type's name.
py::object typed_body(py::handle type, py::tuple v) {
    // Read at the time of the call, so a `show` replaced on the instance also serves the per-kind
    // methods.
    py::object show = v[0].attr("show");
    py::dict options = v[2];
    // Without this check, the copy loop below would let the caller's `type` overwrite the method's
    // own, and `message.error("x", type="info")` would show an info toast. The error has the
    // wording Python uses for a repeated keyword.
    if (options.contains("type")) {
        // The error names the function that `show` holds; a callable without `__qualname__` falls
        // back to `__name__`, then to "show".
        py::object name = py::getattr(show, "__qualname__", py::getattr(show, "__name__", py::str("show")));
        PyErr_Format(PyExc_TypeError, "%S() got multiple values for keyword argument 'type'", name.ptr());
        throw py::error_already_set();
    }
    py::dict keywords;
    keywords["type"] = type;
    // Options are copied into a new dict. For `message.success("Saved", duration=0)` the result is
    // `show("Saved", type="success", duration=0)`, and `_message` fills in the remaining defaults.
    for (auto item : options) keywords[item.first] = item.second;
    PyObject *r = PyObject_Call(show.ptr(), py::make_tuple(v[1]).ptr(), keywords.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// A method of the Message class.
qd::FunctionSpec method(const char *name, std::vector<qd::Param> params, const char *doc = nullptr) {
    return qd::method_spec(MODULE_NAME, "Message", name, std::move(params), doc);
}

// Builds one per-kind method. The name serves three purposes: the method's name, the word in its
// help text, and the state that `typed_body` receives as the `type` to send.
py::object typed_method(const char *name, const char *doc) {
    std::string text = std::string("\n        ") + doc +
                       "\n        \n        Shows `message` as a toast of the kind \"" + name +
                       "\"; the keyword options are those of\n        qd.message (duration=3000, show_close=False, "
                       "placement=\"top\", ...).\n        Returns None.\n\n        Example:\n            qd.message." +
                       name + "(\"Done\", duration=2000)\n        ";
    return qd::make_function(method(name, {qd::arg("message"), qd::varkw("kwargs")}, text.c_str()), typed_body,
                             py::str(name));
}

}  // namespace

PYBIND11_MODULE(message, m) {
    names.bind(m);
    // Static, so the text behind the `c_str()` pointer handed to the function spec stays valid
    // after module setup returns.
    static const std::string message_doc = std::string(MESSAGE_DOC_HEAD) + MESSAGE_OPTIONS + MESSAGE_DOC_TAIL;
    static const std::string class_doc = std::string(CLASS_DOC_HEAD) + MESSAGE_OPTIONS + CLASS_DOC_TAIL;
    // The order of these parameters fixes the positions `message_body` reads: `message` is v[0],
    // `on_close` v[7] and the dict of further options v[12].
    m.attr("_message") = qd::make_function(
        qd::function_spec(
            MODULE_NAME, "_message",
            {qd::arg("message"), qd::arg("type", py::str("info")), qd::arg("plain", py::bool_(false)),
             qd::arg("dangerously_use_html_string", py::bool_(false)), qd::arg("custom_class", py::str("")),
             qd::arg("duration", py::int_(3000)), qd::arg("show_close", py::bool_(false)),
             qd::arg("on_close", py::none()), qd::arg("offset", py::int_(16)), qd::arg("placement", py::str("top")),
             qd::arg("grouping", py::bool_(false)), qd::arg("repeat_num", py::int_(1)), qd::varkw("kwargs")},
            "_message", message_doc.c_str()),
        message_body);

    py::dict ns;
    ns["__doc__"] = class_doc;
    ns["__init__"] = qd::make_function(method("__init__", {}), init_body);
    // Accepts any arguments, since checking them is left to `show`.
    ns["__call__"] = qd::make_function(
        method("__call__", {qd::varargs("args"), qd::varkw("kwargs")},
               "Shows a message through `show` with exactly these arguments; see help(qd.message.show)."),
        call_body);
    ns["closeAll"] = qd::make_function(
        method("closeAll", {},
               "\n        关闭所有消息\n        \n        Closes every toast message on the page. Returns None.\n\n"
               "        Example:\n            qd.message.closeAll()\n        "),
        close_all_body);
    ns["primary"] = typed_method("primary", "显示主要消息");
    ns["success"] = typed_method("success", "显示成功消息");
    ns["warning"] = typed_method("warning", "显示警告消息");
    ns["info"] = typed_method("info", "显示信息消息");
    ns["error"] = typed_method("error", "显示错误消息");
    m.attr("Message") = qd::make_class("Message", py::tuple(), ns, MODULE_NAME, "Message");

    // The constructor needs `_message`, which was set above. This one instance backs the
    // module-level names that follow.
    py::object message = m.attr("Message")();
    // The instance is called like `_message`, its default `show`.
    qd::show_signature(message,
                       "(message, type='info', plain=False, dangerously_use_html_string=False, custom_class='', "
                       "duration=3000, show_close=False, on_close=None, offset=16, placement='top', grouping=False, "
                       "repeat_num=1, **kwargs)");
    m.attr("message") = message;
    // These aliases are methods bound to the shared instance, so changing `message.show` also
    // changes what `message_success` and the other per-kind aliases call.
    m.attr("close_all_messages") = message.attr("closeAll");
    m.attr("message_success") = message.attr("success");
    m.attr("message_warning") = message.attr("warning");
    m.attr("message_info") = message.attr("info");
    m.attr("message_error") = message.attr("error");
    m.attr("message_primary") = message.attr("primary");
}
