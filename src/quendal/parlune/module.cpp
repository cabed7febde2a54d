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
// A constexpr pointer at namespace scope has internal linkage, so these texts serve this file.
// Those without constexpr that other files read, such as PLUGIN_PATH in html.cpp and DOC_ENTER and
// GROUP_TEMPLATE in containers.cpp, need an extern declaration in the shared header.
constexpr const char *DOC_NAMESPACE = R"(获取当前页面的唯一命名空间)";
const char *const DOC_ENTER = R"(进入容器上下文，替代 with 语句

Opens the sidebar as `with` does: components made from now go into it. Returns its id.

Example:
    bar = qd.sidebar(); bar.enter(); qd.text("in the sidebar"); bar.exit()
)";
const char *const DOC_EXIT = R"(退出容器上下文，替代 with 语句

Closes the sidebar opened with enter(). Returns None.

Example:
    bar = qd.sidebar(); bar.enter(); qd.text("in the sidebar"); bar.exit()
)";
// The middle part of anchor_point's help: exec_parlune puts the line "anchor_point(anchor_id)",
// the -- marker and a blank line in front, and HELP_ANCHOR_TAIL behind.
constexpr const char *DOC_ANCHOR = R"(创建一个锚点定位点)";
// Joined with HELP_CSS_TAIL. Both are indented by four spaces, which inspect takes off as the
// common margin; a part with a smaller indent would leave the other one shifted to the right.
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
// Help texts of the runtime's functions. A pybind11 function's docstring starts with its
// parameter list ("name(...)\n--\n\n"), which is what inspect.signature and help() show.

constexpr const char *HELP_NOTIFY =
    R"~(notify(title, msg, type='', duration=4500, position='top-right', dangerouslyUseHTMLString=False)
--

Shows a notification card in a corner of the page.

Options:
  title                            the card's heading
  msg                              its text
  type=""                          "success", "warning", "info", "error" or "" (no icon)
  duration=4500                    milliseconds before it closes; 0 keeps it open
  position="top-right"             "top-right", "top-left", "bottom-right" or "bottom-left"
  dangerouslyUseHTMLString=False   show `msg` as HTML; never with user text

Returns None.

Example:
    qd.notify("Upload finished", "3 files stored", type="success")
)~";

// The ~ delimiter lets a text hold a closing parenthesis followed by a quotation mark without
// ending the literal. Python takes the first line for the signature only if it starts with the
// function's own name and the -- line and a blank one follow, so renaming a function in define
// means renaming it here too.
constexpr const char *HELP_THREAD = R"~(thread(func)
--

Decorator: runs a handler in a worker thread, so a slow job does not hold up the page.

The worker runs as the client that triggered it, so its component writes, qd.message
and State writes reach that tab; when it returns, the tab's page is sent again. Use it
for any handler that writes the page from another thread.

Options:
  func    the handler (a plain function)

Returns the wrapper, with func's name and parameters: give it as the handler (or call it on
the event loop, as from an async handler); a call returns an awaitable of func's result.

Example:
    @qd.thread
    def work(event):
        result = slow_job(); status.text = f"done: {result}"
    qd.button("Start", onclick=work)
)~";

// The defaults on the first line are text only. The ones that act are the py::arg values in
// exec_parlune, and nothing compares the two, so a changed default has to be changed in both
// places.
constexpr const char *HELP_HTML = R"~(html(html, visible=True, handlers=None, is_root_style=False)
--

Puts raw HTML into the page, as it is: never pass text from users here.

Options:
  html                  the HTML markup
  visible=True          shown or hidden
  handlers=None         {key: callback} for events the markup reports
  is_root_style=False   register it as a page-wide style element (what css() does)

Returns the component's handle (`id`, `resource`).

Example:
    qd.html("<hr><p>Made with <b>care</b></p>")
)~";

