// The data table `table`: row records in an Element Plus table, a live data dictionary that keeps
// rows and columns in step, and the commands that reach the browser's table.
#include <pybind11/pybind11.h>

#include <cmath>

#include "common/common.hpp"
#include "common/table_rows.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Builds an Element Plus table from row dictionaries or a DataFrame and keeps its data consistent
// when rows are written later. `table_body` cleans the rows, derives columns if none were given,
// creates the component, and then replaces its data with a TableAutoUpdateDict. Writes of
// `tableData` to that dictionary go through `table_data_rule`, which cleans with `Cleaner` and
// stores through the base type. `updateData` takes the same path and ends with a push to the
// browser. A flag on the dictionary records whether columns follow the rows; the two type pointers
// must be set at module load before a table is made.
constexpr const char *MODULE_NAME = "quendal.qd_ui.table";

// The table is keyed by render_key, and Vue discards and rebuilds an element whose key changes.
// That is how new rows and columns are sure to be drawn, and why the code below raises the key
// after a change of rows. An empty table shows its border whatever `_border` says.
constexpr const char *TEMPLATE = R"TPL(
        <div style="margin-bottom: 15px;">
            <el-table
                :key="data.render_key"
                :data="data.tableData"
                :style="data.style"
                ref="myTableRef"
                :border="(!data.tableData || data.tableData.length === 0) ? true : data._border"
                :highlight-current-row="data.highlight_current_row"
                :table-layout="data.table_layout"
                :row-class-name="(row, rowIndex) =>{{{{ return invoke_js('row_class_name', row, rowIndex) }}}}"
                :stripe="data.stripe"
                :height="data.height"
                :show-overflow-tooltip="data.show_overflow_tooltip"
                :show-selection="data.show_selection"
                :empty-text="data.empty_text"
                \@row-click="(row, column, event) => onserver('onrowclick', row)"
            >
                <el-table-column v-if="data.show_selection" type="selection" width="55" />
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
        </div>
    )TPL";

constexpr const char *UPDATE_DATA_DOC =
    "真正能刷新列的方法：支持 Pandas DataFrame，自动更新 tableData + columns + render_key\n\n"
    "Shows `new_data` (a list of row dicts or a DataFrame) in one push, with columns derived from its\n"
    "first row unless the table was given `columns`; empty data changes nothing.";

constexpr const char *TABLE_DOC = R"doc(
    A table of rows: a list of dicts (one per row) or a pandas DataFrame (its index becomes the
    first column); missing values (None, NaN) show as empty cells.

    Options:
)doc" QD_TABLE_OPTIONS R"doc(      empty_text="No Data"  the text of an empty table (also `empty-text`)
    Other options are ignored.

    Returns the component. Writing `t.tableData = rows` (or calling `t.updateData(rows)`) shows
    new rows, with columns that follow them unless `columns` was given; `t.setCurrent(i)`,
    `t.clearSelection()` and `t.toggleAllSelection()` act on the table in the browser.

    Example:
        t = qd.table([{"name": "Ada", "age": 36}, {"name": "Alan", "age": 41}],
                     stripe=True, onrowclick=lambda e: qd.message(e.value["name"]))
    )doc";

qd::ModuleNames names;  // vuetify, AutoUpdateDict, send_message, myprint, pd, np and the two flags

PyObject *table_dict_type = nullptr;  // TableAutoUpdateDict
PyTypeObject *base_type = nullptr;    // the AutoUpdateDict it derives from

// Whether the table's columns came from the rows (and so follow new rows), kept on the dictionary.
constexpr const char *DERIVED = "_derived_columns";

// ======================================================================== cleaning

// The three cell tests, with what the libraries give read once per table write.
struct Cleaner {
    bool pandas = false, numpy = false;
    py::object frame_type, isna, is_scalar;

    // The flags and the pandas functions are looked up here, not per cell, because `missing` runs
    // once for each cell. Without pandas the three objects stay null, so the methods must test
    // `pandas` before they use them.
    Cleaner() {
        pandas = qd::truthy(names.get("PANDAS_AVAILABLE"));
        numpy = qd::truthy(names.get("NP_AVAILABLE"));
        if (pandas) {
            py::object pd = names.get("pd");
            frame_type = pd.attr("DataFrame");
            isna = pd.attr("isna");
            is_scalar = pd.attr("api").attr("types").attr("is_scalar");
        }
    }

