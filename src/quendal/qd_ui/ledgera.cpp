// The earlier data table `table`: an Element Plus table with a pagination bar under it. The bar
// is a control, not a filter: the application answers page changes with the rows to show.
#include <pybind11/pybind11.h>

#include "common/common.hpp"
#include "common/table_rows.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

constexpr const char *MODULE_NAME = "quendal.qd_ui.ledgera";

// The table is keyed by `render_key`: when that number changes, Vue drops the old table element
// and builds a new one, which is how changed columns take effect. Both pager events arrive under
// the one name `onpagechange` and are told apart by `type`.
constexpr const char *TEMPLATE = R"TPL(
<div>
    <el-table
        :key="data.render_key"
        :data="data.tableData"
        :style="data.style"
        ref="myTableRef"
        :border="data.border"
        :highlight-current-row="data.highlight_current_row"
        :table-layout="data.table_layout"
        :row-class-name="(row, rowIndex) =>{{{{ return invoke_js('row_class_name', row, rowIndex) }}}}"
        :stripe="data.stripe"
        :height="data.height"
        :show-overflow-tooltip="data.show_overflow_tooltip"
        :show-selection="data.show_selection"
        \@row-click="(row, column, event) => onserver('onrowclick', row)"
    >
        <el-table-column v-if="data.show_selection" type="selection" width="55"></el-table-column>
        <el-table-column
            v-for="col in data.columns"
            :key="col.prop"
            :prop="col.prop"
            :label="col.label"
            :width="col.width || ''"
            :fixed="col.fixed || false"
            :show-overflow-tooltip="col.showOverflowTooltip || data.show_overflow_tooltip"
            :sortable="col.sortable || false"
        >
            <template #default="scope" v-if="col.customTemplate">
                <mycell :item="scope.row" :code="col.customTemplate"></mycell>
            </template>
        </el-table-column>
    </el-table>
    <!-- 分页组件 -->
    <div style="margin-top: 16px; display: flex; justify-content: flex-end;">
        <el-pagination
            v-model:current-page="data.pagination.current_page"
            v-model:page-size="data.pagination.page_size"
            :page-sizes="data.pagination.page_sizes"
            :layout="data.pagination.layout"
            :total="data.pagination.total"
            :background="data.pagination.background"
            :hide-on-single-page="data.pagination.hide_on_single_page"
            \@size-change="(size) => onserver('onpagechange', { type: 'size', value: size })"
            \@current-change="(current) => onserver('onpagechange', { type: 'current', value: current })"
        ></el-pagination>
    </div>
</div>
)TPL";

constexpr const char *UPDATE_DATA_DOC =
    "真正能刷新列的方法：支持 Pandas DataFrame，自动更新 tableData + columns + render_key\n\n"
    "Shows `new_data` (a list of row dicts or a DataFrame) in one push, with columns derived from its\n"
    "first row; the pager's total becomes `total` (default: the number of rows), and its page\n"
    "`current_page` when given. Empty data changes nothing.";

constexpr const char *TABLE_DOC = R"doc(
    A table of rows with page buttons under it: a list of dicts (one per row) or a pandas
    DataFrame (its index becomes the first column).

    Options:
)doc" QD_TABLE_OPTIONS R"doc(      pagination={}       the pager's settings, each also an option of its own:
        total             the number of rows (default: the rows given)
        page_size=10, current_page=1, page_sizes=[10, 20, 30, 50, 100]
        layout="prev, pager, next, jumper, ->, total, sizes"
        background=False, hide_on_single_page=True
      onpagechange=None   called when the user changes the page or the page size, with
                          {"type": "current" or "size", "value": the new page or size}
    Other options are ignored.

    The pager only shows where you are: the table shows the rows it is given, so an app that
    pages hands each page's rows to `updateData(rows, total, current_page)`.

    Returns the component, with `updateData`, `setCurrent(i)`, `clearSelection()` and
    `toggleAllSelection()`.

    Example:
        rows = [{"n": i} for i in range(100)]
        t = qd.ledgera(rows[:10], total=len(rows),
                       onpagechange=lambda p: print(p["type"], p["value"]))
    )doc";

