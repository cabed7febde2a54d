// Page menu: scans the pages folder into ordered menu data and builds the left sidebar from it,
// one clickable row per page, grouped by sub-folder in an accordion.
#include <pybind11/pybind11.h>

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/late.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"
#include "common/with_block.hpp"

namespace py = pybind11;

namespace {

// An empty align becomes undefined, so the attribute is left out, and a row with empty prefix text
// draws no text element. The click sends the name "onclick", which must match the key that
// list_item puts in the row's handlers.
constexpr const char *kRowTemplate = R"tpl(
          <el-row :style="data.style" type="flex" :align="data.align || undefined" class="myitem"
          \@click="onserver('onclick')"
          >
          <el-text class="mx-1" v-if="data.prefix">{{data.prefix}}</el-text>
          </el-row>
    )tpl";

constexpr const char *kRowCss = R"(
    .myitem.el-row{
        padding:7px 10px;
        margin:1px;
        border-radius: 8px;
    }

    .myitem.el-row:hover {
        background-color: #f2f3f5;
        color: #409eff;
        cursor: pointer;
        transition: all 0.3s ease;
    }

    .myitem.el-row:active {
        color: red;
    }
    )";

// Written inline into a row's style by item_click: the first on the clicked row, the second on the
// row that was current before. The colour is the same as the hover background in kRowCss.
constexpr const char *kHighlight = "background-color: #f2f3f5;";
constexpr const char *kNoHighlight = "background-color: initial;";
constexpr const char *kGroupHeaderStyle = "padding-left: 10px; color: #707276; font-weight: bold; font-size: 14px;";

constexpr const char *kCreateSidebarDoc = R"(创建左侧边栏菜单

根据 pages 文件夹生成菜单: 首页、根目录下的页面, 以及每个子文件夹一个折叠面板。

Builds the left sidebar menu from the app's `pages/` folder (next to the main
script): a "home" row, one row per page script in the folder, and one folding panel
per subfolder with a row per page in it. Clicking a row opens that page.

A page script may begin with a header block between two lines of three single
quotes, with `title: ...` (the row's text; default the file name),
`order_name: ...` (its place in the menu, e.g. "10_reports") and `hidden: true`.

Takes no options. Returns the sidebar object, or None when there is no page.

Example:
    from quendal.qd_modules.menu import create_sidebar
    create_sidebar()          # in the main script, before the page's components
)";

constexpr const char *kListItemDoc = R"(
    One menu row: `prefix` is its text; keyword options style="", align="",
    onclick=None (called with the event when the row is clicked; the clicked row is
    highlighted) and eventData=None (merged into the event's data).

    Returns the row component.

    Example:
        list_item("Reports", onclick=lambda e: qd.openpage("reports"))
    )";

constexpr const char *kBuildMenuDoc = R"(
    Reads the pages folder into menu data.

    Options:
      pages_path=None   the folder; None: `pages/` next to the main script

    Returns (menu_dict, root_files): {group title: {page title: route}} for the
    subfolders and [(page title, route)] for the pages at the top, in menu order,
    without hidden pages. A missing folder gives ({}, []).

    Example:
        groups, pages = build_simple_menu("pages")
    )";

constexpr const char *kOrderNameDoc = R"(
    The sort key of an `order_name`: numbers compare as numbers ("2" before "10").
    Returns a tuple.

    Example:
        sorted(names, key=normalize_order_name)
    )";

constexpr const char *kYamlHeaderDoc = R"(
    Reads the header block of a page script (`title`, `order_name`, `hidden`) from
    the file `file_path`. Returns the header as a dict, or None when the file has
    none (or cannot be read).

    Example:
        header = extract_yaml_header("pages/report.py") or {}
    )";

// The body is matched lazily, so the block ends at the nearest closing quotes, and the surrounding
// whitespace stays outside the captured group. The pattern is searched for, not anchored, so the
// first quoted pair in the text is the one used.
constexpr const char *kBlockPattern = R"('''\s*([\s\S]*?)\s*''')";
// The dot does not match a line break, so a value ends with its line. In "title: Sales 2" the
// captured group is "Sales 2".
constexpr const char *kTitlePattern = R"(title:\s*(.+))";
constexpr const char *kOrderPattern = R"(order_name:\s*(.+))";
// Only the words true and false match, in either case because of the IGNORECASE flag. With
// "hidden: yes" the key stays out of the header and the page remains visible.
constexpr const char *kHiddenPattern = R"(hidden:\s*(true|false))";