    bool is_frame(py::handle v) const {
        if (!pandas) return false;
        // PyObject_IsInstance can run Python code and fail; -1 means that an exception is set and
        // must not be read as true.
        int r = PyObject_IsInstance(v.ptr(), frame_type.ptr());
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }

    bool missing(PyObject *v) const {
        if (v == Py_None) return true;
        // Text, integers and booleans cannot be missing. Settling these common types here spares
        // them the two calls into pandas further down.
        if (PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v)) return false;
        if (PyFloat_Check(v)) {
            double d = PyFloat_AS_DOUBLE(v);
            // NaN counts as missing when either library is present, infinity only with NumPy; with
            // neither, both stay in the row. NumPy's float64 derives from Python's float, so it is
            // handled here too.
            if (std::isnan(d)) return pandas || numpy;
            return numpy && std::isinf(d);
        }
        // Only scalars: isna of a list or an array is an array, not a truth value.
        if (pandas && qd::truthy(is_scalar(py::handle(v))) && qd::truthy(isna(py::handle(v)))) return true;
        return false;
    }

    // A new dictionary with the row's keys in order, missing values as "".
    py::object clean_row(PyObject *row) const {
        py::dict out;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        py::str empty("");
        // PyDict_Next lends its references, and PyDict_SetItem takes its own, so the new row
        // shares the values that are not missing with the caller's row.
        while (PyDict_Next(row, &pos, &key, &value)) {
            if (PyDict_SetItem(out.ptr(), key, missing(value) ? empty.ptr() : value) < 0) throw py::error_already_set();
        }
        return out;
    }

    // Cleans rows made here (a frame's records) where they are.
    void clean_in_place(py::handle rows) const {
        py::str empty("");
        Py_ssize_t n = PyList_GET_SIZE(rows.ptr());
        for (Py_ssize_t i = 0; i < n; i++) {
            PyObject *row = PyList_GET_ITEM(rows.ptr(), i);
            if (!PyDict_Check(row)) continue;
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(row, &pos, &key, &value)) {
                // Replacing the value of an existing key is permitted during PyDict_Next; adding
                // or removing keys is not. The key comes from this same row, so its size stays
                // fixed while the loop runs.
                if (missing(value) && PyDict_SetItem(row, key, empty.ptr()) < 0) throw py::error_already_set();
            }
        }
    }

    // The caller's list stays as it is: a new list of new row dictionaries.
    py::object clean_copy(py::handle rows) const {
        Py_ssize_t n = PyList_GET_SIZE(rows.ptr());
        py::list out(n);
        for (Py_ssize_t i = 0; i < n; i++) {
            PyObject *row = PyList_GET_ITEM(rows.ptr(), i);
            // A row that is not a dictionary is not cleaned or copied: the new list holds another
            // reference to the same object.
            py::object item = PyDict_Check(row) ? clean_row(row) : py::reinterpret_borrow<py::object>(row);
            // PyList_SET_ITEM takes over the reference, hence release(). The slots of the new list
            // are null until they are filled here, so the loop must reach each one.
            PyList_SET_ITEM(out.ptr(), i, item.release().ptr());
        }
        return out;
    }

    // Frame conversion and cleaning; anything that is neither a frame nor a list stays.
    py::object normalise(py::object value) const {
        // A frame becomes records made for this call, so they can be cleaned where they are. A
        // list belongs to the caller and is copied.
        if (is_frame(value)) {
            py::object rows = qd::frame_records(value);
            if (PyList_Check(rows.ptr())) clean_in_place(rows);
            return rows;
        }
        if (PyList_Check(value.ptr())) return clean_copy(value);
        return value;
    }
};

// ======================================================================== TableAutoUpdateDict

