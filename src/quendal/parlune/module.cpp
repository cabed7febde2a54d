// The parlune module: its fixed texts, and the module body that imports what the functions use
// and binds them as module attributes.
//
// The module body runs in a multi-phase exec slot, so the module object is in sys.modules while
// its imports run (as for a Python module) and `parlune` / `quendal.parlune` stay one object.
// Every name the functions use is looked up in the module namespace at call time.
#include "parlune.hpp"

namespace parlune {

// ---------------------------------------------------------------------------------------------
// Fixed texts

const char *const NO_SOCKET = R"([parlune] WebSocket连接无效，无法发送)";
const char *const NO_SOCKET_BINARY = R"([parlune] WebSocket连接无效，无法发送二进制消息)";
const char *const SEND_FAILED = R"(WebSocket发送失败（连接可能已关闭）: )";
const char *const THREAD_FAILED = R"(线程执行出错: )";
const char *const PLUGIN_PATH = R"(检查iframe html_fullpath路径:)";
const char *const LS_SYNCED = R"(LocalStorage 同步到后端:)";
const char *const LS_SET = R"(LocalStorage 设置:)";
const char *const LS_CLEARED = R"(LocalStorage 已清除)";
constexpr const char *DOC_NAMESPACE = R"(获取当前页面的唯一命名空间)";
const char *const DOC_ENTER = R"(进入容器上下文，替代 with 语句)";
const char *const DOC_EXIT = R"(退出容器上下文，替代 with 语句)";
constexpr const char *DOC_ANCHOR = R"(创建一个锚点定位点)";
constexpr const char *DOC_CSS = R"(
    添加一段样式表（不推荐，将逐步废弃）。

    每次调用都会向页面添加一个组件；在组件模块内部调用会造成包的循环导入；
    分散在许多组件里的样式也难以维护。请优先使用组件自身的 `_css` 数据项。
    如果仍要使用，请在模块顶层调用，使其只运行一次，并在组件渲染之前生效。

    参数:
        css_string: 样式表文本
        use_namespace: 是否把每条规则限定在当前页面内
        scoped: 为 True 时不作为根样式注册
    )";
const char *const GROUP_TEMPLATE = "\n    <div v-show=\"data.visible\">\n    </div>\n    ";
// The selector of one rule head: never crosses a "}" or a line end.
const char *const SELECTOR_PATTERN = R"(([^}\n]*?)\s*\{)";
const char *const NON_ALNUM_PATTERN = R"([^a-zA-Z0-9])";

const char *const MODULE_NAME = "quendal.parlune";

// The 65 component names offered by the qd_ui initialiser, in import order.
// clang-format off
const char *const UI_NAMES[] = {
    "affix", "anchor", "audio", "web_audio", "wave_audio", "autocomplete", "avatar", "badge",
    "breadcrumb", "button", "button_group", "button_toggle", "card", "section", "container",
    "carousel", "checkbox", "checkboxes", "colorpicker", "collapse", "columns", "panes",
    "descriptions", "dialog", "divider", "empty", "grid", "rawpane", "icon", "icon_with_bg",
    "image", "input", "text_input", "textarea", "input_number", "link", "pickrows", "markdown",
    "md", "menu", "messagebox", "overlay", "panel", "popconfirm", "radio", "rate", "row", "col",
    "center", "pickwell", "slider", "space", "splitter", "switch", "table", "ledgera", "tabs",
    "text", "timer", "video", "upload", "alert", "write", "plot", "tag",
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// Module body

// Binds a C++ function as a module attribute (over whatever the star import put there).
template <typename F, typename... Extra>
void define(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
    py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(m), extra...);
    set_global(name, fn);
}

void import_as(const char *module, const char *name, const char *as = nullptr) {
    set_global(as ? as : name, qd::from_import(module, name));
}