// Starts with one newline, because DOC_CSS already ends on a line of its own; the tails of
// get_namespace and anchor_point start with two, as the texts before them end without one.
constexpr const char *HELP_CSS_TAIL = R"~(
    Adds a style sheet to the page (discouraged: prefer a component's own `_css` data
    item; call it once, at module level, before the components it styles).

    Options:
      css_string           the CSS rules
      use_namespace=False  limit every rule to the current page
      scoped=False         True: not registered as a page-wide style

    Returns the style component's handle.

    Example:
        qd.css(".note { color: #909399; }", use_namespace=True)
    )~";

constexpr const char *HELP_NAMESPACE_TAIL = R"~(

Returns the current page's namespace, by which CSS rules are limited to it: "page-<name>",
the class of the main page's element, or the key "second_<name>" of another page, its
element's id.

Example:
    ns = qd.get_namespace()
    qd.css(f"{'#' if ns.startswith('second_') else '.'}{ns} h1 {{ color: teal; }}")
)~";

// component() itself sets neither 100% nor 400px: a width or height left out goes into the
// record's content as None.
constexpr const char *HELP_COMPONENT =
    R"~(component(path, width=None, height=None, style=None, handlers=None, data=None)
--

Embeds a local HTML file (a plug-in) in an iframe; it talks to the app with postMessage.

Options:
  path           the HTML file, served by the app
  width=None     a CSS width; None: 100%
  height=None    a CSS height; None: 400px
  style=None     CSS for the frame
  handlers=None  {key: callback} for messages the plug-in sends
  data=None      the data the plug-in receives when it has loaded

Returns a handle; handle.postMessage(msg, **kwargs) sends a message to the plug-in.

Example:
    p = qd.component("plugins/map.html", height="300px", data={"zoom": 4})
    p.postMessage("recenter", lat=59.9, lon=10.7)
)~";

constexpr const char *HELP_OPENPAGE = R"~(openpage(pagename, pagetitle='', reload=False)
--

Opens another page of the app (a script in pages/, by its name without ".py").

Options:
  pagename        "main", or the page's path under pages/ ("reports", "admin/users")
  pagetitle=""    the browser tab's title for it
  reload=False    True: build the page afresh instead of showing the one kept

Returns None.

Example:
    qd.button("Reports", onclick=lambda: qd.openpage("reports"))
)~";

constexpr const char *HELP_RELOAD_PAGE = R"~(reload_page()
--

Builds the current page afresh (openpage of itself with reload=True). Returns None.

Example:
    qd.button("Reset", onclick=lambda: qd.reload_page())
)~";

// refresh, like refresh_page, is bound without py::arg entries. pybind11 therefore holds no
// parameter names or defaults for it, and this first line is what inspect has to show.
constexpr const char *HELP_REFRESH = R"~(refresh(pagename='', **kwargs)
--

Sends the client's whole page again, so every change made so far shows. The same as
refresh_page; the keyword options (taskid, session_state) are passed on to it.

Options:
  pagename=""    accepted for compatibility; the client's page is sent

Returns None.

Example:
    for row in rows: table.data.append(row)
    qd.refresh()
)~";

constexpr const char *HELP_REFRESH_PAGE = R"~(refresh_page(pagename='', *, taskid=None, **kwargs)
--

Sends the client's whole page again (every component record) in one frame.

Options:
  pagename=""      accepted for compatibility; the client's page is sent
  taskid=None      the id of a task started for the client, to find the client
  session_state    (keyword) the session state of the client to send to; default the
                   current client's
Other keyword options are ignored.

Returns None.

Example:
    qd.refresh_page()
)~";

constexpr const char *HELP_TITLE = R"~(title(text_str)
--

Writes `text_str` as a level-one heading (markdown "# ..."). Returns None.

Example:
    qd.title("Sales report")
)~";

constexpr const char *HELP_ANCHOR_TAIL = R"~(

Marks a place in the page that links ("#anchor_id") and qd.anchor can jump to.

Options:
  anchor_id    the element's id

Returns the component.

