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
// `send_message`, looked up at each call. Each carries its help text.
struct TableCommands {
    py::object set_current, clear_selection, toggle_all;
};
TableCommands table_commands(const ModuleNames &names, const char *module, py::handle res);

// Sends the component's data as it stands now, in one push (the end of `updateData`, whose
// writes went to the data dictionary without a push each).
void push_data(py::handle res);

}  // namespace qd

// The option lines of help() that the table and the paginated table share (a string literal,
// joined with the modules' own at compile time).
#define QD_TABLE_OPTIONS \
    "      table_data=None     the rows (else the option `tableData`, else `data`; none: an empty table)\n" \
    "      border=False        draw the grid's lines\n" \
    "      stripe=False        shade every other row\n" \
    "      columns=[]          the columns: dicts {\"prop\": key, \"label\": ..., \"width\": ..., \"fixed\":\n" \
    "                          \"left\"/\"right\", \"sortable\": True, \"customTemplate\": template text};\n" \
    "                          [] derives them from the first row's keys\n" \
    "      height=\"\"           a fixed height (the header stays while the rows scroll)\n" \
    "      width=\"\"            the width (default: the whole container)\n" \
    "      style=\"\"            inline CSS\n" \
    "      table_layout=\"auto\" or \"fixed\"\n" \
    "      highlight_current_row=False  mark the row clicked last\n" \
    "      show_overflow_tooltip=False  cut long cells short, with the whole text on hover\n" \
    "      show_selection=False a column of checkboxes\n" \
    "      onrowclick=None     called with the event when a row is clicked; its `value` is the row\n"