int exec_parlune(PyObject *module) {
    try {
        py::detail::get_internals();
        py::options options;
        options.disable_function_signatures();  // docstrings are the functions' own texts
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        names.bind(m);

        // 1. standard library and libraries
        set_global("uuid", qd::import_module("uuid"));
        import_as("contextlib", "contextmanager");
        set_global("pd", qd::import_module("pandas"));
        for (const char *name : {"types", "io", "os", "copy", "base64", "json", "asyncio"})
            set_global(name, qd::import_module(name));
        import_as("urllib.parse", "urlparse");
        for (const char *name : {"time", "random", "gc", "inspect", "re", "yaml"})
            set_global(name, qd::import_module(name));
        import_as("textwrap", "dedent");
        import_as("easydict", "EasyDict");
        set_global("threading", qd::import_module("threading"));
        import_as("io", "BytesIO");
        import_as("PIL", "Image");

        // 2. from qd_core import *
        {
            py::object core = qd::import_module("qd_core");
            py::object exported = py::getattr(core, "__all__", py::none());
            if (exported.is_none()) {
                py::list public_names;
                for (auto key : core.attr("__dict__").attr("keys")()) {
                    std::string k = py::cast<std::string>(key);
                    if (!k.empty() && k[0] != '_') public_names.append(key);
                }
                exported = public_names;
            }
            for (auto name : exported) {
                if (PyDict_SetItem(names.dict().ptr(), name.ptr(), core.attr(name).ptr()) < 0)
                    throw py::error_already_set();
            }
        }
        // 3., 4.
        import_as("qd_core.main", "clear_components_by_clientid");
        import_as("qd_core.main", "LocalStorage");
        import_as("qd_core.container", "inner_context");
        import_as("qd_core.base", "base");
        import_as("qd_core.base", "Event");
        import_as("qd_core.print", "myprint");
        // 5., 6.
        set_global("template", G("vuetify"));
        import_as("qd_core.vuetify", "loadvue");
        import_as("urllib.parse", "urlparse");
        // 7.
        define(m, "localStorage", &localStorage);
        define(m, "execute_func_with_error_handling", &execute_func_with_error_handling, py::arg("func"),
               py::arg("args"), py::arg("kwargs"), py::arg("client_id"), py::arg("task_id"), py::arg("loop"),
               py::arg("default_start"), py::arg("default_end"));
        // 8.
        {
            py::tuple fromlist(std::size(UI_NAMES));
            for (size_t i = 0; i < std::size(UI_NAMES); ++i) fromlist[i] = py::str(UI_NAMES[i]);
            PyObject *ui = PyImport_ImportModuleLevel("qd_ui", names.dict().ptr(), nullptr, fromlist.ptr(), 0);
            if (!ui) throw py::error_already_set();
            Py_DECREF(ui);
            for (const char *name : UI_NAMES) import_as("qd_ui", name);
        }
        // 9., 10.
        set_global("storage", G("get_storage")());
        define(m, "my_error_handle", &my_error_handle, py::arg("e"));
        // 11.
        import_as("functools", "wraps");
        define(m, "mywrapper2", &mywrapper2, py::arg("func"));
        set_global("mymodules", make_mymodules());
        set_global("modules", G("mymodules")());
        define(m, "get_true_clientid", &get_true_clientid);
        define(m, "get_socket", &get_socket);
        define(m, "clear_page_cm", &clear_page_cm, py::arg("pagename"));
        define(m, "restore_page_cm", &restore_page_cm, py::arg("pagename"));
        set_global("ObservableDict", make_observable_dict());
        define(m, "update_style_with_defaults", &update_style_with_defaults, py::arg("style"));
        define(m, "html", &html, py::arg("html"), py::arg("visible") = true, py::arg("handlers") = py::none(),
               py::arg("is_root_style") = false);
        define(m, "css", &css, DOC_CSS, py::arg("css_string"), py::arg("use_namespace") = false,
               py::arg("scoped") = false);
        define(m, "get_namespace", &get_namespace, DOC_NAMESPACE);
        define(m, "component", &component, py::arg("path"), py::arg("width") = py::none(),
               py::arg("height") = py::none(), py::arg("style") = py::none(), py::arg("handlers") = py::none(),
               py::arg("data") = py::none());
        define(m, "openpage", &openpage, py::arg("pagename"), py::arg("pagetitle") = "", py::arg("reload") = false);
        define(m, "reload_page", &reload_page);
        define(m, "refresh", &refresh);
        define(m, "refresh_page", &refresh_page);
        set_global("refresh_page_as",
                   qd::make_function(qd::function_spec(MODULE_NAME, "refresh_page_as",
                                                       {qd::arg("state"), qd::arg("pagename", py::str(""))},
                                                       "refresh_page_as", nullptr, true),
                                     refresh_page_as_body));
        set_global("sidebar", make_sidebar());
        define(m, "testit", &testit);
        // What one storage component's answers may hold (characters of keys and values; the
        // server sets it from its settings; 0: no bound).
        set_global("local_storage_max_chars", py::int_(5 * 1024 * 1024));
        {
            register_when_block(m);
            py::cpp_function gen(&when_generator, py::name("when"), py::arg("conditioner"), py::scope(m));
            py::object when = G("contextmanager")(gen);
            when.attr("__qualname__") = "when";
            set_global("when", when);
        }
        define(m, "title", &title, py::arg("text_str"));
        define(m, "anchor_point", &anchor_point, DOC_ANCHOR, py::arg("anchor_id"));
        // 12.
        set_global("message_queue", G("asyncio").attr("Queue")());
        set_global("logging", qd::import_module("logging"));
        // Per-client delivery: the outboxes by id(socket), sockets the channel disconnected,
        // the closes in progress, and the bounds (the server sets them from its settings).
        set_global("outboxes", py::dict());
        set_global("closed_sockets", py::dict());
        set_global("closing_tasks", qd::import_module("builtins").attr("set")());
        {
            py::dict limits;
            limits["max_bytes"] = 16 * 1024 * 1024;
            limits["max_frames"] = 16384;
            limits["send_timeout"] = 30.0;
            limits["close_timeout"] = 2.0;
            set_global("outbox_limits", limits);
        }
        set_global("_outbox_writer",
                   qd::make_function(qd::function_spec(MODULE_NAME, "_outbox_writer", {qd::arg("outbox")},
                                                       "_outbox_writer", nullptr, true),
                                     writer_body));
        set_global("_resume_writer", qd::make_function(qd::function_spec(MODULE_NAME, "_resume_writer",
                                                                         {qd::arg("coroutine"), qd::arg("waiting_on")},
                                                                         "_resume_writer", nullptr, true),
                                                       resume_body));
        set_global("_close_socket", qd::make_function(qd::function_spec(MODULE_NAME, "_close_socket",
                                                                        {qd::arg("socket"), qd::arg("code"),
                                                                         qd::arg("reason"), qd::arg("timeout")},
                                                                        "_close_socket", nullptr, true),
                                                      closer_body));
        set_global("outboxes_drained", qd::make_function(qd::function_spec(MODULE_NAME, "outboxes_drained", {},
                                                                           "outboxes_drained", nullptr, true),
                                                         outboxes_drained_body));
        define(m, "_check_send_timeout", &check_timeout, py::arg("outbox"));
        define(m, "outbox_pending", &outbox_pending, py::arg("socket"));
        set_global("background_send_task", qd::make_function(qd::function_spec(MODULE_NAME, "background_send_task", {},
                                                                               "background_send_task", nullptr, true),
                                                             background_send_task_body));
        define(m, "send_message", &send_message, py::arg("func"), py::arg("data"));
        define(m, "send_binary_message", &send_binary_message, py::arg("data"));
        define(m, "experimental_js", &script_command, py::arg("jscode"));
        define(m, "exec_js", &script_command, py::arg("jscode"));
        define(m, "eval_js", &script_command, py::arg("jscode"));
        // 13.
        import_as("qd_api.message", "message");
        // 14.
        define(m, "print", &runtime_print);
        define(m, "notify", &notify, py::arg("title"), py::arg("msg"), py::arg("type") = "", py::arg("duration") = 4500,
               py::arg("position") = "top-right", py::arg("dangerouslyUseHTMLString") = false);
        set_global("batch_data", py::dict());
        define(m, "show", &show, py::arg("qd_component"));
        define(m, "hide", &hide, py::arg("qd_component"));
        define(m, "batch_process", &batch_process);
        define(m, "debug", &debug);
        define(m, "system_api", &system_api, py::arg("command"));
        // 15.
        import_as("functools", "wraps");
        define(m, "thread", &thread, py::arg("func"));
        define(m, "group", &group);
        // 16.
        py::list all;
        for (const char *name : {"send_message", "experimental_js", "exec_js", "eval_js", "loadvue"}) all.append(name);
        set_global("__all__", all);

        g_default_hook = PyCFunction_NewEx(&json_default_def, nullptr, nullptr);
        if (!g_default_hook) throw py::error_already_set();
        return 0;
    } catch (py::error_already_set &e) {
        e.restore();
        return -1;
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_ImportError, e.what());
        return -1;
    }
}

PyModuleDef_Slot parlune_slots[] = {
    {Py_mod_exec, (void *)exec_parlune},
    {0, nullptr},
};

PyModuleDef parlune_def = {
    PyModuleDef_HEAD_INIT,
    "parlune",
    "The runtime: browser messages, pages, containers, worker threads.",
    0,
    nullptr,
    parlune_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace parlune

extern "C" PYBIND11_EXPORT PyObject *PyInit_parlune() { return PyModuleDef_Init(&parlune::parlune_def); }