Example:
    qd.anchor_point("results")
    qd.link("Go to the results", href="#results")
)~";

// Begins at the parameter list because three functions share it. exec_parlune puts each name in
// front, so exec_js gets "exec_js(jscode)" as its first line, in the form Python needs to find a
// signature.
constexpr const char *HELP_SCRIPT = R"~((jscode)
--

Runs JavaScript in the client's browser (the page's own code: never build it from
user text).

Options:
  jscode    the script

Returns None; the script's result is not sent back.

Example:
    qd.exec_js("window.scrollTo(0, 0)")
)~";

// Both defaults are set inside runtime_print, not by py::arg: it fills in color and force_verbose
// first and then lets the caller's keywords overwrite them.
constexpr const char *HELP_PRINT = R"~(print(*args, color='green', force_verbose=True, **kwargs)
--

Prints its arguments on the server's console in colour (always, unlike myprint).

Options:
  *args               what to print, as print() does
  color="green"       the colour's name
  force_verbose=True  print even when the logger is quiet
Other keyword options go to myprint (and on to print: sep, end, ...).

Returns None.

Example:
    qd.print("order", order_id, "stored")
)~";

constexpr const char *HELP_SHOW = R"~(show(qd_component)
--

Shows a hidden component (sets its CSS display to block) in the next batch_process().

Options:
  qd_component    the component

Returns None.

Example:
    qd.show(details); qd.batch_process()
)~";

constexpr const char *HELP_HIDE = R"~(hide(qd_component)
--

Hides a component (sets its CSS display to none) in the next batch_process().

Options:
  qd_component    the component

Returns None.

Example:
    qd.hide(details); qd.batch_process()
)~";

constexpr const char *HELP_BATCH = R"~(batch_process()
--

Sends the shows and hides made since the last call to the browser in one frame.
Returns None.

Example:
    qd.hide(a); qd.show(b); qd.batch_process()
)~";

// The empty parameter list is narrower than the C++ function, which accepts positional arguments
// and ignores them, and raises TypeError itself for a keyword.
constexpr const char *HELP_DEBUG = R"~(debug()
--

Sends the client's component records to the browser console, for debugging. Takes no
keyword options. Returns None.

Example:
    qd.debug()
)~";

constexpr const char *HELP_SYSTEM_API = R"~(system_api(command, **kwargs)
--

Asks the browser client to run one of its system functions.

Options:
  command     the function's name (sent as "apiname")
Every keyword option is sent with it.

Returns None.

Example:
    qd.system_api("reload", delay=3)
)~";

// The bare * matches the binding: group takes py::kwargs alone, so pybind11 refuses a positional
// argument with TypeError.
constexpr const char *HELP_GROUP = R"~(group(*, visible=True, **options)
--

A plain container whose components can be shown or hidden together.

Options (all keyword):
  visible=True    shown or hidden; `g.visible = False` hides the group
Every option becomes an item of the component's data.

Returns the component; use it as `with g:`.

Example:
    g = qd.group()
    with g:
        qd.text("Advanced settings")
    g.visible = False
)~";

// when is wrapped by contextmanager, and inspect.signature follows the wrapper to the pybind11
// function, so the first line written here is shown for the wrapper too.
constexpr const char *HELP_WHEN = R"~(when(conditioner, **options)
--

A with-block whose components show only while a condition holds.

Options:
  conditioner    a State attribute (`state.logged_in`), a function of no arguments, or
                 any value; checked by its truth whenever the page is updated
Every keyword option is kept with the block's record (style=..., ...).

Returns a context manager; the with-block receives the block's record.

Example:
    state = qd.State(advanced=False)
    qd.switch(value=state.advanced)
    with qd.when(state.advanced):
        qd.slider(value=5)
)~";

constexpr const char *HELP_LOCAL_STORAGE = R"~(localStorage()
--

What the client's browser reported of its localStorage, as a read-only mapping.

Returns a LocalStorage view of the current client.

