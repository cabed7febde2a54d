// Component event dispatcher: a browser event addressed to a component reaches the handler the
// component registered under the event's handler key, called by its parameter count.
#include <pybind11/pybind11.h>

#include <utility>

#include "common/async.hpp"
#include "common/call.hpp"
#include "common/errors.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kHandleDoc = R"(处理组件事件

Args:
    session_state: 会话状态
    target_id: 目标组件ID
    type: 事件类型
    value: 事件值
    front_data: 前端数据
    binary_data: 二进制数据
)";
constexpr const char *kMediaDoc = "处理媒体文件请求";
constexpr const char *kMedia2Doc = "处理媒体文件请求（ASGI风格）";

constexpr const char *kReportHead = "An error occurred in event handler: ";

// What the module imported is read from its namespace at every call, so that rebinding
// `relaydesk.qd` or `relaydesk.inspect` takes effect.
qd::ModuleNames names;

using qd::builtin;
using qd::contains;
using qd::equals;
using qd::truthy;

// The failure report: a line on stdout, the traceback on stderr, one notification.
void report_failure(py::handle exc) {
    py::str text = py::str(exc);
    builtin("print")(py::str("\n\n") + py::str(kReportHead) + text + py::str("\n\n"));

    // print_exc reads the exception being handled; make it this one while it runs.
    PyObject *previous = PyErr_GetHandledException();
    PyErr_SetHandledException(exc.ptr());
    try {
        names.get("traceback").attr(QD_K("print_exc"))();
    } catch (...) {
        PyErr_SetHandledException(previous);
        Py_XDECREF(previous);
        throw;
    }
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);

    names.get("qd").attr(QD_K("notify"))(py::arg("title") = "App Error", py::arg("msg") = text, py::arg("type") = "error");
}

// The event a one-parameter handler receives: value, front-end data merged with the
// component's declared event data, and the binary payload as a stream.
py::object make_event(py::handle record, py::handle value, py::handle front_data, py::handle binary_data) {
    py::object event = names.get("qd").attr(QD_K("Event"))();
    event.attr(QD_K("value")) = value;
    event.attr(QD_K("data")) = front_data;
    bool has_bytes = truthy(binary_data);
    py::object bytes_io = names.get("BytesIO");
    event.attr(QD_K("bytes_io")) = has_bytes ? bytes_io(binary_data) : bytes_io();
    event.attr(QD_K("bytes_len")) = has_bytes ? py::int_(py::len(binary_data)) : py::int_(0);

    py::object content = record[QD_K("content")];
    if (!contains(content, QD_K("options"))) return event;
    py::object options = content[QD_K("options")];
    if (!contains(options, QD_K("eventData"))) return event;
    py::object event_data = options[QD_K("eventData")];
    if (event_data.is_none()) return event;

    py::object data = event.attr(QD_K("data"));
    if (PyDict_Check(data.ptr()) && PyDict_Check(event_data.ptr())) {
        py::dict merged;
        if (PyDict_Update(merged.ptr(), data.ptr()) < 0) throw py::error_already_set();
        if (PyDict_Update(merged.ptr(), event_data.ptr()) < 0) throw py::error_already_set();
        event.attr(QD_K("data")) = merged;
    } else {
        py::dict wrapped;
        wrapped[QD_K("frontend_data")] = data;
        wrapped[QD_K("component_data")] = event_data;
        event.attr(QD_K("data")) = wrapped;
    }
    return event;
}

// How a handler is called: its positional parameter count and whether it is a coroutine
// function. Read once per handler object and kept while the handler lives (`_call_forms`, a
// weak-key dict); a handler that cannot be a weak key is read at every call.
std::pair<Py_ssize_t, bool> call_form(py::handle handler) {
    py::object forms = names.get("_call_forms");
    py::object known;
    bool cacheable = true;
    // What the weak-key dict's get does (its dict, keyed by weak references that compare by
    // their object), without a call into its Python code at every event.
    PyObject *ref = PyWeakref_NewRef(handler.ptr(), nullptr);
    if (!ref) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();  // a handler that cannot be a weak key
        cacheable = false;
    } else {
        py::object key = py::reinterpret_steal<py::object>(ref);
        py::object data = forms.attr(QD_K("data"));
        PyObject *v = PyDict_GetItemWithError(data.ptr(), key.ptr());
        if (!v && PyErr_Occurred()) throw py::error_already_set();
        if (v) known = py::reinterpret_borrow<py::object>(v);
    }
    if (known && !known.is_none()) {
        py::tuple form = known;
        return {py::cast<Py_ssize_t>(form[0]), truthy(form[1])};
    }
    py::object inspect = names.get("inspect");
    // a bound method's `self` is not counted: `obj.on_click(event)` gets the event
    Py_ssize_t count = qd::parameters_to_pass(handler, inspect);
    bool is_coroutine = truthy(inspect.attr(QD_K("iscoroutinefunction"))(handler));
    if (cacheable) {
        try {
            forms[handler] = py::make_tuple(count, is_coroutine);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_TypeError)) throw;
        }
    }
    return {count, is_coroutine};
}