constexpr const char *kHeaderError = "解析文件头部信息时出错: ";
constexpr const char *kReadPrefix = "读取 ";
constexpr const char *kPageError = " 头部信息时出错: ";
constexpr const char *kFolderError = " 时出错: ";

const std::string kHere = "quendal.qd_modules.menu";

// Bound to the module object in the init function at the end. The functions here fetch the Python
// modules and their sibling functions through it, so those attributes must be set before the
// functions run.
qd::ModuleNames names;

using qd::builtin;
using qd::contains;
using qd::equals;
using qd::ordinary_exception;
using qd::truthy;
using qd::with_block;

void print_line(py::object text) { builtin("print")(text); }

// ---------------------------------------------------------------------------------------------
// Menu rows

// The row's click handler; its state is (row, options).
py::object item_click(py::handle state, py::tuple args) {
    py::handle event = args[0];
    py::object row = state[py::int_(0)];
    py::object options = state[py::int_(1)];

    py::object manager = qd::from_import("qd_core", "getcm")();
    py::object components = manager.attr("components");
    py::object session = names.get("qd").attr("session");
    py::str current("__current_row"), style("style"), id("id"), sent("sent");

    // The old row must be read before the session entry is overwritten below, or its highlight
    // could not be removed.
    py::object previous = session.attr(current);
    if (!previous.is_none()) {
        previous.attr("data")[style] = kNoHighlight;
        // The lookup uses get because the earlier row may have no record in the component table
        // any more. The clicked row is indexed directly further down, so it must have one.
        py::object record = components.attr("get")(previous.attr("resource")[id]);
        if (truthy(record)) record[sent] = false;
    }
    session.attr(current) = row;
    // Setting the highlight after clearing the old one matters when the same row is clicked twice:
    // previous and row are then the same object, and it still ends up highlighted.
    row.attr("data")[style] = kHighlight;
    components[row.attr("resource")[id]][sent] = false;

    py::object onclick = options[py::str("onclick")];
    // The caller's callback runs last, so the session already names the new row when it starts. An
    // exception from it leaves the highlight change in place.
    if (truthy(onclick)) onclick(event);
    return py::none();
}

py::object list_item(py::handle, py::tuple args) {
    py::handle prefix = args[0];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[1]);
    py::object qd_pkg = names.get("qd");
    // Each newly built row resets the current row, so after a menu is built the first click finds
    // no previous row to clear.
    qd_pkg.attr("session").attr("__current_row") = py::none();

    // One dictionary serves twice: it is the data the template reads, and it is part of the click
    // handler's state, where item_click finds the onclick callback.
    py::dict options;
    options["style"] = qd::read_option(kwargs, "style", py::str(""));
    options["align"] = qd::read_option(kwargs, "align", py::str(""));
    options["prefix"] = prefix;
    options["onclick"] = qd::read_option(kwargs, "onclick");
    options["eventData"] = qd::read_option(kwargs, "eventData");
    options["_css"] = kRowCss;

    // The row is created without handlers because the click handler needs the finished row in its
    // state. The handlers are put into the row's resource afterwards.
    py::object row = qd_pkg.attr("vuetify")(kRowTemplate, py::arg("data") = options, py::arg("handlers") = py::none(),
                                            py::arg("eventData") = options["eventData"]);
    // Without a callback no handler is attached, so such a row is neither highlighted nor
    // remembered as current.
    if (truthy(options["onclick"])) {
        qd::FunctionSpec spec =
            qd::function_spec(kHere, "item_click", {qd::arg("event")}, "list_item.<locals>.item_click");
        py::dict handlers;
        // The order in this tuple is fixed by item_click, which reads the row at index 0 and the
        // options at index 1.
        handlers["onclick"] = qd::make_function(spec, &item_click, py::make_tuple(row, options));
        row.attr("resource")[py::str("handlers")] = handlers;
    }
    return row;
}

// ---------------------------------------------------------------------------------------------
// Pages folder scan

// "03d" of an integer, through the interpreter's format.
py::object padded(py::handle integer) { return builtin("format")(integer, "03d"); }

// The tie-break text of a number: "03d" of a whole number, the number's repr otherwise.
py::object number_text(double value) {
    // PyLong_FromDouble raises for infinity and NaN, hence the finite test first. For example 2.0
    // gives "002", while 2.5 gives "2.5" and infinity gives "inf".
    if (std::isfinite(value) && value == std::floor(value)) {
        py::object whole = py::reinterpret_steal<py::object>(PyLong_FromDouble(value));
        if (!whole) throw py::error_already_set();
        return padded(whole);
    }
    return py::repr(py::float_(value));
}