qd::ModuleNames names;  // vuetify, AutoUpdateDict, send_message, myprint, pd, PANDAS_AVAILABLE

// Members shared by every call's TableAutoUpdateDict class (each call makes its own class).
PyObject *item_store_fn = nullptr, *on_item_set_fn = nullptr;

// ======================================================================== rows

bool is_frame(py::handle v) {
    // Asked first because `pd` can only be used when pandas was imported; without pandas nothing
    // counts as a frame.
    if (!qd::truthy(names.get("PANDAS_AVAILABLE"))) return false;
    // The instance test can itself fail with a Python error, reported as -1, which must not be
    // taken for a yes or a no.
    int r = PyObject_IsInstance(v.ptr(), names.get("pd").attr("DataFrame").ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// pandas refuses to give a DataFrame a truth value and raises instead, so `empty` is asked. It is
// also true for a frame that has columns but no rows.
bool frame_empty(py::handle frame) { return qd::truthy(frame.attr("empty")); }

// Rows as the table keeps them: a frame's records; anything else as it is.
py::object rows_of(py::object value) { return is_frame(value) ? qd::frame_records(value) : value; }

// A dictionary key may be of any type; one that is not text simply does not match.
bool is_key(py::handle key, const char *name) {
    return PyUnicode_Check(key.ptr()) && PyUnicode_CompareWithASCIIString(key.ptr(), name) == 0;
}

// Guards the unchecked `PyList_GET_ITEM(..., 0)` calls below, which would read past the end of an
// empty list. A tuple of rows does not pass.
bool non_empty_list(py::handle v) { return PyList_Check(v.ptr()) && PyList_GET_SIZE(v.ptr()) > 0; }

// The truth of a written value; a frame, which has none, counts by its emptiness.
bool written_truthy(py::handle v) { return is_frame(v) ? !frame_empty(v) : qd::truthy(v); }

// A mapping without a render key counts as 0, so its first change gives 1. Only the fact that the
// number changes matters to the browser, not its size.
py::object plus_one(py::handle mapping) { return mapping.attr("get")("render_key", 0) + py::int_(1); }

// ======================================================================== TableAutoUpdateDict

PyTypeObject *base_type() { return reinterpret_cast<PyTypeObject *>(names.get("AutoUpdateDict").ptr()); }

// Writes through the slot of AutoUpdateDict itself, past the `__setitem__` of TableAutoUpdateDict,
// so the hook can replace the rows without setting itself off again.
void base_store(py::handle self, const char *key, py::handle value) {
    py::str k(key);
    if (base_type()->tp_as_mapping->mp_ass_subscript(self.ptr(), k.ptr(), value.ptr()) < 0)
        throw py::error_already_set();
}

// __setitem__: the dictionary's own store, then the hook.
py::object item_store_body(py::handle, py::tuple a) {
    // `a` is self, key and value. The base slot is called directly because a plain item assignment
    // on self would come straight back to this function without end.
    if (base_type()->tp_as_mapping->mp_ass_subscript(a[0].ptr(), a[1].ptr(), a[2].ptr()) < 0)
        throw py::error_already_set();
    // Runs after the store, since the hook may replace what was just written.
    a[0].attr("_on_item_set")(a[1], a[2]);
    return py::none();
}

// _on_item_set(self, key, value): new table data brings its columns and a new render key.
py::object on_item_set_body(py::handle, py::tuple a) {
    py::object self = a[0], key = a[1], value = a[2];
    // This test also ends the recursion: the hook's own writes of `columns` and `render_key` pass
    // through `__setitem__` and come back here, where they stop.
    if (!is_key(key, "tableData") || value.is_none()) return py::none();
    if (is_frame(value)) {
        // A frame never stays in the data: the browser could not show it.
        if (frame_empty(value)) {
            // The frame is replaced by an empty list, while the columns and the render key stay,
            // so the headings remain over an empty table.
            base_store(self, "tableData", py::list());
            return py::none();
        }
        value = qd::frame_records(value);
        base_store(self, "tableData", value);
    }
    // An empty list, or rows that are not a list, leaves the former columns in place.
    if (non_empty_list(value)) {
        // Only the first row is looked at, so a key that first appears in a later row gets no
        // column. The columns are written before the render key, so that they are there when the
        // new key rebuilds the table.
        self["columns"] = qd::derive_columns(PyList_GET_ITEM(value.ptr(), 0));
        self["render_key"] = plus_one(self);
    }
    return py::none();
}

// ======================================================================== nested functions

py::dict closure(py::handle state) { return py::reinterpret_borrow<py::dict>(state); }

// The component's data dictionary, read without pushing.
py::object data_of(py::dict st) { return st["res"].attr("_data"); }

// The event goes to the application's callback unchanged; with no callback given, a click does
// nothing.
py::object myonrowclick_body(py::handle state, py::tuple a) {
    py::object callback = closure(state)["onrowclick"];
    if (qd::truthy(callback)) callback(a[0]);
    return py::none();
}

// Gives a null object, which tests as false, when the attribute is missing; any error other than a
// missing attribute is thrown. A found attribute comes as a new reference, which is taken over.
py::object lookup(py::handle obj, const char *name) {
    PyObject *r = nullptr;
    if (_PyObject_LookupAttr(obj.ptr(), py::str(name).ptr(), &r) < 0) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Finds the {"type", "value"} dict in whichever form the event has. An event whose `_data` is
// {"value": {"type": "size", "value": 20}} gives {"type": "size", "value": 20}. `value` is
// preferred to `data`, and an empty dict means that nothing was found.
py::object page_payload(py::handle event) {
    py::object payload = py::dict();
    if (py::object ed = lookup(event, "_data")) {
        // The key is looked for first because indexing a missing one would raise.
        if (qd::contains(ed.attr("keys")(), py::str("value")) && qd::truthy(ed["value"])) return ed["value"];
        if (qd::contains(ed.attr("keys")(), py::str("data")) && qd::truthy(ed["data"])) return ed["data"];
        // Once an event has `_data`, its attributes are not tried: without a usable entry the
        // payload is empty.
        return payload;
    }
    py::object v = lookup(event, "value");
    if (v && qd::truthy(v)) return v;
    py::object d = lookup(event, "data");
    if (d && qd::truthy(d)) return d;
    // A plain dict has neither a `value` nor a `data` attribute, so it gets this far and is itself
    // the payload unless it is empty.
    if (PyDict_Check(event.ptr()) && PyDict_GET_SIZE(event.ptr()) > 0) return py::reinterpret_borrow<py::object>(event);
    return payload;
}

py::object myonpagechange_body(py::handle state, py::tuple a) {
    py::dict st = closure(state);
    py::object payload = page_payload(a[0]);
    // The server's copy follows the bar, so the next push does not move it back; the browser
    // already shows the new page, so nothing is pushed here.
    if (PyDict_Check(payload.ptr())) {
        py::dict p = py::reinterpret_borrow<py::dict>(payload);
        py::object data = data_of(st);
        py::object pagination = data.attr("get")("pagination");
        // The pager settings may be missing or replaced by something else, and the payload may
        // lack a part; in those cases the server's copy stays as it is and the callback still
        // runs.
        if (PyDict_Check(pagination.ptr()) && p.contains("type") && p.contains("value")) {
            // {"type": "current", "value": 3} sets the page to 3 and {"type": "size", "value": 20}
            // the page size to 20; any other type changes neither.
            if (qd::equals(p["type"], "current")) pagination["current_page"] = p["value"];
            if (qd::equals(p["type"], "size")) pagination["page_size"] = p["value"];
        }
    }
    // Called after the server's copy has moved, so a callback that runs `updateData(rows, total)`
    // without a page keeps the page the user just chose.
    py::object callback = st["onpagechange"];
    if (qd::truthy(callback)) callback(payload);
    return py::none();
}

// updateData(new_data, total=None, current_page=None); the finished state goes out in one push.
py::object update_data_body(py::handle state, py::tuple a) {
    py::dict st = closure(state);
    py::object new_data = a[0], total = a[1], current_page = a[2];
    // A frame has to be asked separately because it has no truth value. None, an empty list and an
    // empty frame all return before anything is touched, so the old rows stay on the page.
    bool empty = is_frame(new_data) ? frame_empty(new_data) : !qd::truthy(new_data);
    if (empty) return py::none();
    py::object rows = rows_of(new_data);
    py::object data = data_of(st);
    data["tableData"] = rows;
    // The columns follow the first new row. Rows in another form than a list, such as a tuple,
    // leave the table with no columns.
    data["columns"] =
        non_empty_list(rows) ? py::object(qd::derive_columns(PyList_GET_ITEM(rows.ptr(), 0))) : py::object(py::list());
    data["render_key"] = plus_one(data);
    py::object pagination = data["pagination"];
    // Without a total, a page of 10 rows sets the pager to 10 in all. An app that pages 100 rows
    // therefore passes it each time, as in `updateData(rows[10:20], 100, 2)`.
    pagination["total"] = total.is_none() ? py::object(py::int_(py::len(rows))) : total;
    if (!current_page.is_none()) pagination["current_page"] = current_page;
    qd::push_data(st["res"]);
    return py::none();
}

// Passes the rows alone, so the total becomes their number and the page stays. The function is
// fetched from the shared state, where `table_body` puts it.
py::object testme_body(py::handle state, py::tuple a) {
    closure(state)["updateData"](a[0]);
    return py::none();
}

py::object custom_data_setitem_body(py::handle state, py::tuple a) {
    py::dict st = closure(state);
    py::object key = a[0], value = a[1];
    // The method saved before this function took its place; calling the dictionary's current
    // `__setitem__` attribute here would lead back into this function.
    py::object store = st["original_data_setitem"];
    // Frames are turned into records under any key, not just "tableData". An empty one is stored
    // as an empty list, and the columns and the pager are then left alone.
    if (is_frame(value)) {
        if (frame_empty(value)) {
            store(key, py::list());
            return py::none();
        }
        value = qd::frame_records(value);
    }
    store(key, value);
    if (is_key(key, "tableData") && qd::truthy(value) && non_empty_list(value)) {
        store("columns", qd::derive_columns(PyList_GET_ITEM(value.ptr(), 0)));
        py::object data = data_of(st);
        store("render_key", plus_one(data));
        // Missing pager settings count as an empty dict. Settings that are no mapping raise a
        // TypeError, worded like Python's own for `**`, but only after the rows and columns have
        // been stored.
        py::object old = data.attr("get")("pagination", py::dict());
        if (!PyObject_HasAttrString(old.ptr(), "keys")) {
            PyErr_Format(PyExc_TypeError, "argument after ** must be a mapping, not %s", Py_TYPE(old.ptr())->tp_name);
            throw py::error_already_set();
        }
        // The old settings are copied and only the total is replaced: with 25 rows, {"total": 100,
        // "page_size": 10} becomes {"total": 25, "page_size": 10}. A new dict is stored, so the
        // old one is not altered.
        py::dict fresh;
        if (PyDict_Update(fresh.ptr(), old.ptr()) < 0) throw py::error_already_set();
        fresh["total"] = py::int_(py::len(value));
        store("pagination", fresh);
    }
    return py::none();
}

// After the first store, a true "tableData" is written once more by item assignment.
void store_again(py::dict st, py::handle key, py::handle value) {
    // The truth test goes through `written_truthy` because the value may still be a frame here,
    // whose plain truth would raise.
    if (is_key(key, "tableData") && written_truthy(value)) data_of(st)["tableData"] = value;
}

py::object custom_prop_setattr_body(py::handle state, py::tuple a) {
    py::dict st = closure(state);
    // The original runs first; if it raises, the second write does not happen.
    st["original_prop_setattr"](a[0], a[1]);
    store_again(st, a[0], a[1]);
    return py::none();
}

py::object custom_prop_setitem_body(py::handle state, py::tuple a) {
    py::dict st = closure(state);
    st["original_prop_setitem"](a[0], a[1]);
    store_again(st, a[0], a[1]);
    return py::none();
}

// Gives a function the qualified name of one defined inside `table`, so it shows as
// `table.<locals>.updateData` in Python, for example.
qd::FunctionSpec nested(const char *name, std::vector<qd::Param> params, const char *doc = nullptr) {
    return qd::function_spec(MODULE_NAME, name, std::move(params), std::string("table.<locals>.") + name, doc);
}

// ======================================================================== table

py::object table_body(py::handle, py::tuple a) {
    py::object table_data = a[0];
    py::dict kw = a[1];
    // `put` writes each option twice, at the top level for the template and under `options`. Both
    // entries refer to the same object, so a change made inside a list or dict is seen through
    // either.
    py::dict data, mirror;
    data["options"] = mirror;
    auto put = [&](const char *key, py::object value) {
        data[key] = value;
        mirror[key] = value;
    };
    put("border", qd::read_option(kw, "border", py::bool_(false)));
    put("row_class_name", qd::read_option(kw, "row_class_name", py::str("")));
    put("stripe", qd::read_option(kw, "stripe", py::bool_(false)));

    py::object rows = table_data;
    if (rows.is_none()) {
        // The first argument comes first, then `tableData`, then `data`. The null object as
        // fallback tells an option that was not given from one given as an empty list, which is
        // kept.
        rows = qd::read_option(kw, "tableData", py::object());
        if (!rows) rows = qd::read_option(kw, "data", py::object());
        if (!rows) rows = py::list();
    }
    // Done before the rows are stored and counted, so a frame is already a list of records when
    // the pager's total is worked out.
    rows = rows_of(rows);
    put("tableData", rows);
    put("_css", qd::read_option(kw, "_css", py::str("")));
    put("show_overflow_tooltip", qd::read_option(kw, "show_overflow_tooltip", py::bool_(false)));
    put("show_selection", qd::read_option(kw, "show_selection", py::bool_(false)));
    put("height", qd::read_option(kw, "height", py::str("")));
    put("width", qd::read_option(kw, "width", py::str("")));
    put("highlight_current_row", qd::read_option(kw, "highlight_current_row", py::bool_(false)));
    put("fixed_columns", qd::read_option(kw, "fixed_columns", py::list()));
    put("testme", qd::read_option(kw, "testme", py::str("")));
    put("table_layout", qd::read_option(kw, "table_layout", py::str("auto")));

    // The option must offer `get`, as a dict does, because each setting is looked up through it.
    py::object option = qd::read_option(kw, "pagination", py::dict());
    py::object get = option.attr("get");
    py::list page_sizes;
    for (int n : {10, 20, 30, 50, 100}) page_sizes.append(n);
    std::pair<const char *, py::object> defaults[] = {
        {"total", py::int_(py::len(rows))},
        {"page_size", py::int_(10)},
        {"current_page", py::int_(1)},
        {"page_sizes", page_sizes},
        {"layout", py::str("prev, pager, next, jumper, ->, total, sizes")},
        {"background", py::bool_(false)},
        {"hide_on_single_page", py::bool_(true)},
    };
    py::dict pagination;
    // The `pagination` dict comes before the separate option, and that before the default:
    // `pagination={"page_size": 20}` together with `page_size=50` gives 20. The result is a new
    // dict with just the keys listed above, so the caller's own is not changed and other keys in
    // it are dropped.
    for (auto &[key, fallback] : defaults) pagination[key] = get(key, qd::read_option(kw, key, fallback));
    put("pagination", pagination);
    put("render_key", py::int_(0));
    // Reads the width back from the data, so `width` has to be put before this line.
    put("style", qd::width_style(qd::read_option(kw, "style", py::str("")), data["width"]));

    // One dict shared by all the nested functions of this table. They hold the dict itself, so
    // entries added further down, such as `res` and `updateData`, are visible to functions made
    // before them.
    py::dict st;
    st["onrowclick"] = qd::read_option(kw, "onrowclick");
    py::object myonrowclick = qd::make_function(nested("myonrowclick", {qd::arg("event")}), myonrowclick_body, st);
    st["onpagechange"] = qd::read_option(kw, "onpagechange");
    py::object myonpagechange =
        qd::make_function(nested("myonpagechange", {qd::arg("event")}), myonpagechange_body, st);

    py::object columns = qd::read_option(kw, "columns", py::list());
    py::object stored = data["tableData"];
    // Columns given by the caller win. Otherwise they come from the first row, and a table with no
    // rows starts without columns.
    if (!qd::truthy(columns) && qd::truthy(stored)) columns = qd::derive_columns(stored[py::int_(0)]);
    // Written to the data alone and not through `put`, so `options` has no `columns` entry.
    data["columns"] = columns;

    py::dict handlers;
    handlers["onrowclick"] = myonrowclick;
    handlers["onpagechange"] = myonpagechange;
    py::object res = names.get("vuetify")(TEMPLATE, "data"_a = data, "handlers"_a = handlers);
    // The handlers were made before the component existed; `data_of` finds it through this entry,
    // so it must be set before one of them runs.
    st["res"] = res;

    qd::TableCommands commands = qd::table_commands(names, MODULE_NAME, res);

    // The class is new for each table, but its two methods are the shared functions made when the
    // module was loaded.
    py::dict ns;
    ns["__setitem__"] = py::handle(item_store_fn);
    ns["_on_item_set"] = py::handle(on_item_set_fn);
    py::object cls = qd::make_class("TableAutoUpdateDict", py::make_tuple(names.get("AutoUpdateDict")), ns, MODULE_NAME,
                                    "table.<locals>.TableAutoUpdateDict");
    // The component's data is replaced by a dictionary of the new class, built with the
    // component's own `_on_data_changed`. This comes before `live` is fetched below, so the
    // overrides land on the new dictionary.
    res.attr("data") = cls(res.attr("_on_data_changed"), py::dict(res.attr("data")));

    py::object update_data = qd::make_function(
        nested("updateData", {qd::arg("new_data"), qd::arg("total", py::none()), qd::arg("current_page", py::none())},
               UPDATE_DATA_DOC),
        update_data_body, st);
    st["updateData"] = update_data;
    py::object testme = qd::make_function(nested("testme", {qd::arg("new_data")}), testme_body, st);

    // Explicit calls of the dictionary's __setitem__ / __setattr__ attributes go through the
    // same row handling.
    py::object live = res.attr("data");
    // Saved before it is replaced, because the replacement stores through it. Python looks up
    // `live[key] = value` on the class, so that form uses the class's `__setitem__`; the attribute
    // set here is met only by code that calls `live.__setitem__(...)` by name.
    st["original_data_setitem"] = live.attr("__setitem__");
    py::setattr(live, "__setitem__",
                qd::make_function(nested("custom_data_setitem", {qd::arg("key"), qd::arg("value")}),
                                  custom_data_setitem_body, st));
    py::object prop = res.attr("prop");
    if (py::hasattr(prop, "__setattr__")) {
        // Here too the original is saved first, since the replacement calls it.
        st["original_prop_setattr"] = prop.attr("__setattr__");
        py::setattr(prop, "__setattr__",
                    qd::make_function(nested("custom_prop_setattr", {qd::arg("name"), qd::arg("value")}),
                                      custom_prop_setattr_body, st));
    }
    // An object without item assignment is left as it is.
    if (py::hasattr(prop, "__setitem__")) {
        st["original_prop_setitem"] = prop.attr("__setitem__");
        py::setattr(prop, "__setitem__",
                    qd::make_function(nested("custom_prop_setitem", {qd::arg("key"), qd::arg("value")}),
                                      custom_prop_setitem_body, st));
    }

    // The commands are set on this one component, so a caller uses them as `t.setCurrent(i)` on
    // the returned object.
    res.attr("setCurrent") = commands.set_current;
    res.attr("clearSelection") = commands.clear_selection;
    res.attr("toggleAllSelection") = commands.toggle_all;
    res.attr("updateData") = update_data;
    res.attr("testme") = testme;
    return res;
}

}  // namespace

PYBIND11_MODULE(ledgera, m) {
    names.bind(m);
    py::module_ core = py::module_::import("quendal.qd_core");
    m.attr("vuetify") = core.attr("vuetify");
    m.attr("AutoUpdateDict") = py::module_::import("quendal.qd_core.template").attr("AutoUpdateDict");
    m.attr("dedent") = py::module_::import("textwrap").attr("dedent");
    m.attr("send_message") = core.attr("send_message");
    m.attr("myprint") = py::module_::import("quendal.qd_core.print").attr("myprint");
    // Needs the `myprint` attribute set on the line before, as the name is looked up in the
    // module.
    names.get("myprint")("this is module ledgera");
    // Records whether pandas could be imported; `is_frame` relies on this flag before it touches
    // `pd`.
    m.attr("PANDAS_AVAILABLE") = py::bool_(qd::optional_import(m, "pandas", "pd"));

    // Made once and released from their owners, so the two pointers hold a reference for the life
    // of the process. They must be set before the first call of `table`, which puts them into its
    // class.
    item_store_fn = qd::make_function(qd::method_spec(MODULE_NAME, "table.<locals>.TableAutoUpdateDict", "__setitem__",
                                                      {qd::arg("key"), qd::arg("value")}),
                                      item_store_body)
                        .release()
                        .ptr();
    on_item_set_fn = qd::make_function(qd::method_spec(MODULE_NAME, "table.<locals>.TableAutoUpdateDict",
                                                       "_on_item_set", {qd::arg("key"), qd::arg("value")}),
                                       on_item_set_body)
                         .release()
                         .ptr();

    m.attr("table") = qd::make_function(
        qd::function_spec(MODULE_NAME, "table", {qd::arg("table_data", py::none()), qd::varkw("kwargs")}, "",
                          TABLE_DOC),
        table_body);
    // The shown defaults repeat the fallbacks in `table_body`, while the function really takes
    // `table_data` and `**kwargs`; the two have to be kept in step by hand.
    qd::show_signature(m.attr("table"),
                       "(table_data=None, *, border=False, stripe=False, columns=[], height='', width='', style='', "
                       "table_layout='auto', highlight_current_row=False, show_overflow_tooltip=False, "
                       "show_selection=False, onrowclick=None, pagination={}, page_size=10, current_page=1, "
                       "page_sizes=[10, 20, 30, 50, 100], layout='prev, pager, next, jumper, ->, total, sizes', "
                       "background=False, hide_on_single_page=True, onpagechange=None, **kwargs)");
    // A second name for the `table` function itself, not to be confused with the `testme` set on
    // each component, which loads new rows.
    m.attr("testme") = m.attr("table");
}