Example:
    theme = qd.localStorage().get("theme", "light")
)~";

constexpr const char *HELP_SEND_MESSAGE = R"~(send_message(func, data)
--

Queues one command for the current client's browser; frames leave in order.

Options:
  func    the command's name ("notify", "openpage", "server_mutation", ...)
  data    its payload, a dict that JSON can hold

Returns None.

Example:
    qd.send_message("notify", {"title": "Hi", "msg": "there", "type": "info"})
)~";

constexpr const char *HELP_SEND_BINARY = R"~(send_binary_message(data)
--

Queues one binary frame for the current client's browser.

Options:
  data    the frame's bytes

Returns None.

Example:
    qd.send_binary_message(b"\x00\x01")
)~";

// Has no signature line, since it becomes the __doc__ of a class; the parameters are given to
// qd::show_signature in exec_parlune.
constexpr const char *HELP_SIDEBAR = R"~(
    A side panel of the page; the components made in its with-block go into it.

    Options (all keyword, all passed to the browser):
      position="left"      "left" or "right"
      style=""             CSS for the panel ("width: 90%", ...)
      handlers=None        {key: callback} for events the panel reports
      system_files=False   kept as the object's `system_files`
    Other options (`shared`, `class`, ...) travel with the panel's record.

    Returns the sidebar; use it as `with qd.sidebar():`, or call enter() and exit().

    Example:
        with qd.sidebar(style="width: 90%"):
            qd.text("Filters")
            qd.checkbox("Only open orders")
    )~";

// One-line help of the runtime's plumbing, with the parameter lists inspect shows.
constexpr const char *HELP_TRUE_CLIENTID =
    "get_true_clientid()\n--\n\nThe current client's id (None outside a client).";
constexpr const char *HELP_GET_SOCKET = "get_socket()\n--\n\nThe current client's WebSocket, or None.";
constexpr const char *HELP_CLEAR_PAGE =
    "clear_page_cm(pagename)\n--\n\nSets the records of page `pagename` aside, so that the page is built afresh.";
constexpr const char *HELP_RESTORE_PAGE =
    "restore_page_cm(pagename)\n--\n\nPuts the records set aside by clear_page_cm(pagename) back.";
// With the arguments of the example the function returns "color: red; width: 10px;", closing
// semicolon included.
constexpr const char *HELP_STYLE_DEFAULTS =
    "update_style_with_defaults(style, **kwargs)\n--\n\nThe CSS text `style` with each keyword "
    "added as a declaration it lacks\n(None for None). Example: update_style_with_defaults(\"color: red\", "
    "width=\"10px\")";
constexpr const char *HELP_ERROR_HANDLE =
    "my_error_handle(e)\n--\n\nThe runtime's hook for handler errors; does nothing.";
constexpr const char *HELP_WRAPPER2 =
    "mywrapper2(func)\n--\n\nDecorator: calls `func` with the context's keyword arguments added to its own.";
constexpr const char *HELP_EXECUTE =
    "execute_func_with_error_handling(func, args, kwargs, client_id, task_id, loop, default_start, "
    "default_end)\n--\n\nRuns a @qd.thread worker's job as client `client_id`: default_start, "
    "func(*args, **kwargs),\nthen default_end on the loop; an error is reported to that client. Returns func's "
    "result.";
constexpr const char *HELP_OUTBOX_PENDING =
    "outbox_pending(socket)\n--\n\nThe number of frames waiting in the outbox of `socket`.";
// This text and the next two belong to functions made with qd::make_function, whose parameters
// stand in their function_spec, so no signature line is written here.
constexpr const char *HELP_REFRESH_AS = R"~(
    Coroutine: sends the whole page of the client whose session state is `state`
    straight to its socket, as one frame.

    Options:
      state         the client's session state (it holds the "socket")
      pagename=""   accepted for compatibility; the client's page is sent

    Returns what the socket's send returns.

    Example:
        async def resend():
            await qd.refresh_page_as(qd.session.get_session_state())
    )~";
