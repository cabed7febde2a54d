// Commands to the browser: scripts, notifications, debug output and system calls, and the
// runtime's print.
#include "parlune.hpp"

namespace parlune {

// Builds one payload dict per call and passes it with a command name to send_message, which is
// looked up in the module namespace at call time; runtime_print alone goes to myprint on the
// server instead. The functions keep no state between calls and return None, so a caller learns
// nothing of what the browser did. A failure while a payload is built or handed over leaves as a
// Python exception.
py::object script_command(py::object jscode) {
    py::dict payload;
    payload["jscode"] = jscode;
    G("send_message")("experimental_js", payload);
    return py::none();
}

py::object runtime_print(py::args args, py::kwargs kwargs) {
    py::dict keywords;
    keywords["color"] = "green";
    keywords["force_verbose"] = true;
    // The caller's keywords land on top of the defaults, so color="red" replaces "green", and
    // others, such as sep, go on to myprint.
    for (auto item : kwargs) keywords[item.first] = item.second;
    PyObject *r = PyObject_Call(G("myprint").ptr(), args.ptr(), keywords.ptr());
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
    return py::none();
}

py::object notify(py::object title, py::object msg, py::object type, py::object duration, py::object position,
                  py::object dangerously) {
    py::dict payload;
    payload["title"] = title;
    payload["msg"] = msg;
    payload["type"] = type;
    payload["duration"] = duration;
    payload["position"] = position;
    payload["dangerouslyUseHTMLString"] = dangerously;
    G("send_message")("notify", payload);
    return py::none();
}

py::object debug(py::args, py::kwargs kwargs) {
    if (kwargs.size()) {
        py::object first = py::list(kwargs.attr("keys")())[0];
        PyErr_Format(PyExc_TypeError, "debug() got an unexpected keyword argument '%U'", first.ptr());
        throw py::error_already_set();
    }
    py::object pools = G("cm_pools");
    // Only this client's own manager: the other clients' ids never leave the server.
    py::object cid = current_clientid();
    py::dict own;
    // An id without a manager leaves the dict empty, while cm_pools_len still counts every client.
    if (qd::contains(pools, cid)) own[cid] = pools[cid];
    py::dict payload;
    payload["cm_pools"] = own;
    payload["cm_pools_len"] = py::len(pools);
    payload["cm comp"] = getcm().attr("components");
    payload["cm com_len"] = py::len(getcm().attr("components"));
    payload["cm"] = G("cm").attr("components");
    payload["cm len"] = py::len(G("cm").attr("components"));
    payload["clientid"] = G("session").attr("getclientid")();
    G("send_message")("debug", payload);
    return py::none();
}

py::object system_api(py::object command, py::kwargs kwargs) {
    py::dict payload;
    for (auto item : kwargs) payload[item.first] = item.second;
    // Written after the keywords, so an option called apiname cannot replace the command.
    payload["apiname"] = command;
    G("send_message")("system_api", payload);
    return py::none();
}

}  // namespace parlune
