// The application-facing runtime: the message channel to the browser and its sender task, page
// navigation and refresh, commands and notifications, show/hide batches, raw HTML and page CSS,
// plug-ins, containers, worker threads, the localStorage bridge and the page registry.
//
// The module body runs in a multi-phase exec slot, so the module object is in sys.modules while
// its imports run (as for a Python module) and `parlune` / `quendal.parlune` stay one object.
// Every name the functions use is looked up in the module namespace at call time.
#include <pybind11/pybind11.h>

#include <pythread.h>

#include <string>
#include <vector>

#include "common/common.hpp"
#include "common/json.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Fixed texts

constexpr const char *NO_SOCKET = R"([parlune] WebSocket连接无效，无法发送)";
constexpr const char *NO_SOCKET_BINARY = R"([parlune] WebSocket连接无效，无法发送二进制消息)";
constexpr const char *SEND_FAILED = R"(WebSocket发送失败（连接可能已关闭）: )";
constexpr const char *THREAD_FAILED = R"(线程执行出错: )";
constexpr const char *PLUGIN_PATH = R"(检查iframe html_fullpath路径:)";
constexpr const char *LS_SYNCED = R"(LocalStorage 同步到后端:)";
constexpr const char *LS_SET = R"(LocalStorage 设置:)";
constexpr const char *LS_CLEARED = R"(LocalStorage 已清除)";
constexpr const char *DOC_NAMESPACE = R"(获取当前页面的唯一命名空间)";
constexpr const char *DOC_ENTER = R"(进入容器上下文，替代 with 语句)";
constexpr const char *DOC_EXIT = R"(退出容器上下文，替代 with 语句)";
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
constexpr const char *GROUP_TEMPLATE = "\n    <div v-show=\"data.visible\">\n    </div>\n    ";
// The selector of one rule head: never crosses a "}" or a line end.
constexpr const char *SELECTOR_PATTERN = R"(([^}\n]*?)\s*\{)";
constexpr const char *NON_ALNUM_PATTERN = R"([^a-zA-Z0-9])";

constexpr const char *MODULE_NAME = "quendal.parlune";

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
// Module namespace and small helpers

qd::ModuleNames names;  // the module's namespace, read at every call

py::object G(const char *name) { return names.get(name); }