// Sort key of an order value. Non-finite numbers sort at the far ends (NaN with the texts that
// do not read as numbers), so the ordering stays total.
py::object normalize_order_name(py::handle, py::tuple args) {
    py::handle value = args[0];
    const double inf = INFINITY;
    // Python's bool is a subclass of int, so True takes this path too and gives (1.0, "001").
    if (PyLong_Check(value.ptr())) {
        double number = PyLong_AsDouble(value.ptr());
        // -1.0 is both a valid result and the error marker, so the pending exception decides. An
        // integer too large for a double raises OverflowError, which goes to the caller.
        if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        // The text separates integers that round to the same double. An int 2, a float 2.0 and the
        // string "2" all give the same key, (2.0, "002").
        return py::make_tuple(py::float_(number), padded(value));
    }
    double number;
    if (PyFloat_Check(value.ptr())) {
        number = PyFloat_AS_DOUBLE(value.ptr());
    } else if (PyUnicode_Check(value.ptr())) {
        // This follows the rules of Python's float(), so surrounding spaces and forms such as
        // "1e3" count as numbers. "10" gives (10.0, "010"), but "10_reports" does not parse and is
        // kept as text.
        PyObject *parsed = PyFloat_FromString(value.ptr());
        if (!parsed) {
            // Only ValueError means that the text is not a number. Other errors are passed on, and
            // the handled one must be cleared before returning a normal result.
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
            PyErr_Clear();
            // Infinity in front puts texts after the finite numbers, and among themselves they
            // compare as strings. The second element is a string in each branch, so two keys can
            // always be compared.
            return py::make_tuple(py::float_(inf), value);
        }
        number = PyFloat_AS_DOUBLE(parsed);
        Py_DECREF(parsed);
    } else {
        return py::make_tuple(py::float_(inf), py::str(value));
    }
    // NaN compares false with everything, including itself, which would break the sort. It is
    // replaced by the same leading infinity that texts get.
    if (std::isnan(number)) return py::make_tuple(py::float_(inf), py::str("nan"));
    return py::make_tuple(py::float_(number), number_text(number));
}

py::object extract_yaml_header(py::handle, py::tuple args) {
    py::handle file_path = args[0];
    try {
        py::object file = builtin("open")(file_path, "r", py::arg("encoding") = "utf-8");
        // The text is read completely inside the block, so the searches below no longer need the
        // file.
        py::object content = with_block(file, [&] { return file.attr("read")(); });

        py::object re = names.get("re");
        py::object match = re.attr("search")(kBlockPattern, content);
        if (!truthy(match)) return py::none();
        py::object block = match.attr("group")(1).attr("strip")();
        py::dict result;
        const char *keys[] = {"title", "order_name", "hidden"};
        const char *patterns[] = {kTitlePattern, kOrderPattern, kHiddenPattern};
        // The three keys are searched independently, so their order in the block does not matter.
        // A key that is not found is left out, and read_page then keeps its default.
        for (int i = 0; i < 3; ++i) {
            py::object found = re.attr("search")(patterns[i], block, re.attr("IGNORECASE"));
            if (!truthy(found)) continue;
            py::object text = found.attr("group")(1).attr("strip")();
            if (i == 2)
                result[keys[i]] = py::bool_(equals(text.attr("lower")(), py::str("true")));
            else
                result[keys[i]] = text;
        }
        // A quoted block without a known key, such as an ordinary docstring, counts as no header.
        if (py::len(result) == 0) return py::none();
        return result;
    } catch (...) {
        // A file that cannot be opened or decoded ends here: the error is printed and the result
        // is None, as for a page without a header.
        py::object exc = ordinary_exception();
        print_line(py::str(kHeaderError) + py::str(exc));
        return py::none();
    }
}

struct Entry {
    py::object order, title, route;
};