constexpr const char *HELP_DRAINED =
    "Coroutine: returns once every client's outbox has written what it holds (for tests).";
constexpr const char *HELP_SENDER =
    "Coroutine: the sender task; takes the queued frames and hands each to its client's outbox. "
    "The server starts it once.";
constexpr const char *HELP_OBSERVABLE = R"~(
    A dict that reports every write to an owner object.

    ObservableDict(owner, dict_value=None):
      owner              an object with prop_changed(key, value), called after each
                         item or attribute write (d[k] = v, d.k = v), and update(**entries)
      dict_value=None    entries handed to owner.update(...) at once; the new dict
                         itself starts empty

    A missing key reads as None (d["x"], d.x); names beginning with "_" are plain
    attributes, neither entries nor reported.

    Returns the dict.

    Example:
        d = qd.ObservableDict(owner)
        d.title = "Hi"        # owner.prop_changed("title", "Hi")
    )~";
constexpr const char *HELP_TESTIT = "testit(**kwargs)\n--\n\nA self-check of the runtime; returns None.";

// data.visible is the item that group() writes into its options on each call, true unless the
// caller says otherwise; the name must stay the same in both places.
const char *const GROUP_TEMPLATE = "\n    <div v-show=\"data.visible\">\n    </div>\n    ";
// The selector of one rule head: never crosses a "}" or a line end.
const char *const SELECTOR_PATTERN = R"(([^}\n]*?)\s*\{)";
// Matches one character at a time, so each gives a hyphen of its own: get_namespace turns a//b
// into page-a--b.
const char *const NON_ALNUM_PATTERN = R"([^a-zA-Z0-9])";

// The dotted name is what the function, method and class specs are given, while PyInit_parlune
// carries just the last part.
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
    // Passes no py::sibling, unlike module_::def, so a pybind11 function already bound under the
    // name is replaced and not extended with an overload. The scope gives the function its
    // __module__.
    py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(m), extra...);
    set_global(name, fn);
}

void import_as(const char *module, const char *name, const char *as = nullptr) {
    set_global(as ? as : name, qd::from_import(module, name));
}

