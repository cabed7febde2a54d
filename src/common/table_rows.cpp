/*
 * Turns data frames into row records and column descriptions, settles a table's width style and
 * creates the Python functions that command a table in the browser. table_commands packs the
 * component and the module's namespace into one state tuple shared by its three functions. Calling
 * one runs its body, which passes a fixed script to send_eval_js to go out as a "call_method"
 * message.
 */
#include "common/table_rows.hpp"

#include "common/form.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace qd {

// reset_index turns the index into ordinary columns first, since to_dict("records") would leave it
// out of the row dicts.
py::object frame_records(py::handle frame) { return frame.attr("reset_index")().attr("to_dict")("records"); }

py::list derive_columns(py::handle row) {
    py::object keys = row.attr("keys")();
    py::list columns;
    for (py::handle key : keys) {
        // A frame built from an array has integer column labels: the label is their text.
        py::object text = PyUnicode_Check(key.ptr()) ? py::reinterpret_borrow<py::object>(key) : py::str(key);
        py::dict column;
        // The key stays as it is, so that it still matches the row's own key, and only the label
        // is changed: "unit_price" is shown as "Unit_price", "userID" as "Userid", and the integer
        // 0 as "0".
        column["prop"] = key;
        column["label"] = text.attr("capitalize")();
        column["sortable"] = py::bool_(false);
        columns.append(column);
    }
    return columns;
}

namespace {

bool has_unit(py::handle width) {
    if (!PyUnicode_Check(width.ptr())) return false;
    // The unit may stand anywhere in the text, so "calc(100% - 20px)" counts as having one.
    for (const char *unit : {"%", "px", "em", "rem"})
        if (contains(width, py::str(unit))) return true;
    return false;
}

// The width as it goes after "width: ": a number (not a bool) or an all-digit string gets "px".
py::str width_text(py::handle width) {
    // Booleans are caught here because Python's bool is a kind of int and would otherwise reach
    // the number rule.
    if (has_unit(width) || PyBool_Check(width.ptr())) return py::str(width);
    return py::str(form::width_rule(width, form::kNumbers | form::kDigitText));
}

// The script reads `rowIndex`, the key under which set_current_body sends its argument; rename
// both together.
constexpr const char *SET_CURRENT_JS = "inner_refs.myTableRef.setCurrentRow(inner_refs.myTableRef.data[rowIndex]);";
constexpr const char *CLEAR_SELECTION_JS = "inner_refs.myTableRef.clearSelection();";
constexpr const char *TOGGLE_ALL_JS = "inner_refs.myTableRef.toggleAllSelection();";

// state: (res, the module's namespace)
void send_eval_js(py::handle state, py::dict args, const char *script) {
    py::tuple st = py::reinterpret_borrow<py::tuple>(state);
    // Looked up in the namespace at each call, so a `send_message` replaced later takes effect. A
    // missing one raises the NameError that Python code would give.
    PyObject *sender = PyDict_GetItemString(st[1].ptr(), "send_message");
    if (!sender) {
        PyErr_SetString(PyExc_NameError, "name 'send_message' is not defined");
        throw py::error_already_set();
    }
    py::dict payload;
    payload["cid"] = st[0].attr("id");
    payload["method"] = "eval_js";
    payload["args"] = args;
    payload["script"] = script;
    // Takes a reference of its own, so the function outlives the call even if the namespace drops
    // it meanwhile.
    py::reinterpret_borrow<py::object>(sender)("call_method", payload);
}

py::object set_current_body(py::handle state, py::tuple a) {
    py::dict args;
    args["rowIndex"] = a[0];
    send_eval_js(state, args, SET_CURRENT_JS);
    return py::none();
}

py::object clear_selection_body(py::handle state, py::tuple) {
    send_eval_js(state, py::dict(), CLEAR_SELECTION_JS);
    return py::none();
}

py::object toggle_all_body(py::handle state, py::tuple) {
    send_eval_js(state, py::dict(), TOGGLE_ALL_JS);
    return py::none();
}

}  // namespace

// A width already in the style wins. Otherwise "color: red" with 300 gives "color: red; width:
// 300px", and no style with "50%" gives "width: 50%". Without a width the style is returned
// unchanged, or "width: 100%" when that is empty too.
py::object width_style(py::object style, py::handle width) {
    if (truthy(width)) {
        if (truthy(style)) {
            if (contains(style, py::str("width"))) return style;
            return style + py::str("; width: ") + width_text(width);
        }
        return py::str("width: ") + width_text(width);
    }
    if (!truthy(style)) return py::str("width: 100%");
    return style;
}

TableCommands table_commands(const ModuleNames &names, const char *module, py::handle res) {
    // Each function's closure holds this tuple, so `res` stays alive as long as any of the three
    // commands does.
    py::tuple state = py::make_tuple(res, names.dict());
    auto spec = [&](const char *name, std::vector<Param> params) {
        return function_spec(module, name, std::move(params), std::string("table.<locals>.") + name);
    };
    TableCommands commands{make_function(spec("setCurrent", {arg("rowIndex")}), set_current_body, state),
                           make_function(spec("clearSelection", {}), clear_selection_body, state),
                           make_function(spec("toggleAllSelection", {}), toggle_all_body, state)};
    commands.set_current.attr("__doc__") = "Marks the row at `rowIndex` (0 is the first) as the current row.";
    commands.clear_selection.attr("__doc__") = "Unticks every row's checkbox (with show_selection=True).";
    commands.toggle_all.attr("__doc__") = "Ticks every row's checkbox, or unticks them all when all are ticked.";
    return commands;
}

// The hooks run in this order, and an exception from the first keeps the second from running.
void push_data(py::handle res) {
    res.attr("_on_data_changed")();
    res.attr("_check_data_update")();
}

}  // namespace qd