// Reads one page's header into its entry; returns false when the header hides the page.
bool read_page(py::handle path, py::handle stem, py::list entries, py::object route) {
    // The file name without its suffix is the default for both order and title. Order is set apart
    // from the title, so a header that only changes the title does not move the page.
    py::object order = py::reinterpret_borrow<py::object>(stem);
    py::object title = order;
    bool hidden = false;
    try {
        py::object header = names.get("extract_yaml_header")(path);
        title = py::reinterpret_borrow<py::object>(stem);
        // The header is None for a page without one, and then the defaults stand.
        if (PyDict_Check(header.ptr())) {
            if (contains(header, py::str("title"))) title = header[py::str("title")];
            if (contains(header, py::str("order_name"))) order = header[py::str("order_name")];
            hidden = contains(header, py::str("hidden")) && truthy(header[py::str("hidden")]);
        }
    } catch (...) {
        // A failure while reading the header does not drop the page. It is still added below, with
        // the values known up to that point.
        py::object exc = ordinary_exception();
        print_line(py::str(kReadPrefix) + py::str(path) + py::str(kPageError) + py::str(exc));
    }
    if (hidden) return false;
    // The order must be the first element, because sorted_by_order reads it at index 0. The
    // callers take the title from index 1 and the route from index 2.
    entries.append(py::make_tuple(order, title, route));
    return true;
}

// Stable ascending sort of (order, ...) tuples by the sort key of their order.
py::list sorted_by_order(py::list entries) {
    py::object key_of = names.get("normalize_order_name");
    py::list decorated;
    Py_ssize_t i = 0;
    // The running index makes each tuple unique before the comparison reaches the entry. Equal
    // keys therefore keep their input order, and entries that Python cannot compare, such as the
    // group dictionaries, are never compared. Two pages with order "2" become ((2.0, "002"), 0,
    // ...) and ((2.0, "002"), 1, ...).
    for (py::handle entry : entries) decorated.append(py::make_tuple(key_of(entry[py::int_(0)]), i++, entry));
    decorated.attr("sort")();
    py::list out;
    for (py::handle d : decorated) out.append(d[py::int_(2)]);
    return out;
}

py::object build_simple_menu(py::handle, py::tuple args) {
    py::object os = names.get("os");
    py::object path_mod = os.attr("path");
    py::object join = path_mod.attr("join");

    py::object pages = py::reinterpret_borrow<py::object>(args[0]);
    if (pages.is_none()) {
        py::object dir = os.attr("environ").attr("get")("userscript_dir", "");
        // Without the environment variable the folder is relative to the current working
        // directory. report_missing_pages repeats this choice and must stay in step with it.
        pages = truthy(dir) ? join(dir, "pages") : py::str("./pages");
    }
    if (!truthy(path_mod.attr("exists")(pages)) || !truthy(path_mod.attr("isdir")(pages)))
        return py::make_tuple(py::dict(), py::list());

    py::str py_suffix(".py");
    // Only the last suffix is removed, so "a.b.py" gives "a.b".
    auto stem_of = [&](py::handle name) -> py::object { return path_mod.attr("splitext")(name)[py::int_(0)]; };

    // Root pages.
    py::list roots;
    for (py::handle name : os.attr("listdir")(pages)) {
        if (!truthy(name.attr("endswith")(py_suffix)) || equals(name, py::str("__init__.py"))) continue;
        py::object path = join(pages, name);
        // A directory whose name ends in ".py" passes the suffix test and is dropped here.
        if (!truthy(path_mod.attr("isfile")(path))) continue;
        py::object stem = stem_of(name);
        // The route is the file name, not the title. "2_sales.py" with "title: Sales" ends up as
        // ("Sales", "2_sales").
        read_page(path, stem, roots, stem);
    }
    py::list root_files;
    for (py::handle e : sorted_by_order(roots)) root_files.append(py::make_tuple(e[py::int_(1)], e[py::int_(2)]));

    // Page groups: one per first-level sub-folder.
    py::list groups;
    for (py::handle name : os.attr("listdir")(pages)) {
        py::object folder = join(pages, name);
        if (!truthy(path_mod.attr("isdir")(folder))) continue;
        if (truthy(name.attr("startswith")(".")) || equals(name, py::str("qd_system"))) continue;

        py::object display = py::reinterpret_borrow<py::object>(name);
        // The folder name stays the sort value even when an alias is shown. Only order_name in
        // folder.yaml changes the group's place.
        py::object group_order = display;
        py::object yaml_path = join(folder, "folder.yaml");
        if (truthy(path_mod.attr("isfile")(yaml_path))) {
            try {
                py::object file = builtin("open")(yaml_path, "r", py::arg("encoding") = "utf-8");
                py::object loaded = with_block(file, [&] { return names.get("yaml").attr("safe_load")(file); });
                // An empty YAML file loads as None, and the group then keeps its folder name and
                // place.
                if (truthy(loaded)) {
                    if (contains(loaded, py::str("alias"))) {
                        py::object alias = loaded[py::str("alias")];
                        // A list or mapping cannot name a group: report it like a broken file.
                        if (PyObject_Hash(alias.ptr()) == -1) throw py::error_already_set();
                        display = alias;
                    }
                    // YAML may deliver a number or a string here. As text, both go through the
                    // same parsing in normalize_order_name: order_name 10 becomes "10" and sorts
                    // as 10.0.
                    if (contains(loaded, py::str("order_name"))) group_order = py::str(loaded[py::str("order_name")]);
                }
            } catch (...) {
                // A broken folder.yaml costs only its own settings. The group is still built, and
                // an alias accepted before the error is kept.
                py::object exc = ordinary_exception();
                print_line(py::str(kReadPrefix) + py::str(yaml_path) + py::str(kFolderError) + py::str(exc));
            }
        }

        py::list entries;
        for (py::handle page : os.attr("listdir")(folder)) {
            if (!truthy(page.attr("endswith")(py_suffix))) continue;
            py::object path = join(folder, page);
            py::object stem = stem_of(page);
            // The route uses the real folder name, never the alias. Page "q1.py" in folder "sales"
            // gets "sales/q1", whatever the group is called in the menu.
            read_page(path, stem, entries, py::str(name) + py::str("/") + py::str(stem));
        }
        // A folder without pages, or with hidden pages only, gets no panel.
        if (py::len(entries) == 0) continue;
        py::dict mapping;
        // The dictionary keeps insertion order, and that carries the sorted order to the sidebar.
        // Titles are keys, so two pages with the same title in one folder share one entry, with
        // the place of the first and the route of the last.
        for (py::handle e : sorted_by_order(entries)) mapping[e[py::int_(1)]] = e[py::int_(2)];
        groups.append(py::make_tuple(group_order, display, mapping));
    }

    py::dict menu_dict;
    // The display name is the key here, so groups with an equal alias share one entry in the same
    // way.
    for (py::handle g : sorted_by_order(groups)) menu_dict[g[py::int_(1)]] = g[py::int_(2)];
    return py::make_tuple(menu_dict, root_files);
}