void set_global(const char *name, py::handle value) {
    if (PyDict_SetItemString(names.dict().ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

py::object getcm() { return G("getcm")(); }

py::object current_clientid() { return G("get_context_var")(G("ctx_clientid")); }

void log(py::handle text) { G("myprint")(text); }

py::str text_of(py::handle value) {
    PyObject *s = PyObject_Str(value.ptr());
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::object add(py::handle a, py::handle b) {
    PyObject *r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// id(obj)
py::object object_id(py::handle obj) {
    PyObject *id = PyLong_FromVoidPtr(obj.ptr());
    if (!id) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(id);
}

// ---------------------------------------------------------------------------------------------
// JSON frames. Values the encoder cannot write itself: NumPy scalars and arrays become their
// Python values, dates ISO text and decimals floats; anything else (functions, sets, component
// objects) is written as `true`.

PyObject *g_default_hook = nullptr;

// The module `name` if something has imported it, else None: a value of its types can only
// exist once it is loaded, and the hook imports nothing.
py::object loaded_module(const char *name) {
    PyObject *m = PyImport_GetModule(py::str(name).ptr());
    if (!m && PyErr_Occurred()) throw py::error_already_set();
    return m ? py::reinterpret_steal<py::object>(m) : py::object(py::none());
}

py::object json_default(py::handle o) {
    // Handlers are most of what comes here; none of the types below can be called.
    if (PyCallable_Check(o.ptr())) return py::bool_(true);
    py::object numpy = loaded_module("numpy");
    if (!numpy.is_none()) {
        if (py::isinstance(o, numpy.attr("generic"))) return o.attr("item")();
        if (py::isinstance(o, numpy.attr("ndarray"))) return o.attr("tolist")();
    }
    py::object datetime = loaded_module("datetime");
    if (!datetime.is_none() && py::isinstance(o, datetime.attr("date"))) return o.attr("isoformat")();
    py::object decimal = loaded_module("decimal");
    if (!decimal.is_none() && py::isinstance(o, decimal.attr("Decimal"))) {
        PyObject *f = PyNumber_Float(o.ptr());
        if (!f) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(f);
    }
    return py::bool_(true);
}

// The encoder's hook as a plain C function: it is called for every handler in every record sent.
PyObject *json_default_c(PyObject *, PyObject *o) {
    try {
        return json_default(o).release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
        return nullptr;
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
}

PyMethodDef json_default_def = {"default", json_default_c, METH_O, nullptr};

py::object dumps(py::handle frame) { return G("json").attr("dumps")(frame, "default"_a = py::handle(g_default_hook)); }

py::dict frame_for(py::handle func, py::handle data) {
    py::dict frame;
    if (qd::equals(func, "server_mutation")) {
        frame["type"] = "server_mutation";
        frame["mutations"] = data[py::str("mutations")];
        frame["components"] = data[py::str("components")];
    } else {
        frame["type"] = "server_command";
        frame["func"] = func;
        frame["data"] = data;
    }
    return frame;
}

// ---------------------------------------------------------------------------------------------
// Session-core bridges: localStorage, worker jobs

py::object localStorage() { return G("LocalStorage")(); }

// `f(*args, **kwargs)` with the interpreter's conversions and messages.
py::object call_unpacked(py::handle func, py::handle args, py::handle kwargs) {
    PyObject *tuple = PySequence_Tuple(args.ptr());
    if (!tuple) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !PyObject_HasAttrString(args.ptr(), "__iter__")) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "%R argument after * must be an iterable, not %.200s", func.ptr(),
                         Py_TYPE(args.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    py::object positional = py::reinterpret_steal<py::object>(tuple);
    py::dict keywords;
    if (!PyDict_Check(kwargs.ptr()) && !PyObject_HasAttrString(kwargs.ptr(), "keys")) {
        PyErr_Format(PyExc_TypeError, "argument after ** must be a mapping, not %.200s",
                     Py_TYPE(kwargs.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (PyDict_Merge(keywords.ptr(), kwargs.ptr(), 1) < 0) throw py::error_already_set();
    PyObject *r = PyObject_Call(func.ptr(), positional.ptr(), keywords.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object traceback_module() {
    static PyObject *tb = py::module_::import("traceback").release().ptr();
    return py::reinterpret_borrow<py::object>(tb);
}

py::object inspect_module() { return G("inspect"); }

// The job of one `thread` call, on a worker thread. The client id set by the start hook is put
// back when the job ends, so that a later job on the same pool thread acts for no stale client.
py::object execute_func_with_error_handling(py::object func, py::object args, py::object kwargs, py::object client_id,
                                            py::object task_id, py::object loop, py::object default_start,
                                            py::object default_end) {
    py::object var = G("ctx_clientid");
    py::object previous = G("get_context_var")(var);
    auto end = [&]() {
        try {
            default_end();
        } catch (...) {
            G("set_context_var")(var, previous);
            throw;
        }
        G("set_context_var")(var, previous);
    };
    py::object result = py::none();
    try {
        try {
            default_start(client_id, task_id, loop);
            result = call_unpacked(func, args, kwargs);
            // A coroutine function's body runs to its end here, on this thread's own loop.
            if (qd::truthy(inspect_module().attr("iscoroutine")(result))) result = G("asyncio").attr("run")(result);
        } catch (...) {
            py::object exc = qd::ordinary_exception();
            py::str message = text_of(exc);
            log(add(py::str(THREAD_FAILED), message));
            traceback_module().attr("print_exception")(py::type::handle_of(exc), exc, exc.attr("__traceback__"));
            G("notify")("title"_a = "App Error", "msg"_a = message, "type"_a = "error");
            result = py::none();
        }
    } catch (...) {
        end();
        throw;
    }
    end();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Decorators

py::object my_error_handle(py::object e) { return py::none(); }

py::object mywrapper2_body(py::handle func, py::tuple values) {
    py::tuple args = values[0];
    py::dict kwargs = values[1];
    py::object all_kwargs = G("context_kwargs").attr("get")();
    all_kwargs.attr("update")(kwargs);
    return call_unpacked(func, args, all_kwargs);
}

py::object mywrapper2(py::object func) {
    py::object wrapper =
        qd::make_function(qd::function_spec(MODULE_NAME, "wrapper", {qd::varargs("args"), qd::varkw("kwargs")},
                                            "mywrapper2.<locals>.wrapper"),
                          mywrapper2_body, func);
    return G("wraps")(func)(wrapper);
}

// ---------------------------------------------------------------------------------------------
// Page module registry

py::object mymodules_init(py::handle, py::tuple v) {
    py::setattr(v[0], "_data", py::dict());
    return py::none();
}

py::object mymodules_get(py::handle, py::tuple v) {
    py::object data = v[0].attr("_data");
    if (qd::contains(data, v[1])) return data[v[1]];
    return py::none();
}

py::object mymodules_add(py::handle, py::tuple v) {
    if (qd::equals(v[1], "_data")) {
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
// Clients and sockets

py::object get_true_clientid() {
    py::object asyncio = G("asyncio");
    py::object loop = asyncio.attr("get_event_loop")();
    if (!qd::truthy(loop.attr("is_running")())) return py::none();
    py::object task = asyncio.attr("current_task")();
    return G("tasks")[object_id(task)];
}

py::object get_socket() {
    py::object cid = current_clientid();
    py::object pools = G("socket_pools");
    if (qd::contains(pools, cid)) return pools[cid];
    return py::none();
}

// ---------------------------------------------------------------------------------------------
// Page keys. Nested pages are keyed with "___" for "/" everywhere (records, page element, CSS).

py::object page_key(py::handle pagename) {
    if (qd::equals(pagename, "main")) return py::reinterpret_borrow<py::object>(pagename);
    return add(py::str("second_"), pagename.attr("replace")("/", "___"));
}

// ---------------------------------------------------------------------------------------------
// Page component purge and restore

py::object clear_page_cm(py::object pagename) {
    py::object key = page_key(pagename);
    py::list ids;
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
            components[id] = deepcopy(template_components[id]);
        } else {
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
// Observable dictionary: a dict that reports writes to its owner

PyObject *g_observable_type = nullptr;  // the class, alive as long as the module

PyObject *observable_owner(PyObject *self) { return PyObject_GetAttrString(self, "_ObservableDict__owner"); }

// A copy or unpickling restores the items before the attributes; those items were reported
// when they were first written, so an instance that has no owner yet stores them silently.
bool has_owner(PyObject *self) {
    PyObject **dp = _PyObject_GetDictPtr(self);
    return dp && *dp && PyDict_GetItemString(*dp, "_ObservableDict__owner");
}

bool is_dunder(PyObject *name) {
    if (!PyUnicode_Check(name)) return false;
    Py_ssize_t n = PyUnicode_GetLength(name);
    return n >= 2 && PyUnicode_READ_CHAR(name, 0) == '_' && PyUnicode_READ_CHAR(name, 1) == '_' &&
           PyUnicode_READ_CHAR(name, n - 1) == '_' && PyUnicode_READ_CHAR(name, n - 2) == '_';
}

// The entries of a mapping as keyword arguments: a fresh dict with string keys only.
PyObject *keyword_entries(PyObject *mapping) {
    if (!PyDict_Check(mapping) && !PyObject_HasAttrString(mapping, "keys")) {
        PyErr_Format(PyExc_TypeError, "argument after ** must be a mapping, not %.200s", Py_TYPE(mapping)->tp_name);
        return nullptr;
    }
    PyObject *kw = PyDict_New();
    if (!kw) return nullptr;
    if (PyDict_Merge(kw, mapping, 1) < 0) {
        Py_DECREF(kw);
        return nullptr;
    }
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kw, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            Py_DECREF(kw);
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            return nullptr;
        }
    }
    return kw;
}

// owner.<method>(**kw)
int call_owner(PyObject *self, const char *method, PyObject *kw) {
    PyObject *owner = observable_owner(self);
    if (!owner) return -1;
    PyObject *fn = PyObject_GetAttrString(owner, method);
    Py_DECREF(owner);
    if (!fn) return -1;
    PyObject *empty = PyTuple_New(0);
    PyObject *r = empty ? PyObject_Call(fn, empty, kw) : nullptr;
    Py_XDECREF(empty);
    Py_DECREF(fn);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

int od_init(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"owner", "dict_value", nullptr};
    PyObject *owner = nullptr, *dict_value = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O:ObservableDict", const_cast<char **>(kwlist), &owner,
                                     &dict_value))
        return -1;
    if (PyObject_SetAttrString(self, "_ObservableDict__owner", owner) < 0) return -1;
    int ne = PyObject_RichCompareBool(dict_value, Py_None, Py_NE);
    if (ne <= 0) return ne;
    PyObject *kw = keyword_entries(dict_value);
    if (!kw) return -1;
    int r = call_owner(self, "update", kw);
    Py_DECREF(kw);
    return r;
}

// Item writes are stored, then reported; deletions are the dict's own.
int od_ass_subscript(PyObject *self, PyObject *key, PyObject *value) {
    if (PyDict_Type.tp_as_mapping->mp_ass_subscript(self, key, value) < 0) return -1;
    if (!value || !has_owner(self)) return 0;
    PyObject *owner = observable_owner(self);
    if (!owner) return -1;
    PyObject *r = PyObject_CallMethod(owner, "prop_changed", "OO", key, value);
    Py_DECREF(owner);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// A missing entry reads as None.
PyObject *od_subscript(PyObject *self, PyObject *key) {
    PyObject *value = PyDict_GetItemWithError(self, key);
    if (value) return Py_NewRef(value);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// __getattr__: a name the ordinary look-up does not find reads the entry of that name, or None.
// Dunder names keep the usual AttributeError, so copy, pickle and friends find no stray None.
PyObject *od_getattr(PyObject *self, PyObject *name) {
    if (is_dunder(name)) {
        PyObject *type_name = PyType_GetName(Py_TYPE(self));
        if (!type_name) return nullptr;
        PyErr_Format(PyExc_AttributeError, "'%U' object has no attribute '%U'", type_name, name);
        Py_DECREF(type_name);
        return nullptr;
    }
    return PyObject_GetItem(self, name);
}

// The look-up of the class itself. A Python subclass gets the interpreter's hook, which asks
// this for the ordinary look-up and then calls whichever __getattr__ the subclass ends up with.
PyObject *od_getattro(PyObject *self, PyObject *name) {
    PyObject *r = PyObject_GenericGetAttr(self, name);
    if (r || Py_TYPE(self)->tp_getattro != od_getattro || !PyErr_ExceptionMatches(PyExc_AttributeError)) return r;
    PyErr_Clear();
    return od_getattr(self, name);
}

// Public names are written as entries; private names, and every deletion, are plain attributes.
int od_setattro(PyObject *self, PyObject *name, PyObject *value) {
    bool is_private = PyUnicode_Check(name) && PyUnicode_GetLength(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_';
    if (is_private || !value) return PyObject_GenericSetAttr(self, name, value);
    return PyObject_SetItem(self, name, value);
}

// update(*args, **kwargs): stored as dict.update stores them; only the keywords are reported.
PyObject *od_update(PyObject *self, PyObject *args, PyObject *kwds) {
    PyObject *base_update = PyObject_GetAttrString((PyObject *)&PyDict_Type, "update");
    if (!base_update) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject *full = PyTuple_New(n + 1);
    if (!full) {
        Py_DECREF(base_update);
        return nullptr;
    }
    PyTuple_SET_ITEM(full, 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(full, i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    PyObject *r = PyObject_Call(base_update, full, kwds);
    Py_DECREF(full);
    Py_DECREF(base_update);
    if (!r) return nullptr;
    Py_DECREF(r);
    PyObject *kw = kwds ? PyDict_Copy(kwds) : PyDict_New();
    if (!kw) return nullptr;
    int rc = call_owner(self, "update", kw);
    Py_DECREF(kw);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef od_methods[] = {
    {"update", (PyCFunction)(void (*)(void))od_update, METH_VARARGS | METH_KEYWORDS, nullptr},
    {"__getattr__", (PyCFunction)od_getattr, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

py::object make_observable_dict() {
    py::object cls = qd::make_dict_type("quendal.parlune.ObservableDict", py::handle((PyObject *)&PyDict_Type),
                                        {
                                            {Py_tp_init, (void *)od_init},
                                            {Py_mp_ass_subscript, (void *)od_ass_subscript},
                                            {Py_mp_subscript, (void *)od_subscript},
                                            {Py_tp_getattro, (void *)od_getattro},
                                            {Py_tp_setattro, (void *)od_setattro},
                                            {Py_tp_methods, od_methods},
                                        });
    g_observable_type = cls.inc_ref().ptr();
    return cls;
}

// ---------------------------------------------------------------------------------------------
// Raw HTML and page-scoped CSS

py::object update_style_with_defaults(py::object style, py::kwargs kwargs) {
    if (qd::equals(style, py::none())) return py::none();
    py::dict entries;
    for (auto piece : style.attr("split")(";")) {
        py::object p = piece.attr("strip")();
        if (!qd::truthy(p)) continue;
        if (!qd::contains(p, py::str(":"))) continue;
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

py::object get_namespace() {
    py::object key = G("config").attr("cp");
    if (qd::truthy(key.attr("startswith")("second_"))) return key;
    py::object safe = G("re").attr("sub")(NON_ALNUM_PATTERN, "-", key);
    std::string s = py::cast<std::string>(safe);
    bool letter = !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
    if (!letter) safe = add(py::str("page-"), safe);
    return add(py::str("page-"), safe);
}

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
        py::object repl = py::module_::import("functools").attr("partial")(py::handle(replacer), prefix, ns);
        css_string = G("re").attr("sub")(SELECTOR_PATTERN, repl, css_string);
    }
    py::object sheet = add(add(py::str("<style>"), qd::formatted(css_string)), py::str("</style>"));
    py::object handle = G("html")(sheet, "visible"_a = false, "is_root_style"_a = !qd::truthy(scoped));
    return G("props")(handle);
}

// ---------------------------------------------------------------------------------------------
// Iframe plug-ins

py::object plugin_init(py::handle, py::tuple v) {
    G("props").attr("__init__")(v[0], v[1]);
    return py::none();
}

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
    record[py::str("content")][py::str("src")] =
        add(add(url, add(sep, py::str("componentId="))), text_of(record[py::str("id")]));

    py::dict ns;
    const char *cls_name = "component.<locals>.myprops";
    ns["__init__"] =
        qd::make_function(qd::method_spec(MODULE_NAME, cls_name, "__init__", {qd::arg("res")}), plugin_init);
    ns["postMessage"] =
        qd::make_function(qd::method_spec(MODULE_NAME, cls_name, "postMessage", {qd::arg("msg"), qd::varkw("kwargs")}),
                          plugin_post_message, record);
    py::object cls = qd::make_class("myprops", py::make_tuple(G("props")), ns, MODULE_NAME, cls_name);
    return cls(record);
}

// ---------------------------------------------------------------------------------------------
// Page navigation and refresh

py::object openpage(py::object pagename, py::object pagetitle, py::object reload) {
    if (qd::truthy(pagename.attr("endswith")(".py"))) pagename = pagename[py::slice(0, -3, 1)];
    if (qd::equals(reload, py::bool_(true))) {
        py::object key = page_key(pagename);
        py::object components = getcm().attr("components");
        py::list ids;
        for (auto item : components.attr("items")())
            if (qd::equals(item[py::int_(1)][py::str("page")], key)) ids.append(item[py::int_(0)]);
        for (auto id : ids)
            if (PyObject_DelItem(components.ptr(), id.ptr()) < 0) throw py::error_already_set();
        G("gc").attr("collect")();
    }
    py::object current;
    if (qd::equals(pagename, "main") || qd::equals(pagename, "header_bar")) {
        current = pagename;
    } else {
        current = page_key(pagename);
    }
    py::setattr(G("config"), "cp", current);
    py::dict payload;
    payload["pagename"] = pagename;
    payload["pagetitle"] = pagetitle;
    payload["reload"] = reload;
    G("send_message")("openpage", payload);
    return py::none();
}

py::object reload_page() {
    py::object key = G("get_context_var")(G("context_page"));
    py::object name = key;
    if (qd::truthy(key.attr("startswith")("second_"))) name = key[py::slice(7, PY_SSIZE_T_MAX, 1)];
    name = name.attr("replace")("___", "/");
    G("openpage")(name, "reload"_a = true);
    return py::none();
}

py::object refresh(py::args args, py::kwargs kwargs) {
    if (args.size() > 1) {
        PyErr_Format(PyExc_TypeError, "refresh() takes from 0 to 1 positional arguments but %zd were given",
                     (Py_ssize_t)args.size());
        throw py::error_already_set();
    }
    py::object pagename = args.size() ? py::object(args[0]) : py::object(py::str(""));
    if (kwargs.contains("pagename")) {
        if (args.size()) throw py::type_error("refresh() got multiple values for argument 'pagename'");
        pagename = kwargs["pagename"];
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
    py::object socket = state[py::str("socket")];
    py::object components = G("get_active_components")(state);
    py::object mutations = state.attr("mutations")();
    py::dict frame;
    frame["type"] = "server_mutation";
    frame["mutations"] = mutations;
    frame["components"] = components;
    return socket.attr("send_text")(dumps(frame));
}

// ---------------------------------------------------------------------------------------------
// Sidebar, conditional and group containers

py::object sidebar_init(py::handle, py::tuple v) {
    py::object self = v[0];
    py::dict options = v[1];
    py::object handlers = qd::read_option(options, "handlers");
    py::dict content;
    content["options"] = options;
    py::setattr(self, "resource",
                getcm().attr("add_component")("sidebar", "content"_a = content, "handlers"_a = handlers));
    py::setattr(self, "system_files", qd::read_option(options, "system_files", py::bool_(false)));
    return py::none();
}

py::object sidebar_enter(py::handle, py::tuple v) {
    py::object resource = v[0].attr("resource");
    getcm().attr("container_stack").attr("append")(resource[py::str("id")]);
    return resource[py::str("id")];
}

py::object sidebar_exit(py::handle, py::tuple v) {
    getcm().attr("container_stack").attr("pop")();
    return py::none();
}

py::object make_sidebar() {
    py::dict ns;
    ns["__init__"] =
        qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "__init__", {qd::varkw("options")}), sidebar_init);
    ns["__enter__"] = qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "__enter__", {}), sidebar_enter);
    ns["__exit__"] = qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "__exit__",
                                                       {qd::arg("exc_type"), qd::arg("exc_val"), qd::arg("exc_tb")}),
                                       sidebar_exit);
    ns["enter"] = qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "enter", {}, DOC_ENTER), sidebar_enter);
    ns["exit"] = qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "exit", {}, DOC_EXIT), sidebar_exit);
    return qd::make_class("sidebar", py::make_tuple(), ns, MODULE_NAME, "sidebar");
}

// ---------------------------------------------------------------------------------------------
// localStorage bridge

py::dict mapping_entries(py::handle data) {
    py::dict entries;
    if (!PyDict_Check(data.ptr()) && !PyObject_HasAttrString(data.ptr(), "keys")) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not a mapping", Py_TYPE(data.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (PyDict_Merge(entries.ptr(), data.ptr(), 1) < 0) throw py::error_already_set();
    return entries;
}

py::object handle_local_storage_events(py::handle mirror_handle, py::tuple v) {
    py::dict mirror = py::reinterpret_borrow<py::dict>(mirror_handle);
    py::object event = v[0];
    py::object get = event.attr("get");
    py::object type = get("type");
    if (qd::equals(type, "localStorage_sync")) {
        py::dict data = mapping_entries(get("data", py::dict()));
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
    py::object handler =
        qd::make_function(qd::function_spec(MODULE_NAME, "handle_localStorage_events", {qd::arg("event")},
                                            "testit.<locals>.handle_localStorage_events"),
                          handle_local_storage_events, mirror);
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

// `when`'s block: a generator-like object for contextmanager. The first step registers the
// record and pushes it; the second (normal end or a thrown exception) pops the stack entry.
struct WhenBlock {};

py::object when_block_next(py::object self) {
    py::dict state = self.attr("__dict__");
    int stage = py::cast<int>(state["stage"]);
    if (stage == 0) {
        state["stage"] = 2;  // a failure on the way in leaves nothing to pop
        py::dict content;
        content["when_condition"] = false;
        content["options"] = state["options"];
        py::object record = getcm().attr("add_component")("when", content, py::none(), state["conditioner"]);
        state["record"] = record;
        getcm().attr("container_stack").attr("append")(record[py::str("id")]);
        state["stage"] = 1;
        return record;
    }
    if (stage == 1) {
        state["stage"] = 2;
        getcm().attr("container_stack").attr("pop")();
    }
    PyErr_SetNone(PyExc_StopIteration);
    throw py::error_already_set();
}

py::object when_block_throw(py::object self, py::object type, py::object value, py::object tb) {
    py::dict state = self.attr("__dict__");
    if (py::cast<int>(state["stage"]) == 1) {
        state["stage"] = 2;
        getcm().attr("container_stack").attr("pop")();
    }
    if (value.is_none()) value = type();
    if (!tb.is_none()) PyException_SetTraceback(value.ptr(), tb.ptr());
    PyErr_SetObject((PyObject *)Py_TYPE(value.ptr()), value.ptr());
    throw py::error_already_set();
}

PyObject *g_when_block_type = nullptr;

void register_when_block(py::module_ &m) {
    if (g_when_block_type) return;  // a failed earlier import of the module made it already
    py::class_<WhenBlock> cls(m, "_when_block", py::dynamic_attr(), py::module_local());
    cls.def(py::init<>());
    cls.def("__iter__", [](py::object self) { return self; });
    cls.def("__next__", &when_block_next);
    cls.def("send", [](py::object self, py::object) { return when_block_next(self); });
    cls.def("throw", &when_block_throw, py::arg("type"), py::arg("value") = py::none(), py::arg("tb") = py::none());
    cls.def("close", [](py::object self) {
        py::dict state = self.attr("__dict__");
        if (py::cast<int>(state["stage"]) == 1) {
            state["stage"] = 2;
            getcm().attr("container_stack").attr("pop")();
        }
    });
    g_when_block_type = cls.release().ptr();
    if (PyObject_DelAttrString(m.ptr(), "_when_block") < 0) throw py::error_already_set();
}

py::object when_generator(py::object conditioner, py::kwargs options) {
    py::object block = py::reinterpret_borrow<py::object>(g_when_block_type)();
    py::dict state = block.attr("__dict__");
    state["stage"] = 0;
    state["conditioner"] = conditioner;
    state["options"] = options;
    return block;
}

py::object title(py::object text_str) {
    G("write")(add(py::str("# "), text_str));
    return py::none();
}

py::object anchor_point(py::object anchor_id) {
    static PyObject *escape = py::object(py::module_::import("html").attr("escape")).release().ptr();
    py::object id = py::reinterpret_borrow<py::object>(escape)(qd::formatted(anchor_id), "quote"_a = true);
    py::object tmpl = add(add(py::str("<span id=\""), id), py::str("\"></span>"));
    return G("vuetify")(tmpl);
}

// ---------------------------------------------------------------------------------------------
// Browser message channel
//
// `send_message` puts (socket, func, data) on `message_queue`; the sender task takes every ready
// item in one step, writes it out as a frame (binary data as it is, everything else as JSON
// text) and appends the frame to its socket's outbox. Each outbox has its own writer task, so
// the frames of one client go out in order and no client ever waits behind another. An outbox
// over its bound, or a send that does not finish within the send timeout, disconnects that
// client: its backlog is dropped, its socket closed with a reason (and aborted when even the
// close cannot get through), and the event logged once.

// The loop the sender task runs on, and its thread: puts from other threads are handed to it.
PyObject *g_sender_loop = nullptr;
unsigned long g_sender_thread = 0;


void put_item(py::handle item) {
    py::object queue = G("message_queue");
    if (g_sender_loop && PyThread_get_thread_ident() != g_sender_thread) {
        py::object loop = py::reinterpret_borrow<py::object>(g_sender_loop);
        if (!qd::truthy(loop.attr("is_closed")())) {
            loop.attr("call_soon_threadsafe")(queue.attr("put_nowait"), item);
            return;
        }
    }
    queue.attr("put_nowait")(item);
}

py::object send_message(py::object func, py::object data) {
    py::object socket = G("get_socket")();
    if (socket.is_none()) {
        log(py::str(NO_SOCKET));
        return py::none();
    }
    put_item(py::make_tuple(socket, func, data));
    return py::none();
}

py::object send_binary_message(py::object data) {
    py::object socket = G("get_socket")();
    if (socket.is_none()) {
        log(py::str(NO_SOCKET_BINARY));
        return py::none();
    }
    put_item(py::make_tuple(socket, "binary", data));
    return py::none();
}

py::object encode_frame(py::handle frame) { return qd::json_text(frame, g_default_hook); }

// -- outboxes. An outbox is a dict: "socket", "frames" (a list, sent from index "head"), "bytes"
// and "count" pending, "task" (its writer while one runs), "timer", "started" (when the send in
// progress began, or None).

double limit_of(py::handle limits, const char *name, double fallback) {
    PyObject *v = PyDict_GetItemString(limits.ptr(), name);  // borrowed
    if (!v || v == Py_None) return fallback;
    double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return fallback;
    }
    return d;
}

double monotonic() { return py::cast<double>(G("time").attr("monotonic")()); }

py::object channel_log() { return G("logging").attr("getLogger")("quendal.channel"); }

// Sockets disconnected by the channel, by id, as weak references: what is still queued for
// them is dropped.
bool is_dead(py::handle socket) {
    py::object dead = G("closed_sockets");
    if (PyDict_GET_SIZE(dead.ptr()) == 0) return false;
    py::object key = object_id(socket);
    PyObject *ref = PyDict_GetItemWithError(dead.ptr(), key.ptr());
    if (!ref) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    PyObject *target = PyWeakref_GetObject(ref);
    return target == socket.ptr();
}

void mark_dead(py::handle socket) {
    py::object dead = G("closed_sockets");
    PyObject *ref = PyWeakref_NewRef(socket.ptr(), nullptr);
    if (!ref) {
        PyErr_Clear();  // a socket without weak references: nothing to remember it by
        return;
    }
    py::object r = py::reinterpret_steal<py::object>(ref);
    // Entries whose socket is gone are swept out now and then.
    if (PyDict_GET_SIZE(dead.ptr()) >= 256) {
        py::list keys;
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dead.ptr(), &pos, &k, &v))
            if (PyWeakref_GetObject(v) == Py_None) keys.append(k);
        for (auto k2 : keys) PyDict_DelItem(dead.ptr(), k2.ptr());
    }
    if (PyDict_SetItem(dead.ptr(), object_id(socket).ptr(), r.ptr()) < 0) throw py::error_already_set();
}

void drop_backlog(py::dict outbox) {
    outbox["frames"] = py::list();
    outbox["head"] = 0;
    outbox["bytes"] = 0;
    outbox["count"] = 0;
}

void stop_timer(py::dict outbox) {
    py::object timer = outbox["timer"];
    if (!timer.is_none()) timer.attr("cancel")();
    outbox["timer"] = py::none();
}

// close(code, reason), then abort the connection when the close cannot get through in time.
qd::AsyncStep closer_step(qd::AsyncFrame &f) {
    py::handle socket = f.args[0];
    bool failed = false;
    if (f.stage == 0) {
        try {
            py::object close = py::getattr(socket, "close", py::none());
            if (!close.is_none()) {
                py::object closing = close(f.args[1], f.args[2]);
                return qd::await_(G("asyncio").attr("wait_for")(closing, f.args[3]));
            }
        } catch (...) {
            qd::ordinary_exception();
        }
        failed = true;
    } else if (f.failed()) {
        f.ordinary_error();  // a cancellation ends the closer
        failed = true;
    }
    if (failed) {
        try {
            py::object abort = py::getattr(socket, "abort", py::none());
            if (!abort.is_none()) abort();
        } catch (...) {
            qd::ordinary_exception();
        }
    }
    return qd::return_(py::none());
}

py::object closer_body(py::handle, py::tuple v) { return qd::make_async(closer_step, py::none(), v); }

// Disconnects the outbox's client: its backlog goes, its writer stops, its socket is closed.
void disconnect(py::dict outbox, int code, const char *reason, py::str detail) {
    if (qd::truthy(outbox["dead"])) return;
    outbox["dead"] = true;
    py::object socket = outbox["socket"];
    drop_backlog(outbox);
    stop_timer(outbox);
    py::object outboxes = G("outboxes");
    py::object key = object_id(socket);
    PyObject *current = PyDict_GetItemWithError(outboxes.ptr(), key.ptr());
    if (current == outbox.ptr()) PyDict_DelItem(outboxes.ptr(), key.ptr());
    mark_dead(socket);
    py::object task = outbox["task"];
    outbox["task"] = py::none();
    py::object asyncio = G("asyncio");
    if (!task.is_none() && !PyBool_Check(task.ptr()) && !task.is(asyncio.attr("current_task")()))
        task.attr("cancel")();
    channel_log().attr("warning")(py::str("client disconnected ({}): {}").format(py::str(reason), detail));
    py::object limits = G("outbox_limits");
    py::object grace = py::float_(limit_of(limits, "close_timeout", 2.0));
    py::object closer = G("_close_socket")(socket, code, py::str(reason), grace);
    py::object task2 = asyncio.attr("ensure_future")(closer);
    G("closing_tasks").attr("add")(task2);
    task2.attr("add_done_callback")(G("closing_tasks").attr("discard"));
}

// The send timeout: when it fires while a send is still in progress since before the timeout,
// the client is disconnected; otherwise it is set again for the rest of the time.
void arm_timer(py::dict outbox, double delay);

py::object check_timeout(py::object outbox_obj) {
    py::dict outbox = outbox_obj;
    outbox["timer"] = py::none();
    if (outbox["task"].is_none() || qd::truthy(outbox["dead"])) return py::none();
    double timeout = limit_of(G("outbox_limits"), "send_timeout", 30.0);
    py::object started = outbox["started"];
    double left = timeout;
    if (!started.is_none()) left = py::cast<double>(started) + timeout - monotonic();
    if (left <= 0) {
        disconnect(outbox, 1011, "send timed out",
                   py::str("no send finished within {} s").format(py::float_(timeout)));
    } else {
        arm_timer(outbox, left);
    }
    return py::none();
}

void arm_timer(py::dict outbox, double delay) {
    py::object loop = G("asyncio").attr("get_running_loop")();
    outbox["timer"] = loop.attr("call_later")(delay, G("_check_send_timeout"), outbox);
}

// The writer of one outbox: sends its frames in order until none is left.
qd::AsyncStep writer_step(qd::AsyncFrame &f) {
    py::dict outbox = py::reinterpret_borrow<py::dict>(f.state);
    if (f.stage > 0) {
        outbox["started"] = py::none();
        if (py::object err = f.ordinary_error()) log(add(py::str(SEND_FAILED), text_of(err)));
    }
    for (;;) {
        if (qd::truthy(outbox["dead"])) return qd::return_(py::none());
        py::list frames = outbox["frames"];
        Py_ssize_t head = py::cast<Py_ssize_t>(outbox["head"]);
        if (head >= (Py_ssize_t)frames.size()) {
            // Done: the outbox goes until the next frame for this socket.
            stop_timer(outbox);
            outbox["task"] = py::none();
            py::object outboxes = G("outboxes");
            py::object key = object_id(outbox["socket"]);
            PyObject *current = PyDict_GetItemWithError(outboxes.ptr(), key.ptr());
            if (current == outbox.ptr()) PyDict_DelItem(outboxes.ptr(), key.ptr());
            return qd::return_(py::none());
        }
        py::object frame = frames[head];
        frames[head] = py::none();
        ++head;
        if (head >= 64 && head * 2 >= (Py_ssize_t)frames.size()) {
            // Sent frames are cut off the front now and then, so the list stays short.
            if (PySequence_DelSlice(frames.ptr(), 0, head) < 0) throw py::error_already_set();
            head = 0;
        }
        outbox["head"] = head;
        Py_ssize_t size = PyObject_Length(frame.ptr());
        if (size < 0) {
            PyErr_Clear();
            size = 0;
        }
        outbox["bytes"] = py::int_(py::cast<Py_ssize_t>(outbox["bytes"]) - size);
        outbox["count"] = py::int_(py::cast<Py_ssize_t>(outbox["count"]) - 1);
        py::object socket = outbox["socket"];
        try {
            py::object sending = PyUnicode_Check(frame.ptr()) ? socket.attr("send_text")(frame)
                                                                : socket.attr("send_bytes")(frame);
            outbox["started"] = py::float_(monotonic());
            return qd::await_(sending);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            log(add(py::str(SEND_FAILED), text_of(e.value())));
        }
    }
}

py::object writer_body(py::handle, py::tuple v) { return qd::make_async(writer_step, v[0]); }

// A writer first runs inline, in the sender's step: a send that completes at once (a healthy
// client) then costs no task, no timer and no turn of the loop. When a send has to wait, the
// rest of the writer goes on in a task that drives the same coroutine: it waits for what the
// coroutine waits on, then resumes it (a cancellation of the task is thrown into it).
// Returns true when the coroutine finished; `yielded` receives what it waits on otherwise.
bool step_coroutine(py::handle coro, py::handle exc, py::object &yielded) {
    PyObject *res = nullptr;
    if (exc.ptr() == nullptr) {
        PySendResult r = PyIter_Send(coro.ptr(), Py_None, &res);
        if (r == PYGEN_ERROR) throw py::error_already_set();
        if (r == PYGEN_RETURN) {
            Py_XDECREF(res);
            return true;
        }
    } else {
        res = PyObject_CallMethod(coro.ptr(), "throw", "O", exc.ptr());
        if (!res) {
            if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
                PyErr_Clear();
                return true;
            }
            throw py::error_already_set();
        }
    }
    yielded = py::reinterpret_steal<py::object>(res);
    return false;
}

py::object wait_on(py::handle yielded) {
    py::object asyncio = G("asyncio");
    if (yielded.is_none()) return asyncio.attr("sleep")(0);  // a bare yield: one turn of the loop
    if (py::hasattr(yielded, "_asyncio_future_blocking")) yielded.attr("_asyncio_future_blocking") = false;
    py::list pending;
    pending.append(yielded);
    return asyncio.attr("wait")(pending);
}

qd::AsyncStep resume_step(qd::AsyncFrame &f) {
    py::handle coro = f.args[0];
    py::object yielded;
    bool finished;
    if (f.stage == 0) {
        return qd::await_(wait_on(f.args[1]));
    } else if (f.failed()) {
        finished = step_coroutine(coro, f.error(), yielded);
    } else {
        finished = step_coroutine(coro, py::handle(), yielded);
    }
    if (finished) return qd::return_(py::none());
    return qd::await_(wait_on(yielded));
}

py::object resume_body(py::handle, py::tuple v) { return qd::make_async(resume_step, py::none(), v); }

void start_writer(py::dict outbox, py::handle limits) {
    outbox["task"] = true;  // a writer runs (inline, for now)
    py::object coro = G("_outbox_writer")(outbox);
    py::object yielded;
    bool finished;
    try {
        finished = step_coroutine(coro, py::handle(), yielded);
    } catch (...) {
        outbox["task"] = py::none();
        throw;
    }
    if (finished) return;  // the writer has let go of the outbox itself
    py::object loop = G("asyncio").attr("get_running_loop")();
    outbox["task"] = loop.attr("create_task")(G("_resume_writer")(coro, yielded));
    double timeout = limit_of(limits, "send_timeout", 30.0);
    if (timeout > 0 && !qd::truthy(outbox["dead"])) arm_timer(outbox, timeout);
}

// Appends one frame to its socket's outbox, starting the writer when none runs.
void deliver(py::handle socket, py::object frame, py::handle limits, py::list &starting) {
    py::object outboxes = G("outboxes");
    py::object key = object_id(socket);
    PyObject *found = PyDict_GetItemWithError(outboxes.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    py::dict outbox;
    if (found) {
        outbox = py::reinterpret_borrow<py::dict>(found);
    } else {
        outbox["socket"] = socket;
        outbox["frames"] = py::list();
        outbox["head"] = 0;
        outbox["bytes"] = 0;
        outbox["count"] = 0;
        outbox["task"] = py::none();
        outbox["timer"] = py::none();
        outbox["started"] = py::none();
        outbox["dead"] = false;
        if (PyDict_SetItem(outboxes.ptr(), key.ptr(), outbox.ptr()) < 0) throw py::error_already_set();
    }
    Py_ssize_t size = PyObject_Length(frame.ptr());
    if (size < 0) {
        PyErr_Clear();
        size = 0;
    }
    py::list frames = outbox["frames"];
    frames.append(frame);
    Py_ssize_t bytes = py::cast<Py_ssize_t>(outbox["bytes"]) + size;
    Py_ssize_t count = py::cast<Py_ssize_t>(outbox["count"]) + 1;
    outbox["bytes"] = bytes;
    outbox["count"] = count;
    double max_bytes = limit_of(limits, "max_bytes", 16.0 * 1024 * 1024);
    double max_frames = limit_of(limits, "max_frames", 16384);
    if ((max_bytes > 0 && bytes > max_bytes) || (max_frames > 0 && count > max_frames)) {
        disconnect(outbox, 1008, "outbox over its bound",
                   py::str("{} frames, {} bytes pending").format(py::int_(count), py::int_(bytes)));
        return;
    }
    // The writer starts once the sender's step has routed every ready item, so that one run of
    // it sends them all.
    py::object running = outbox["task"];
    if (running.is_none() || (!PyBool_Check(running.ptr()) && qd::truthy(running.attr("done")()))) {
        outbox["task"] = false;  // to be started
        starting.append(outbox);
    }
}

// Takes one item off the queue: encodes it and hands it to its socket's outbox. An ordinary
// error (a bad item, a payload the encoder rejects) is logged and the item is lost.
void route(py::handle item, py::handle limits, py::list &starting) {
    try {
        py::tuple triple = py::reinterpret_steal<py::tuple>(PySequence_Tuple(item.ptr()));
        if (!triple) throw py::error_already_set();
        if (triple.size() != 3) {
            PyErr_Format(PyExc_ValueError,
                         triple.size() > 3 ? "too many values to unpack (expected 3)"
                                           : "not enough values to unpack (expected 3, got %zd)",
                         (Py_ssize_t)triple.size());
            throw py::error_already_set();
        }
        py::object socket = triple[0], func = triple[1], data = triple[2];
        if (is_dead(socket)) return;
        py::object frame = qd::equals(func, "binary") ? data : encode_frame(frame_for(func, data));
        deliver(socket, frame, limits, starting);
    } catch (...) {
        log(add(py::str(SEND_FAILED), text_of(qd::ordinary_exception())));
    }
}

// Patch frames for one client that are ready in the same step go out as one frame. A patch only
// updates (or adds) the records it lists, one after the other, so [a] then [b] is [a, b]; a
// record listed again (the same object) goes once, where it came first, since every copy would
// be written from its state now anyway. One frame costs the socket, the compressor and the
// browser one pass instead of one per record. Another record with an id already held (such as
// a copy carrying a one-time command) starts a new frame, so the browser sees each state of
// that record in turn; any other item for that client first sends what was merged, so its
// frames keep their order.
class PatchMerge {
  public:
    // Routes `item` now, or holds it to merge with what follows for its client.
    void add(py::handle item, py::handle limits, py::list &starting) {
        PyObject *components = patch_components(item);
        if (!components) {
            if (PyDict_GET_SIZE(held_.ptr()) && PyTuple_Check(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) >= 1)
                flush(PyTuple_GET_ITEM(item.ptr(), 0), limits, starting);
            route(item, limits, starting);
            return;
        }
        py::object key = object_id(PyTuple_GET_ITEM(item.ptr(), 0));
        PyObject *found = PyDict_GetItemWithError(held_.ptr(), key.ptr());
        if (!found && PyErr_Occurred()) throw py::error_already_set();
        if (found) {
            py::list entry = py::reinterpret_borrow<py::list>(found);
            if (entry.size() == 1) {
                // A second patch: the merged list starts with the first one's records.
                py::list merged;
                py::dict ids;
                append(merged, ids, PyTuple_GET_ITEM(entry[0].ptr(), 2));
                entry.append(merged);
                entry.append(ids);
            }
            py::list merged = entry[1];
            py::dict ids = entry[2];
            if (fits(ids, components)) {
                append(merged, ids, PyTuple_GET_ITEM(item.ptr(), 2));
                return;
            }
            flush(PyTuple_GET_ITEM(item.ptr(), 0), limits, starting);
        }
        py::list entry;
        entry.append(item);
        if (PyDict_SetItem(held_.ptr(), key.ptr(), entry.ptr()) < 0) throw py::error_already_set();
        order_.append(key);
    }

    // Routes what is held for every client, in the order it came.
    void flush_all(py::handle limits, py::list &starting) {
        py::list order = order_;
        order_ = py::list();
        for (auto key : order) flush_key(key, limits, starting);
    }

  private:
    py::dict held_;   // socket id -> [first item] or [first item, merged records, {record id: record}]
    py::list order_;  // socket ids as their patches came (a flushed one may come again)

    // The components of a patch item whose records all have an id, or null for any other item.
    static PyObject *patch_components(py::handle item) {
        if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 3) return nullptr;
        PyObject *func = PyTuple_GET_ITEM(item.ptr(), 1), *data = PyTuple_GET_ITEM(item.ptr(), 2);
        if (!PyUnicode_Check(func) || PyUnicode_CompareWithASCIIString(func, "server_mutation") != 0) return nullptr;
        if (!PyDict_CheckExact(data)) return nullptr;
        PyObject *mutations = PyDict_GetItemString(data, "mutations");
        PyObject *components = PyDict_GetItemString(data, "components");
        if (!mutations || !components || !PyList_CheckExact(mutations) || !PyList_CheckExact(components)) return nullptr;
        if (PyList_GET_SIZE(mutations) != 1) return nullptr;
        PyObject *op = PyList_GET_ITEM(mutations, 0);
        if (!PyDict_CheckExact(op) || PyDict_GET_SIZE(op) != 1) return nullptr;
        PyObject *kind = PyDict_GetItemString(op, "op");
        if (!kind || !PyUnicode_Check(kind) || PyUnicode_CompareWithASCIIString(kind, "patch") != 0) return nullptr;
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(components); i < n; ++i) {
            PyObject *record = PyList_GET_ITEM(components, i);
            if (!PyDict_Check(record)) return nullptr;
            PyObject *id = PyDict_GetItemString(record, "id");
            if (!id || PyObject_Hash(id) == -1) {
                PyErr_Clear();
                return nullptr;
            }
        }
        return components;
    }

    // Whether no record of `components` is another object with an id already held.
    static bool fits(py::dict &ids, PyObject *components) {
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(components); i < n; ++i) {
            PyObject *record = PyList_GET_ITEM(components, i);
            PyObject *held = PyDict_GetItemWithError(ids.ptr(), PyDict_GetItemString(record, "id"));
            if (!held && PyErr_Occurred()) throw py::error_already_set();
            if (held && held != record) return false;
        }
        return true;
    }

    static void append(py::list &merged, py::dict &ids, PyObject *data) {
        PyObject *components = PyDict_GetItemString(data, "components");
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(components); i < n; ++i) {
            PyObject *record = PyList_GET_ITEM(components, i);
            PyObject *id = PyDict_GetItemString(record, "id");
            PyObject *held = PyDict_GetItemWithError(ids.ptr(), id);
            if (!held && PyErr_Occurred()) throw py::error_already_set();
            if (held) continue;  // this very record is listed already
            if (PyDict_SetItem(ids.ptr(), id, record) < 0) throw py::error_already_set();
            merged.append(py::handle(record));
        }
    }

    void flush(py::handle socket, py::handle limits, py::list &starting) {
        flush_key(object_id(socket), limits, starting);
    }

    // Routes what is held under `key`, if anything.
    void flush_key(py::handle key, py::handle limits, py::list &starting) {
        PyObject *found = PyDict_GetItemWithError(held_.ptr(), key.ptr());
        if (!found) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return;
        }
        py::object entry = py::reinterpret_borrow<py::object>(found);
        if (PyDict_DelItem(held_.ptr(), key.ptr()) < 0) throw py::error_already_set();
        route_entry(entry, limits, starting);
    }

    static void route_entry(py::handle entry_obj, py::handle limits, py::list &starting) {
        py::list entry = py::reinterpret_borrow<py::list>(entry_obj);
        py::tuple first = entry[0];
        if (entry.size() == 1) {
            route(first, limits, starting);
            return;
        }
        py::dict data;
        data["mutations"] = py::reinterpret_borrow<py::object>(
            PyDict_GetItemString(PyTuple_GET_ITEM(first.ptr(), 2), "mutations"));
        data["components"] = entry[1];
        route(py::make_tuple(first[0], first[1], data), limits, starting);
    }
};

// The sender loop. It awaits the queue, then routes every item that is ready, up to BURST in
// one step; after a full burst it yields to the event loop once, so that other work goes on.
constexpr long BURST = 1000;

qd::AsyncStep send_loop_step(qd::AsyncFrame &f) {
    py::object queue = G("message_queue");
    if (f.stage == 0) {
        py::object loop = G("asyncio").attr("get_running_loop")();
        Py_XDECREF(g_sender_loop);
        g_sender_loop = loop.inc_ref().ptr();
        g_sender_thread = PyThread_get_thread_ident();
        f.locals()["pausing"] = false;
        return qd::await_(queue.attr("get")());
    }
    py::dict locals = f.locals();
    if (qd::truthy(locals["pausing"])) {
        f.result();  // a cancellation while pausing ends the task
        locals["pausing"] = false;
        return qd::await_(queue.attr("get")());
    }
    // The queue's get finished: nothing is taken when it failed, so its error ends the task.
    py::object item = f.result();
    py::object limits = G("outbox_limits");
    py::object task_done = queue.attr("task_done");
    py::object get_nowait = queue.attr("get_nowait");
    py::object empty = queue.attr("empty");
    long n = 0;
    py::list starting;
    bool pause = false;
    PatchMerge patches;
    for (;;) {
        try {
            patches.add(item, limits, starting);
        } catch (...) {
            log(add(py::str(SEND_FAILED), text_of(qd::ordinary_exception())));
        }
        task_done();
        if (++n >= BURST) {
            pause = true;
            break;
        }
        if (qd::truthy(empty())) break;
        item = get_nowait();
    }
    try {
        patches.flush_all(limits, starting);
    } catch (...) {
        log(add(py::str(SEND_FAILED), text_of(qd::ordinary_exception())));
    }
    for (auto outbox : starting) {
        py::dict box = py::reinterpret_borrow<py::dict>(outbox);
        if (qd::truthy(box["dead"]) || !PyBool_Check(box["task"].ptr()) || qd::truthy(box["task"])) continue;
        try {
            start_writer(box, limits);
        } catch (...) {
            log(add(py::str(SEND_FAILED), text_of(qd::ordinary_exception())));
        }
    }
    if (pause) {
        locals["pausing"] = true;
        return qd::await_(G("asyncio").attr("sleep")(0));
    }
    return qd::await_(queue.attr("get")());
}

py::object background_send_task_body(py::handle, py::tuple) { return qd::make_async(send_loop_step); }

// Waits until every frame routed so far has been written (or its client disconnected).
qd::AsyncStep drained_step(qd::AsyncFrame &f) {
    if (f.stage > 0) f.ordinary_error();
    py::object outboxes = G("outboxes");
    py::list tasks;
    for (auto pair : py::reinterpret_borrow<py::dict>(outboxes)) {
        py::object task = pair.second[py::str("task")];
        if (!task.is_none() && !PyBool_Check(task.ptr())) tasks.append(task);
    }
    for (auto t : G("closing_tasks")) tasks.append(t);
    if (tasks.empty()) return qd::return_(py::none());
    return qd::await_(G("asyncio").attr("wait")(tasks));
}

py::object outboxes_drained_body(py::handle, py::tuple) { return qd::make_async(drained_step); }

// What is pending for a socket: (frames, bytes); (0, 0) when nothing is.
py::object outbox_pending(py::object socket) {
    py::object outboxes = G("outboxes");
    PyObject *found = PyDict_GetItemWithError(outboxes.ptr(), object_id(socket).ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::make_tuple(0, 0);
    }
    py::dict outbox = py::reinterpret_borrow<py::dict>(found);
    return py::make_tuple(outbox["count"], outbox["bytes"]);
}

// ---------------------------------------------------------------------------------------------
// Commands

py::object script_command(py::object jscode) {
    py::dict payload;
    payload["jscode"] = jscode;
    G("send_message")("experimental_js", payload);
    return py::none();
}

py::object runtime_print(py::args args, py::kwargs kwargs) {
    py::dict keywords;
    keywords["color"] = "green";
    keywords["force_verbose"] = true;
    for (auto item : kwargs) keywords[item.first] = item.second;
    PyObject *r = PyObject_Call(G("myprint").ptr(), args.ptr(), keywords.ptr());
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
    return py::none();
}

py::object notify(py::object title, py::object msg, py::object type, py::object duration, py::object position,
                  py::object dangerously) {
    py::dict payload;
    payload["title"] = title;
    payload["msg"] = msg;
    payload["type"] = type;
    payload["duration"] = duration;
    payload["position"] = position;
    payload["dangerouslyUseHTMLString"] = dangerously;
    G("send_message")("notify", payload);
    return py::none();
}

// ---------------------------------------------------------------------------------------------
// Show and hide batching

py::dict fresh_batch() {
    py::dict batch;
    batch["show"] = py::list();
    batch["hide"] = py::list();
    return batch;
}

// The calling client's batch, made on first use. Reading and storing are single dict operations
// on the table, so a batch never changes hands halfway.
py::object client_batch() {
    py::object table = G("batch_data");
    py::object cid = current_clientid();
    py::dict fresh = fresh_batch();
    if (PyDict_Check(table.ptr())) {
        PyObject *batch = PyDict_SetDefault(table.ptr(), cid.ptr(), fresh.ptr());
        if (!batch) throw py::error_already_set();
        return py::reinterpret_borrow<py::object>(batch);
    }
    return table.attr("setdefault")(cid, fresh);
}

void set_display(py::object qd_component, const char *display, const char *list) {
    py::object id = qd_component.attr("id");
    auto record = [&]() { return getcm().attr("components")[id]; };
    py::dict table;
    py::object content = record()[py::str("content")];
    if (qd::contains(content, py::str("options"))) {
        py::object options = record()[py::str("content")][py::str("options")];
        if (!qd::contains(options, py::str("style"))) {
            options[py::str("style")] = "";
        } else {
            py::object style = record()[py::str("content")][py::str("options")][py::str("style")];
            style = style.attr("strip")(";").attr("replace")(";;", ";");
            if (qd::truthy(style)) {
                style = style.attr("strip")("{}");
                py::list pairs;
                // A value may itself hold ":" (a URL), and blank pieces are no declarations.
                for (auto piece : style.attr("split")(";")) {
                    if (!qd::truthy(piece.attr("strip")())) continue;
                    pairs.append(piece.attr("split")(":", 1));
                }
                table = py::dict(py::reinterpret_borrow<py::object>((PyObject *)&PyDict_Type)(pairs));
            }
        }
    }
    table["display"] = display;
    py::list parts;
    for (auto item : table) parts.append(add(add(item.first, py::str(":")), item.second));
    py::object rebuilt = py::str(";").attr("join")(parts);
    record()[py::str("content")][py::str("options")][py::str("style")] = rebuilt;
    client_batch()[py::str(list)].attr("append")(id);
}

py::object show(py::object qd_component) {
    set_display(qd_component, "block", "show");
    return py::none();
}

py::object hide(py::object qd_component) {
    set_display(qd_component, "none", "hide");
    return py::none();
}

py::object batch_process() {
    py::object table = G("batch_data");
    py::object cid = current_clientid();
    py::dict fresh = fresh_batch();
    py::object taken;
    if (PyDict_Check(table.ptr())) {
        PyObject *old = PyDict_GetItemWithError(table.ptr(), cid.ptr());
        if (!old && PyErr_Occurred()) throw py::error_already_set();
        taken = old ? py::reinterpret_borrow<py::object>(old) : py::object(fresh_batch());
        if (PyDict_SetItem(table.ptr(), cid.ptr(), fresh.ptr()) < 0) throw py::error_already_set();
    } else {
        taken = qd::contains(table, cid) ? py::object(table[cid]) : py::object(fresh_batch());
        table[cid] = fresh;
    }
    G("send_message")("batch_process", taken);
    return py::none();
}

py::object debug(py::args, py::kwargs kwargs) {
    if (kwargs.size()) {
        py::object first = py::list(kwargs.attr("keys")())[0];
        PyErr_Format(PyExc_TypeError, "debug() got an unexpected keyword argument '%U'", first.ptr());
        throw py::error_already_set();
    }
    py::object pools = G("cm_pools");
    // Only this client's own manager: the other clients' ids never leave the server.
    py::object cid = current_clientid();
    py::dict own;
    if (qd::contains(pools, cid)) own[cid] = pools[cid];
    py::dict payload;
    payload["cm_pools"] = own;
    payload["cm_pools_len"] = py::len(pools);
    payload["cm comp"] = getcm().attr("components");
    payload["cm com_len"] = py::len(getcm().attr("components"));
    payload["cm"] = G("cm").attr("components");
    payload["cm len"] = py::len(G("cm").attr("components"));
    payload["clientid"] = G("session").attr("getclientid")();
    G("send_message")("debug", payload);
    return py::none();
}

py::object system_api(py::object command, py::kwargs kwargs) {
    py::dict payload;
    for (auto item : kwargs) payload[item.first] = item.second;
    payload["apiname"] = command;
    G("send_message")("system_api", payload);
    return py::none();
}

// ---------------------------------------------------------------------------------------------
// Worker threads

py::object default_start_body(py::handle, py::tuple v) {
    G("set_context_var")(G("ctx_clientid"), v[0]);
    return py::none();
}

py::object default_end_body(py::handle, py::tuple) {
    G("refresh_page")();
    return py::none();
}

py::object run_job(py::args job) {
    PyObject *r = PyObject_Call(G("execute_func_with_error_handling").ptr(), job.ptr(), nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// state: (func, default_start, default_end)
py::object thread_wrapper_body(py::handle state, py::tuple v) {
    py::object func = state[py::int_(0)];
    py::object client_id = current_clientid();
    py::object asyncio = G("asyncio");
    py::object loop = asyncio.attr("get_running_loop")();
    py::object task = asyncio.attr("current_task")();
    py::object task_id = object_id(task);
    static PyObject *runner = py::cpp_function(&run_job).release().ptr();
    py::object job = py::module_::import("functools")
                         .attr("partial")(py::handle(runner), func, v[0], v[1], client_id, task_id, loop,
                                          state[py::int_(1)], state[py::int_(2)]);
    return loop.attr("run_in_executor")(py::none(), job);
}

py::object thread(py::object func) {
    py::object start = qd::make_function(
        qd::function_spec(
            MODULE_NAME, "default_start",
            {qd::arg("client_id", py::int_(0)), qd::arg("task_id", py::int_(0)), qd::arg("loop", py::none())},
            "thread.<locals>.default_start"),
        default_start_body);
    py::object end = qd::make_function(qd::function_spec(MODULE_NAME, "default_end", {}, "thread.<locals>.default_end"),
                                       default_end_body);
    py::object wrapper =
        qd::make_function(qd::function_spec(MODULE_NAME, "wrapper", {qd::varargs("args"), qd::varkw("kwargs")},
                                            "thread.<locals>.wrapper"),
                          thread_wrapper_body, py::make_tuple(func, start, end));
    wrapper = G("wraps")(func)(wrapper);
    py::setattr(wrapper, "__signature__", inspect_module().attr("signature")(func));
    return wrapper;
}

py::object group(py::kwargs options) {
    options["visible"] = qd::read_option(options, "visible", py::bool_(true));
    return G("vuetify")(GROUP_TEMPLATE, "data"_a = options, "with_context"_a = true);
}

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
        set_global("_resume_writer",
                   qd::make_function(qd::function_spec(MODULE_NAME, "_resume_writer",
                                                       {qd::arg("coroutine"), qd::arg("waiting_on")},
                                                       "_resume_writer", nullptr, true),
                                     resume_body));
        set_global("_close_socket",
                   qd::make_function(qd::function_spec(MODULE_NAME, "_close_socket",
                                                       {qd::arg("socket"), qd::arg("code"), qd::arg("reason"),
                                                        qd::arg("timeout")},
                                                       "_close_socket", nullptr, true),
                                     closer_body));
        set_global("outboxes_drained",
                   qd::make_function(qd::function_spec(MODULE_NAME, "outboxes_drained", {}, "outboxes_drained",
                                                       nullptr, true),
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

}  // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit_parlune() { return PyModuleDef_Init(&parlune_def); }