void base_store(PyObject *self, const char *key, py::handle value) {
    py::str k(key);
    // Calls the base type's slot directly. An ordinary item assignment would come back to
    // `table_dict_ass_subscript`: for "tableData" that would recurse without end, and for
    // "columns" it would mark derived columns as the application's own.
    if (base_type->tp_as_mapping->mp_ass_subscript(self, k.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

bool columns_derived(PyObject *self) {
    PyObject *d = qd::instance_dict(self);
    if (!d) throw py::error_already_set();
    PyObject *flag = PyDict_GetItemString(d, DERIVED);
    // A dictionary without the flag counts as derived, which covers the time between its
    // construction and the first call of `set_columns_derived`.
    return !flag || qd::truthy(flag);
}

// Writing "columns" by subscript sets this to false, or back to true when the value written is
// empty. So data["columns"] = [] makes the columns follow the rows again from the next table
// write.
void set_columns_derived(PyObject *self, bool derived) {
    PyObject *d = qd::instance_dict(self);
    if (!d || PyDict_SetItemString(d, DERIVED, derived ? Py_True : Py_False) < 0) throw py::error_already_set();
}

py::object render_key_plus_one(PyObject *self) {
    PyObject *rk = PyDict_GetItemString(self, "render_key");
    // Without a key counting starts from 0, so the first result is 1.
    py::object current = rk ? py::reinterpret_borrow<py::object>(rk) : py::int_(0);
    return current + py::int_(1);
}

// New table data: normalised, stored, and when it has rows, columns (if they follow the rows)
// and the render key follow.
void table_data_rule(PyObject *self, py::object value) {
    Cleaner cleaner;
    // An empty frame changes nothing, neither rows nor columns. An empty list behaves differently:
    // it is stored, which empties the table, while the columns and the render key stay as they
    // were.
    if (cleaner.is_frame(value) && qd::truthy(value.attr("empty"))) return;
    py::object rows = cleaner.normalise(value);
    base_store(self, "tableData", rows);
    if (PyList_Check(rows.ptr()) && PyList_GET_SIZE(rows.ptr()) > 0) {
        // The first row alone decides the columns, so a key that appears only in later rows gets
        // none. The rows are read after normalising, since a frame has no records before that.
        if (columns_derived(self)) base_store(self, "columns", qd::derive_columns(PyList_GET_ITEM(rows.ptr(), 0)));
        base_store(self, "render_key", render_key_plus_one(self));
    }
}

bool is_name(PyObject *key, const char *name) {
    // Keys of a dictionary can be of any hashable type, and the comparison function accepts
    // strings alone, so the type test has to come first.
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

int table_dict_ass_subscript(PyObject *self, PyObject *key, PyObject *value) {
    // A C++ exception must not pass through a slot that CPython calls. guard_slot is given -1, the
    // value with which such a slot reports failure.
    return qd::guard_slot(
        [&]() -> int {
            // A null value is how CPython asks for a deletion. Deletions and None skip the rule
            // and go to the base type unchanged.
            if (value && value != Py_None && is_name(key, "tableData")) {
                table_data_rule(self, py::reinterpret_borrow<py::object>(value));
                return 0;
            }
            // Columns the application writes are its own: new rows leave them alone.
            if (value && is_name(key, "columns")) set_columns_derived(self, !qd::truthy(value));
            return base_type->tp_as_mapping->mp_ass_subscript(self, key, value);
        },
        -1);
}

int table_dict_setattro(PyObject *self, PyObject *name, PyObject *value) {
    // Attribute writes get the same treatment as item writes, so `d.tableData = rows` and
    // `d["tableData"] = rows` both clean the rows and update the columns.
    if (value && value != Py_None && is_name(name, "tableData")) {
        return qd::guard_slot(
            [&]() -> int {
                table_data_rule(self, py::reinterpret_borrow<py::object>(value));
                return 0;
            },
            -1);
    }
    return base_type->tp_setattro(self, name, value);
}

// ======================================================================== nested functions

py::object myonrowclick_body(py::handle state, py::tuple a) {
    py::object callback = py::reinterpret_borrow<py::dict>(state)["onrowclick"];
    // The handler is installed whether or not a callback was given, so a click without one ends
    // here quietly.
    if (qd::truthy(callback)) callback(a[0]);
    return py::none();
}

// The rows go in through the table-data rule; the browser gets the finished state in one push.
py::object update_data_body(py::handle res, py::tuple a) {
    py::object new_data = a[0];
    Cleaner cleaner;
    // pandas raises an error when a frame is used as a truth value, so a frame is asked for
    // `empty`. For anything else, None and an empty list both count as no data.
    bool empty = cleaner.is_frame(new_data) ? qd::truthy(new_data.attr("empty")) : !qd::truthy(new_data);
    if (empty) return py::none();
    py::object data = res.attr("_data");
    if (PyObject_SetItem(data.ptr(), py::str("tableData").ptr(), new_data.ptr()) < 0) throw py::error_already_set();
    bool own_type = PyObject_TypeCheck(data.ptr(), reinterpret_cast<PyTypeObject *>(table_dict_type));
    // When the data is the table's own type, the store above has already applied the rule, and
    // application columns are left alone. Another type of dictionary has no such flag, so its
    // columns are derived on each call.
    if (!own_type || columns_derived(data.ptr())) {
        // Read back from the data, not taken from new_data: after the rule a frame is stored as a
        // list of records, which is what derive_columns can take a row from.
        py::object rows = data["tableData"];
        py::object columns = (PyList_Check(rows.ptr()) && PyList_GET_SIZE(rows.ptr()) > 0)
                                 ? py::object(qd::derive_columns(PyList_GET_ITEM(rows.ptr(), 0)))
                                 : py::object(py::list());
        // base_store leaves the flag as it is. The ordinary assignment would mark these derived
        // columns as written by the application, and the next rows would no longer bring their
        // own.
        if (own_type)
            base_store(data.ptr(), "columns", columns);
        else
            data["columns"] = columns;
    }
    // The rule may have raised the key already: for the table's own type with new rows it goes
    // from 0 to 1 in the store and to 2 here. What counts is that it differs from the last key
    // shown, not the size of the step.
    data["render_key"] = data.attr("get")("render_key", 0) + py::int_(1);
    qd::push_data(res);
    return py::none();
}

py::object testme_body(py::handle res, py::tuple a) {
    // Looks `updateData` up on the component at call time, so a replacement set there is used.
    res.attr("updateData")(a[0]);
    return py::none();
}

qd::FunctionSpec nested(const char *name, std::vector<qd::Param> params, const char *doc = nullptr) {
    // The qualified name is built like that of a Python function defined inside `table`, for
    // example "table.<locals>.updateData".
    return qd::function_spec(MODULE_NAME, name, std::move(params), std::string("table.<locals>.") + name, doc);
}

// ======================================================================== table

py::object table_body(py::handle, py::tuple a) {
    py::object table_data = a[0];
    py::dict kw = a[1];
    Cleaner cleaner;
    py::dict data, mirror;
    data["options"] = mirror;
    // Writes an option both to the data and to its nested "options" dictionary. `_border` and
    // `columns` are assigned directly and so appear in the data alone. Later writes to the live
    // data do not pass through here.
    auto put = [&](const char *key, py::object value) {
        data[key] = value;
        mirror[key] = value;
    };
    py::object border = qd::read_option(kw, "border", py::bool_(false));
    put("border", border);
    data["_border"] = border;
    put("row_class_name", qd::read_option(kw, "row_class_name", py::str("")));
    put("stripe", qd::read_option(kw, "stripe", py::bool_(false)));

    py::object rows = table_data;
    if (rows.is_none()) {
        // The first argument wins, then `tableData`, then `data`. The null object passed as
        // default marks an option that was not given, which a test for None could not tell from a
        // None the caller passed.
        rows = qd::read_option(kw, "tableData", py::object());
        if (!rows) rows = qd::read_option(kw, "data", py::object());
        if (!rows) rows = py::list();
    }
    // The caller's rows are cleaned as a copy: its own dictionaries keep their values.
    put("tableData", cleaner.normalise(rows));
    put("_css", qd::read_option(kw, "_css", py::str("")));
    put("show_overflow_tooltip", qd::read_option(kw, "show_overflow_tooltip", py::bool_(false)));
    put("show_selection", qd::read_option(kw, "show_selection", py::bool_(false)));
    put("height", qd::read_option(kw, "height", py::str("")));
    put("width", qd::read_option(kw, "width", py::str("")));
    put("highlight_current_row", qd::read_option(kw, "highlight_current_row", py::bool_(false)));
    put("fixed_columns", qd::read_option(kw, "fixed_columns", py::list()));
    // The inner read is the default of the outer one, so the spelling with the hyphen wins when
    // both are given.
    put("empty_text", qd::read_option(kw, "empty-text", qd::read_option(kw, "empty_text", py::str("No Data"))));
    put("testme", qd::read_option(kw, "testme", py::str("")));
    put("table_layout", qd::read_option(kw, "table_layout", py::str("auto")));
    put("render_key", py::int_(0));
    // Must come after "width" is put, because the style is built from the stored width.
    put("style", qd::width_style(qd::read_option(kw, "style", py::str("")), data["width"]));

    py::dict state;
    state["onrowclick"] = qd::read_option(kw, "onrowclick");

    py::object columns = qd::read_option(kw, "columns", py::list());
    bool derived = !qd::truthy(columns);
    py::object stored_rows = data["tableData"];
    // Uses the stored rows, not the argument, so that a frame is already in records. With no rows
    // there is nothing to derive from, and the empty column list stays until rows are written.
    if (derived && qd::truthy(stored_rows)) columns = qd::derive_columns(stored_rows[py::int_(0)]);
    data["columns"] = columns;

    py::dict handlers;
    handlers["onrowclick"] = qd::make_function(nested("myonrowclick", {qd::arg("event")}), myonrowclick_body, state);
    py::object res = names.get("vuetify")(TEMPLATE, "data"_a = data, "handlers"_a = handlers);

    py::dict copy = py::dict(res.attr("data"));
    // The live dictionary needs the component's `_on_data_changed`, so it can only be made after
    // the component. The flag is set before the dictionary is installed; otherwise a table with
    // its own columns would count as derived, and the first new rows would replace them.
    py::object live = py::reinterpret_borrow<py::object>(table_dict_type)(res.attr("_on_data_changed"), copy);
    set_columns_derived(live.ptr(), derived);
    res.attr("data") = live;

    qd::TableCommands commands = qd::table_commands(names, MODULE_NAME, res);
    res.attr("setCurrent") = commands.set_current;
    res.attr("clearSelection") = commands.clear_selection;
    res.attr("toggleAllSelection") = commands.toggle_all;
    // The component is the function's state, so `update_data_body` receives it as `res` and
    // callers pass the rows alone.
    res.attr("updateData") =
        qd::make_function(nested("updateData", {qd::arg("new_data")}, UPDATE_DATA_DOC), update_data_body, res);
    res.attr("testme") = qd::make_function(nested("testme", {qd::arg("new_data")}), testme_body, res);
    return res;
}

}  // namespace

PYBIND11_MODULE(table, m) {
    names.bind(m);
    py::module_ core = py::module_::import("quendal.qd_core");
    m.attr("vuetify") = core.attr("vuetify");
    m.attr("AutoUpdateDict") = py::module_::import("quendal.qd_core.vuetify").attr("AutoUpdateDict");
    m.attr("send_message") = core.attr("send_message");
    m.attr("myprint") = py::module_::import("quendal.qd_core.print").attr("myprint");
    names.get("myprint")("this is module table");
    // Cleaner reads both flags, and with pandas also the name `pd`, so these lines must run before
    // a table is made. Without the libraries the table still works, with fewer values counted as
    // missing.
    m.attr("PANDAS_AVAILABLE") = py::bool_(qd::optional_import(m, "pandas", "pd"));
    m.attr("NP_AVAILABLE") = py::bool_(qd::optional_import(m, "numpy", "np"));

    py::object base = m.attr("AutoUpdateDict");
    // The pointers are plain globals used by the slots for as long as the process runs. The extra
    // reference here, and release() below, keep both types alive without a global py::object,
    // whose destructor could run after the interpreter has shut down.
    base_type = reinterpret_cast<PyTypeObject *>(base.inc_ref().ptr());
    table_dict_type = qd::make_dict_type("quendal.qd_ui.table.TableAutoUpdateDict", base,
                                         {
                                             {Py_mp_ass_subscript, reinterpret_cast<void *>(table_dict_ass_subscript)},
                                             {Py_tp_setattro, reinterpret_cast<void *>(table_dict_setattro)},
                                         },
                                         "A table's data: new table data is cleaned and brings its columns along.")
                          .release()
                          .ptr();

    m.attr("table") = qd::make_function(
        qd::function_spec(MODULE_NAME, "table", {qd::arg("table_data", py::none()), qd::varkw("kwargs")}, "",
                          TABLE_DOC),
        table_body);
    qd::show_signature(m.attr("table"),
                       "(table_data=None, *, border=False, stripe=False, columns=[], height='', width='', style='', "
                       "table_layout='auto', highlight_current_row=False, show_overflow_tooltip=False, "
                       "show_selection=False, onrowclick=None, empty_text='No Data', **kwargs)");
}