// ---------------------------------------------------------------------------------------------
// Sidebar

// The callback of every row: open the row's page. The route is the row's own event data; when
// the browser's data was not a dictionary the dispatcher keeps it under "component_data".
py::object myclick(py::handle, py::tuple args) {
    py::object data = args[0].attr("data");
    py::str route("route"), component_data("component_data");
    py::object target;
    // A route directly in the data wins. The nested dictionary is tried only when the outer one
    // has no route.
    if (PyDict_Check(data.ptr()) && !contains(data, route) && contains(data, component_data)) {
        py::object inner = data[component_data];
        if (PyDict_Check(inner.ptr()) && contains(inner, route)) target = inner[route];
    }
    // This also covers nested data without a usable route. The plain lookup then raises KeyError
    // for a dictionary that lacks the key.
    if (!target) target = data[route];
    names.get("qd").attr("openpage")(target);
    return py::none();
}

// With no pages folder the sidebar is not built: say where the folder was looked for, once per
// folder, as a tab's run asks again at each load.
void report_missing_pages() {
    py::object os = names.get("os");
    py::object path_mod = os.attr("path");
    py::object dir = os.attr("environ").attr("get")("userscript_dir", "");
    py::object pages = truthy(dir) ? path_mod.attr("join")(dir, "pages") : py::str("./pages");
    // An existing folder can also lead here, when it has no visible page. That case gives no
    // warning.
    if (truthy(path_mod.attr("isdir")(pages))) return;
    // The absolute path is the key for reporting once, so "./pages" seen from two working
    // directories counts as two folders.
    py::object folder = path_mod.attr("abspath")(pages);
    py::object reported = names.get("reported_missing_pages");
    if (PySet_Contains(reported.ptr(), folder.ptr()) == 1) return;
    // The set is a module attribute, so it outlasts a single call of create_sidebar.
    reported.attr("add")(folder);
    names.get("logging")
        .attr("getLogger")("quendal.menu")
        .attr("warning")("create_sidebar: no pages folder at %s, so no menu is built", folder);
}

