// `messagebox(title, message, msg_type, onclose)`: an alert, confirmation or prompt box opened in
// the browser by a single-file component, its answer reported under "onclose".
//
// A box is answered once: the answer marks the component's data, so sending the page again does
// not open the box again, and a second answer reaches no callback.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kModule = "quendal.qd_ui.messagebox";

constexpr const char *kMessageBoxScript = R"qd(
    <template>
    </template>
    <script>

    module.exports = {
        data() {
            return {
                title: '',
                message: '',
                type: ''
            }
        },
        mounted: function () {
            // 从后端获取选项列表
            const data = this.fetchData();
            // 已经回答过的对话框不再弹出
            if (data.answered) return;
            if (data.type == "confirm") {
                this.confirm()
            } else if (data.type == "prompt") {
                this.prompt()
            } else {
                this.alert()
            }
        },
        methods: {
            alert() {
                const data = this.fetchData();
                ElMessageBox.alert(data.message, data.title, {
                    confirmButtonText: 'OK',
                    type: 'warning'
                }).then(() => {
                    data.answered = true;
                    this.wirestage.forwardData(this, eventname="onclose", true)
                }).catch(() => {
                    // 关闭图标或 Esc 关闭时发送false值
                    data.answered = true;
                    this.wirestage.forwardData(this, eventname="onclose", false)
                });
            },
            confirm() {
                const data = this.fetchData();
                ElMessageBox.confirm(data.message, data.title, {
                    confirmButtonText: 'OK',
                    cancelButtonText: 'Cancel',
                    type: 'warning'
                }).then(() => {
                    data.answered = true;
                    this.wirestage.forwardData(this, eventname="onclose", true)
                }).catch(() => {
                    data.answered = true;
                    this.wirestage.forwardData(this, eventname="onclose", false)
                });
            },
            prompt() {
                const data = this.fetchData();
                ElMessageBox.prompt(data.message, data.title, {
                    confirmButtonText: 'OK',
                    cancelButtonText: 'Cancel',
                }).then(({ value }) => {
                    data.answered = true;
                    this.wirestage.forwardData(this, eventname="onclose", value)
                }).catch(() => {
                    // 取消时发送false值
                    data.answered = true;
                    this.wirestage.forwardData(this, eventname="onclose", false)
                })
            }
        },
    }
    </script>
    )qd";

constexpr const char *kMessageBoxDoc = R"doc(
    A message box over the page: an alert with OK, a question with OK and Cancel, or a prompt
    that asks for a text.

    Options:
      title="title"       the box's title
      message="this is a message"
      msg_type=""         "" (an alert), "confirm" or "prompt"
      onclose=None        called once when the box is answered, with the event when it takes
                          one: its `value` is True for OK, False for Cancel or closing, and the
                          text typed for a prompt's OK

    Returns the component.

    Example:
        qd.messagebox("Name", "What is your name?", "prompt",
                      onclose=lambda e: e.value and qd.message(f"Hi {e.value}"))
    )doc";

qd::ModuleNames names;  // loadvue, inspect

// myonclose(...): marks the box answered in its stored data, then hands the answer to the
// application's callback. State: {"handle", "callback"}. Its signature lists the callback's own
// positional parameters, so the dispatcher calls it exactly as it would call the callback.
py::object myonclose_body(py::handle state, py::tuple v) {
    py::tuple args = v[0];
    py::object handle = state["handle"];
    py::object data = handle.attr("data");
    if (PyDict_Check(data.ptr())) {
        if (qd::truthy(py::reinterpret_borrow<py::dict>(data).attr("get")("answered"))) return py::none();
        data["answered"] = py::bool_(true);
        handle.attr("update")();
    }
    py::object callback = state["callback"];
    if (callback.is_none()) return py::none();
    return qd::call(callback, args);
}

// The signature the dispatcher reads for the callback: its positional parameter names as
// `inspect.getfullargspec` gives them (no parameter for None, or when they cannot be read).
py::object signature_like(py::handle callback) {
    py::object inspect = names.get("inspect");
    py::list params;
    if (!callback.is_none()) {
        try {
            py::object kind = inspect.attr("Parameter").attr("POSITIONAL_OR_KEYWORD");
            py::object spec = inspect.attr("getfullargspec")(callback);
            py::object args = spec.attr("args");
            for (auto name : args) params.append(inspect.attr("Parameter")(name, kind));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_TypeError)) throw;
            params = py::list();
        }
    }
    return inspect.attr("Signature")(params);
}

// messagebox(title="title", message="this is a message", msg_type="", onclose=None)
py::object messagebox_body(py::handle, py::tuple v) {
    py::object onclose = v[3];
    py::dict data;
    data["title"] = v[0];
    data["message"] = v[1];
    data["type"] = v[2];

    py::dict state;
    state["handle"] = py::none();
    state["callback"] = onclose;
    py::object myonclose = qd::make_function(
        qd::function_spec(kModule, "myonclose", {qd::varargs("args")}, "messagebox.<locals>.myonclose"), myonclose_body,
        state);
    myonclose.attr("__signature__") = signature_like(onclose);

    py::dict handlers;
    handlers["onclose"] = myonclose;
    py::object res = names.get("loadvue")(py::arg("template") = kMessageBoxScript, py::arg("data") = data,
                                          py::arg("handlers") = handlers);
    state["handle"] = res;
    return res;
}

}  // namespace

PYBIND11_MODULE(messagebox, m) {
    names.bind(m);
    m.attr("loadvue") = qd::from_import("qd_core", "loadvue");
    m.attr("inspect") = py::module_::import("inspect");
    m.attr("messagebox") = qd::make_function(
        qd::function_spec(kModule, "messagebox",
                          {qd::arg("title", py::str("title")), qd::arg("message", py::str("this is a message")),
                           qd::arg("msg_type", py::str("")), qd::arg("onclose", py::none())},
                          "", kMessageBoxDoc),
        messagebox_body);
}
