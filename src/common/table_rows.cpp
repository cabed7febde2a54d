#include "common/table_rows.hpp"

#include "common/values.hpp"

namespace qd {

py::object frame_records(py::handle frame) { return frame.attr("reset_index")().attr("to_dict")("records"); }

py::list derive_columns(py::handle row) {
    py::object keys = row.attr("keys")();
    py::list columns;
    for (py::handle key : keys) {
        // A frame built from an array has integer column labels: the label is their text.
        py::object text = PyUnicode_Check(key.ptr()) ? py::reinterpret_borrow<py::object>(key) : py::str(key);
        py::dict column;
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
    for (const char *unit : {"%", "px", "em", "rem"})
        if (contains(width, py::str(unit))) return true;
    return false;
}

// The width as it goes after "width: ".
py::str width_text(py::handle width) {
    if (has_unit(width)) return py::reinterpret_borrow<py::str>(width);
    bool number = !PyBool_Check(width.ptr()) && (PyLong_Check(width.ptr()) || PyFloat_Check(width.ptr()));
    bool digits = PyUnicode_Check(width.ptr()) && truthy(width.attr("isdigit")());
    py::str text = py::str(width);
    if (number || digits) return py::str(text + py::str("px"));
    return text;
}

}  // namespace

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

}  // namespace qd