py::object create_sidebar(py::handle, py::tuple) {
    // Called without an argument, so pages_path takes its default of None and the folder next to
    // the main script is scanned.
    auto [menu_dict, root_files] = qd::unpack_pair(names.get("build_simple_menu")());
    py::list display_names(menu_dict.attr("keys")());
    if (!truthy(menu_dict) && !truthy(root_files)) {
        report_missing_pages();
        return py::none();
    }

    py::object qd_pkg = names.get("qd");
    py::object sidebar = qd_pkg.attr("sidebar")(py::arg("position") = "left", py::arg("shared") = true,
                                                py::arg("system_files") = true, py::arg("style") = "width: 90%");
    qd::FunctionSpec spec = qd::function_spec(kHere, "myclick", {qd::arg("event")}, "create_sidebar.<locals>.myclick");
    // All rows share this one callback. What differs is the event data, where each row carries its
    // own route.
    py::object onclick = qd::make_function(spec, &myclick);

    // The row's return value is not needed here. The helper is called only inside the sidebar's
    // block or a panel's content block.
    auto row = [&](py::handle title, py::handle route) {
        py::dict event_data;
        event_data["route"] = route;
        names.get("list_item")(title, py::arg("onclick") = onclick, py::arg("eventData") = event_data);
        qd_pkg.attr("space")();
    };

    with_block(sidebar, [&] {
        // The home row does not come from the scan. It is added first, with the fixed route
        // "main", once there is at least one page or group.
        row(py::str("Home"), py::str("main"));
        if (truthy(root_files)) {
            for (py::handle entry : root_files) {
                auto [title, route] = qd::unpack_pair(entry);
                row(title, route);
            }
        }
        qd_pkg.attr("space")("mb-4");
        // One empty header per group sets the number of panels. The visible title is placed in the
        // panel's header below, where it can have its own style.
        py::list headers;
        for (size_t i = 0; i < display_names.size(); ++i) headers.append(py::str(""));
        py::object accordion = qd_pkg.attr("collapse")(py::arg("items") = headers, py::arg("accordion") = true);
        for (size_t i = 0; i < display_names.size(); ++i) {
            py::object name = display_names[i];
            // Panels and groups are matched by position, so the header list must have the same
            // length as display_names.
            py::object panel = accordion.attr("items")[py::int_(i)];
            with_block(panel.attr("header"), [&] {
                // An alias from YAML need not be a string: 2024 is formatted to "2024" for
                // display, while name itself stays the number, so that the lookup in menu_dict
                // still finds its key.
                qd_pkg.attr("text")(builtin("format")(name, ""), py::arg("style") = kGroupHeaderStyle,
                                    py::arg("css_class") = "el-text");
            });
            with_block(panel.attr("content"), [&] {
                for (py::handle item : menu_dict[name].attr("items")()) {
                    auto [title, route] = qd::unpack_pair(item);
                    row(title, route);
                }
            });
        }
    });
    return sidebar;
}

}  // namespace

PYBIND11_MODULE(menu, m) {
    // The binding comes first, and the attributes set below are what the functions later find
    // through names.
    names.bind(m);

    m.attr("myprint") = qd::from_import("qd_core.print", "myprint");
    m.attr("myprint")("this is module menu");
    m.attr("qd") = py::module_::import("quendal");
    m.attr("os") = py::module_::import("os");
    m.attr("yaml") = py::module_::import("yaml");
    m.attr("re") = py::module_::import("re");
    m.attr("logging") = py::module_::import("logging");
    // Starts empty at import and is filled by report_missing_pages.
    m.attr("reported_missing_pages") = py::set();

    auto def = [&](const char *name, std::vector<qd::Param> params, qd::Body body, const char *doc = nullptr) {
        // The body is a plain C++ function that gets its arguments as a tuple, in the order of
        // params. That order must match the indexes used in the body.
        m.attr(name) = qd::make_function(qd::function_spec(kHere, name, std::move(params), "", doc), body);
    };
    def("list_item", {qd::arg("prefix"), qd::varkw("kwargs")}, &list_item, kListItemDoc);
    // The function itself takes its options through kwargs, so the displayed signature has to name
    // them by hand. It must be kept in step with the options that list_item reads and their
    // defaults.
    qd::show_signature(m.attr("list_item"), "(prefix, *, style='', align='', onclick=None, eventData=None, **kwargs)");
    def("normalize_order_name", {qd::arg("order_name")}, &normalize_order_name, kOrderNameDoc);
    // The None default is what lets create_sidebar call it without arguments.
    def("build_simple_menu", {qd::arg("pages_path", py::none())}, &build_simple_menu, kBuildMenuDoc);
    def("extract_yaml_header", {qd::arg("file_path")}, &extract_yaml_header, kYamlHeaderDoc);
    def("create_sidebar", {}, &create_sidebar, kCreateSidebarDoc);
}