// Looks the handler up and calls it; returns what must still be awaited, or None.
py::object call_handler(py::handle record, py::handle handlers, py::tuple args) {
    py::handle session_state = args[0], target_id = args[1], type = args[2], value = args[3];
    py::handle front_data = args[4], binary_data = args[5];

    py::object handler = handlers[type];
    if (handler.is_none()) return py::none();
    session_state[QD_K("cid")] = target_id;

    auto [count, is_coroutine] = call_form(handler);
    py::object event = count == 1 ? make_event(record, value, front_data, binary_data) : py::object();
    // What the handler sends while it runs goes out as it returns, in this call, rather than
    // through one more turn of the sender task.
    py::object rt = names.get("qd");
    rt.attr(QD_K("_hold_sends"))();
    py::object result;
    try {
        if (count == 0) {
            result = handler();
        } else if (count == 1) {
            result = handler(event);
        } else {
            result = handler(session_state, value);
        }
    } catch (...) {
        try {
            rt.attr(QD_K("_release_sends"))();  // what it sent before it failed still goes
        } catch (py::error_already_set &) {
        }
        throw;
    }
    rt.attr(QD_K("_release_sends"))();
    // A handler that hands back an awaitable (an async callback behind a plain wrapper, a
    // partial of a coroutine function) is awaited too, or its body would never run; a worker's
    // future is not (the tab's next frame would wait for the worker).
    if (is_coroutine) return result;
    if (result.is_none()) return py::none();  // what most handlers return: nothing to await
    if (qd::awaits_result(result)) return result;
    return py::none();
}

qd::AsyncStep handle_step(qd::AsyncFrame &f) {
    if (f.stage > 0) {
        if (py::object exc = f.ordinary_error()) report_failure(exc);
        return qd::return_(py::none());
    }

    py::handle session_state = f.args[0], target_id = f.args[1], type = f.args[2];
    py::object rt = names.get("qd");
    // One look-up in the client's dict of records; listing them all costs a click as much
    // as the page has records.
    py::object record = names.get("component_of")(session_state, target_id);
    if (record.is_none()) return qd::return_(py::none());
    py::object handlers = record[QD_K("handlers")];
    if (!truthy(handlers)) return qd::return_(py::none());

    py::object page = record[QD_K("page")];
    if (!equals(page, "second_system_custom_footer") && !equals(page, "second_system_custom_header")) {
        rt.attr(QD_K("set_context_var"))(rt.attr(QD_K("context_page")), page);
        rt.attr(QD_K("config")).attr(QD_K("cp")) = page;
    }
    if (!contains(handlers, type)) return qd::return_(py::none());

    // An event that reports a finished upload straight to an app's callback carries the
    // server's own record of it instead of the browser's copy, or calls nothing.
    py::tuple args = f.args;
    py::tuple checked = names.get("dispatched_value")(record, type, args[3]);
    if (!truthy(checked[0])) return qd::return_(py::none());
    if (!checked[1].is(args[3])) {
        py::list changed(args);
        changed[3] = checked[1];
        args = py::tuple(changed);
    }

    // A handler's failure of the `Exception` family is reported; cancellation and interrupts
    // propagate. The report's traceback is read from the exception instance.
    py::object exc;
    try {
        py::object pending = call_handler(record, handlers, args);
        if (pending.is_none()) return qd::return_(py::none());
        return qd::await_(pending);
    } catch (...) {
        exc = qd::ordinary_exception();
    }
    report_failure(exc);
    return qd::return_(py::none());
}

py::object handle_component_event(py::handle state, py::tuple args) { return qd::make_async(handle_step, state, args); }

qd::AsyncStep nothing_step(qd::AsyncFrame &) { return qd::return_(py::none()); }

py::object media_handler(py::handle state, py::tuple args) { return qd::make_async(nothing_step); }

}  // namespace

PYBIND11_MODULE(relaydesk, m) {
    names.bind(m);
    const std::string here = "quendal.qd_modules.relaydesk";

    m.attr(QD_K("myprint")) = qd::from_import("qd_core.print", "myprint");
    m.attr(QD_K("myprint"))("this is module handlers");
    m.attr(QD_K("inspect")) = py::module_::import("inspect");
    m.attr(QD_K("BytesIO")) = qd::from_import("io", "BytesIO");
    m.attr(QD_K("traceback")) = py::module_::import("traceback");
    m.attr(QD_K("qd")) = py::module_::import("parlune");
    m.attr(QD_K("component_of")) = qd::from_import("qd_core.main", "component_of");
    m.attr(QD_K("dispatched_value")) = qd::from_import("qd_core.utils", "dispatched_value");
    m.attr(QD_K("_call_forms")) = py::module_::import("weakref").attr(QD_K("WeakKeyDictionary"))();

    qd::FunctionSpec handle = qd::function_spec(here, "handle_component_event",
                                                {qd::arg("session_state"), qd::arg("target_id"), qd::arg("type"),
                                                 qd::arg("value"), qd::arg("front_data"), qd::arg("binary_data")},
                                                "", kHandleDoc, true);
    m.attr(QD_K("handle_component_event")) = qd::make_function(handle, &handle_component_event);

    qd::FunctionSpec media = qd::function_spec(here, "media_handler", {qd::arg("request")}, "", kMediaDoc, true);
    m.attr(QD_K("media_handler")) = qd::make_function(media, &media_handler);

    qd::FunctionSpec media2 = qd::function_spec(
        here, "media_handler2", {qd::arg("scope"), qd::arg("receive"), qd::arg("send"), qd::varkw("kwargs")}, "",
        kMedia2Doc, true);
    m.attr(QD_K("media_handler2")) = qd::make_function(media2, &media_handler);
}