// Runs once the import system has made the module object, and fills it in numbered steps. The
// order matters: a name bound later replaces an earlier one; values computed during the import,
// such as storage and modules, need what they call to be bound already; and a module that imports
// this one back sees only the names bound so far. Returns 0, or -1 with a Python exception set.
int exec_parlune(PyObject *module) {
    try {
        // Sets up pybind11's shared type registry. PYBIND11_MODULE does this for ordinary modules;
        // this one is initialised by hand, so it has to happen before the first function or class
        // is made.
        py::detail::get_internals();
        // The setting lasts until this object goes out of scope at the end of the body. With
        // pybind11's own signatures on, a generated line would come first in each docstring, and
        // Python would no longer find the text's own first line and its -- marker where it looks
        // for them.
        py::options options;
        options.disable_function_signatures();  // docstrings are the functions' own texts
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        // G and set_global both work on this namespace, so nothing can be bound or looked up
        // through them before this line.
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
            // Does by hand what a star import does: __all__ decides if qd_core has one, otherwise
            // the names without a leading underscore are taken.
            py::object core = qd::import_module("qd_core");
            py::object exported = py::getattr(core, "__all__", py::none());
            if (exported.is_none()) {
                py::list public_names;
                // The names are gathered in a list before the first value is read, so an attribute
                // read that changes qd_core's dict cannot disturb the iteration.
                for (auto key : core.attr("__dict__").attr("keys")()) {
                    std::string k = py::cast<std::string>(key);
                    if (!k.empty() && k[0] != '_') public_names.append(key);
                }
                exported = public_names;
            }
            for (auto name : exported) {
                // Overwrites what step 1 bound if qd_core exports the same name; the imports below
                // can in turn replace names that came from here.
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
        // runtime_print, component and log look this up at call time, so binding another function
        // to myprint redirects all three.
        import_as("qd_core.print", "myprint");
        // 5., 6.
        set_global("template", G("vuetify"));
        import_as("qd_core.vuetify", "loadvue");
        // The star import may have put another urlparse over the one from step 1; this makes the
        // standard library's the final one.
        import_as("urllib.parse", "urlparse");
        // 7.
        define(m, "localStorage", &localStorage, HELP_LOCAL_STORAGE);
        define(m, "execute_func_with_error_handling", &execute_func_with_error_handling, HELP_EXECUTE, py::arg("func"),
               py::arg("args"), py::arg("kwargs"), py::arg("client_id"), py::arg("task_id"), py::arg("loop"),
               py::arg("default_start"), py::arg("default_end"));
        // 8.
        {
            // A fromlist makes the import behave like "from qd_ui import affix, anchor": it
            // returns qd_ui itself, and entries that the package lacks as attributes are tried as
            // submodules.
            py::tuple fromlist(std::size(UI_NAMES));
            for (size_t i = 0; i < std::size(UI_NAMES); ++i) fromlist[i] = py::str(UI_NAMES[i]);
            // Level 0 asks for an absolute import. Should qd_ui import this module back, it finds
            // it half filled: localStorage is there, while the send_message and notify defined
            // below are not bound yet.
            PyObject *ui = PyImport_ImportModuleLevel("qd_ui", names.dict().ptr(), nullptr, fromlist.ptr(), 0);
            if (!ui) throw py::error_already_set();
            Py_DECREF(ui);
            // Binds these over any the star import brought, so button or text in this namespace is
            // the one from qd_ui.
            for (const char *name : UI_NAMES) import_as("qd_ui", name);
        }
        // 9., 10.
        set_global("storage", G("get_storage")());
        define(m, "my_error_handle", &my_error_handle, HELP_ERROR_HANDLE, py::arg("e"));
        // 11.
        import_as("functools", "wraps");
        define(m, "mywrapper2", &mywrapper2, HELP_WRAPPER2, py::arg("func"));
        set_global("mymodules", make_mymodules());
        G("mymodules").attr("__doc__") =
            "The page modules by page name, per client: get(pagename) gives the module (or None), "
            "add(pagename, value) stores one. The runtime's `modules` is the instance the page handler uses.";
        // The class is called once, here, so whoever reads modules shares one instance.
        set_global("modules", G("mymodules")());
        define(m, "get_true_clientid", &get_true_clientid, HELP_TRUE_CLIENTID);
        define(m, "get_socket", &get_socket, HELP_GET_SOCKET);
        define(m, "clear_page_cm", &clear_page_cm, HELP_CLEAR_PAGE, py::arg("pagename"));
        define(m, "restore_page_cm", &restore_page_cm, HELP_RESTORE_PAGE, py::arg("pagename"));
        set_global("ObservableDict", make_observable_dict());
        G("ObservableDict").attr("__doc__") = HELP_OBSERVABLE;
        qd::show_signature(G("ObservableDict"), "(owner, dict_value=None)");
        define(m, "update_style_with_defaults", &update_style_with_defaults, HELP_STYLE_DEFAULTS, py::arg("style"));
        // Python callers know the first parameter as html although the C++ one is called markup;
        // keyword calls depend on the py::arg name.
        define(m, "html", &html, HELP_HTML, py::arg("html"), py::arg("visible") = true,
               py::arg("handlers") = py::none(), py::arg("is_root_style") = false);
        // A local string is enough, because pybind11 copies the docstring while it makes the
        // function.
        const std::string css_doc =
            std::string("css(css_string, use_namespace=False, scoped=False)\n--\n\n") + DOC_CSS + HELP_CSS_TAIL;
        define(m, "css", &css, css_doc.c_str(), py::arg("css_string"), py::arg("use_namespace") = false,
               py::arg("scoped") = false);
        const std::string namespace_doc = std::string("get_namespace()\n--\n\n") + DOC_NAMESPACE + HELP_NAMESPACE_TAIL;
        define(m, "get_namespace", &get_namespace, namespace_doc.c_str());
        define(m, "component", &component, HELP_COMPONENT, py::arg("path"), py::arg("width") = py::none(),
               py::arg("height") = py::none(), py::arg("style") = py::none(), py::arg("handlers") = py::none(),
               py::arg("data") = py::none());
        define(m, "openpage", &openpage, HELP_OPENPAGE, py::arg("pagename"), py::arg("pagetitle") = "",
               py::arg("reload") = false);
        define(m, "reload_page", &reload_page, HELP_RELOAD_PAGE);
        define(m, "refresh", &refresh, HELP_REFRESH);
        define(m, "refresh_page", &refresh_page, HELP_REFRESH_PAGE);
        // Made with make_function and not with define because callers await it: the last argument
        // of the spec, true, goes with the coroutine functions in this body, and
        // refresh_page_as_body supplies the code. pagename becomes an empty string when left out.
        set_global("refresh_page_as",
                   qd::make_function(qd::function_spec(MODULE_NAME, "refresh_page_as",
                                                       {qd::arg("state"), qd::arg("pagename", py::str(""))},
                                                       "refresh_page_as", HELP_REFRESH_AS, true),
                                     refresh_page_as_body));
        {
            py::object sidebar = make_sidebar();
            sidebar.attr("__doc__") = HELP_SIDEBAR;
            // For display only. __init__ takes **options and nothing else, and sidebar_init fills
            // in no position or style, so a default changed here changes no behaviour.
            qd::show_signature(sidebar, "(*, position='left', style='', handlers=None, system_files=False, **options)");
            set_global("sidebar", sidebar);
        }
        define(m, "testit", &testit, HELP_TESTIT);
        // What one storage component's answers may hold (characters of keys and values; the
        // server sets it from its settings; 0: no bound).
        set_global("local_storage_max_chars", py::int_(5 * 1024 * 1024));
        {
            register_when_block(m);
            // Not bound to the module itself: a bare call returns the generator-like block, which
            // has no __enter__. contextmanager adds that, and copies the name and the help text to
            // its wrapper.
            py::cpp_function gen(&when_generator, py::name("when"), py::arg("conditioner"), py::scope(m), HELP_WHEN);
            py::object when = G("contextmanager")(gen);
            // contextmanager copies the qualified name as well, which for a pybind11 function
            // begins with the type of the object that holds it; setting it here shows plain when
            // instead.
            when.attr("__qualname__") = "when";
            set_global("when", when);
        }
        define(m, "title", &title, HELP_TITLE, py::arg("text_str"));
        const std::string anchor_doc = std::string("anchor_point(anchor_id)\n--\n\n") + DOC_ANCHOR + HELP_ANCHOR_TAIL;
        define(m, "anchor_point", &anchor_point, anchor_doc.c_str(), py::arg("anchor_id"));
        // 12.
        set_global("message_queue", G("asyncio").attr("Queue")());
        set_global("logging", qd::import_module("logging"));
        // Per-client delivery: the outboxes by id(socket), sockets the channel disconnected,
        // the closes in progress, and the bounds (the server sets them from its settings).
        set_global("outboxes", py::dict());
        set_global("closed_sockets", py::dict());
        set_global("closing_tasks", qd::import_module("builtins").attr("set")());
        {
            // 16 * 1024 * 1024 is 16777216 bytes. Divided by 16384 frames this makes 1024 bytes a
            // frame, so with larger frames on average the byte bound is met first, and with
            // smaller ones the frame bound.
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
                                                                           "outboxes_drained", HELP_DRAINED, true),
                                                         outboxes_drained_body));
        define(m, "_check_send_timeout", &check_timeout, py::arg("outbox"));
        define(m, "outbox_pending", &outbox_pending, HELP_OUTBOX_PENDING, py::arg("socket"));
        set_global("background_send_task",
                   qd::make_function(qd::function_spec(MODULE_NAME, "background_send_task", {}, "background_send_task",
                                                       HELP_SENDER, true),
                                     background_send_task_body));
        define(m, "_hold_sends", &hold_sends);
        define(m, "_release_sends", &release_sends);
        define(m, "send_message", &send_message, HELP_SEND_MESSAGE, py::arg("func"), py::arg("data"));
        define(m, "send_binary_message", &send_binary_message, HELP_SEND_BINARY, py::arg("data"));
        // Three names for one function. The command sent is experimental_js whichever of them is
        // called, so the browser cannot tell them apart.
        for (const char *name : {"experimental_js", "exec_js", "eval_js"}) {
            const std::string doc = std::string(name) + HELP_SCRIPT;
            define(m, name, &script_command, doc.c_str(), py::arg("jscode"));
        }
        // 13.
        import_as("qd_api.message", "message");
        // 14.
        define(m, "print", &runtime_print, HELP_PRINT);
        // notify() puts each value into the payload, so an omitted duration still reaches the
        // browser as 4500 and not as a missing key.
        define(m, "notify", &notify, HELP_NOTIFY, py::arg("title"), py::arg("msg"), py::arg("type") = "",
               py::arg("duration") = 4500, py::arg("position") = "top-right",
               py::arg("dangerouslyUseHTMLString") = false);
        set_global("batch_data", py::dict());
        define(m, "show", &show, HELP_SHOW, py::arg("qd_component"));
        define(m, "hide", &hide, HELP_HIDE, py::arg("qd_component"));
        define(m, "batch_process", &batch_process, HELP_BATCH);
        define(m, "debug", &debug, HELP_DEBUG);
        define(m, "system_api", &system_api, HELP_SYSTEM_API, py::arg("command"));
        // 15.
        import_as("functools", "wraps");
        define(m, "thread", &thread, HELP_THREAD, py::arg("func"));
        define(m, "group", &group, HELP_GROUP);
        // 16.
        py::list all;
        // A star import of this module brings in these five names alone; the others, notify and
        // thread among them, are reached as attributes.
        for (const char *name : {"send_message", "experimental_js", "exec_js", "eval_js", "loadvue"}) all.append(name);
        set_global("__all__", all);

        // The new reference is kept in g_default_hook beyond this call, and the function object
        // goes on pointing to json_default_def, which therefore has to live as long.
        g_default_hook = PyCFunction_NewEx(&json_default_def, nullptr, nullptr);
        if (!g_default_hook) throw py::error_already_set();
        return 0;
    } catch (py::error_already_set &e) {
        // Hands the stored exception back to the interpreter with its type and traceback, since a
        // C++ exception must not cross the C call that runs this slot. This handler stands first
        // because error_already_set is itself a std::exception and the next one would catch it.
        e.restore();
        return -1;
    } catch (const std::exception &e) {
        // Failures that are not Python exceptions, such as a failed pybind11 cast, are reported as
        // ImportError with the C++ message.
        PyErr_SetString(PyExc_ImportError, e.what());
        return -1;
    }
}

// A zero entry ends the list. With no Py_mod_create slot, the import system makes an ordinary
// module object and then calls exec_parlune on it.
PyModuleDef_Slot parlune_slots[] = {
    {Py_mod_exec, (void *)exec_parlune},
    {0, nullptr},
};

// The 0 after the docstring is the size of the per-module state: multi-phase initialisation
// refuses a negative size, and this module keeps its state in C++ globals such as names and
// g_when_block_type. The definition has to outlive the module, hence its static storage.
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

// Returns the definition, not a finished module: the import system creates the module, registers
// it in sys.modules and then runs the exec slot. The function's name must be PyInit_ followed by
// the last part of the module's name.
extern "C" PYBIND11_EXPORT PyObject *PyInit_parlune() { return PyModuleDef_Init(&parlune::parlune_def); }
