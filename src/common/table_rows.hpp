// What the two table modules share: frames to row records, columns derived from a row, and the
// width rule of the table's inline style.
#pragma once

#include <pybind11/pybind11.h>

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

}  // namespace qd
