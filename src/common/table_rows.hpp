// What the two table modules share: frames to row records, columns derived from a row, the
// width rule of the table's inline style, the commands sent to the browser's table and the push
// that ends `updateData`.
#pragma once

#include <pybind11/pybind11.h>

#include "common/late.hpp"

namespace qd {

namespace py = pybind11;

// frame.reset_index().to_dict("records"): one dict per row, the index first under its own name
// (or "index").
py::object frame_records(py::handle frame);

// One descriptor {"prop": key, "label": str(key).capitalize(), "sortable": False} per key of
// `row`, in the row's key order. A row without `keys` raises the interpreter's AttributeError.
py::list derive_columns(py::handle row);

// The table's inline style from the `style` option and the width. A width that is a string with
// a unit ("%", "px", "em", "rem") is used as it is; a number or an all-digit string gets "px";
// any other text ("auto", "calc(...)") is used as it is. A style that already mentions a width
// wins; no width and no style give "width: 100%".
py::object width_style(py::object style, py::handle width);

// setCurrent(rowIndex), clearSelection() and toggleAllSelection() of the component object `res`
// (qualified names "table.<locals>.<name>" of `module`). Each sends one "call_method" with
// {"cid": res.id, "method": "eval_js", "args": ..., "script": ...} through the module's
// `send_message`, looked up at each call.
struct TableCommands {
    py::object set_current, clear_selection, toggle_all;
};
TableCommands table_commands(const ModuleNames &names, const char *module, py::handle res);

// Sends the component's data as it stands now, in one push (the end of `updateData`, whose
// writes went to the data dictionary without a push each).
void push_data(py::handle res);

}  // namespace qd
