// Show and hide batching: `show` and `hide` set a record's display and note its id in the
// calling client's batch; `batch_process` sends the batch and starts a fresh one.
#include "parlune.hpp"

namespace parlune {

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

}  // namespace parlune
