// Page lifecycle notifications: a page was loaded, became active, or asks the session core to
// run a call. Runs the page script's `onPageLoad` / `onPageEnter` hooks.
#include <pybind11/pybind11.h>

#include <string>

#include "common/async.hpp"
#include "common/errors.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kFrontNotifyDoc = R"(处理前端通知

Args:
    session_state: 会话状态
    clientid: 客户端ID
    data: 通知数据

Returns:
    处理结果代码
)";

constexpr const char *kNotifyFrontRefreshDoc = R"(通知前端刷新页面

Args:
    pagename: 页面名称
    clientid: 客户端ID
)";

// Both hooks report their failures to the package's own error hook.
constexpr const char *kErrorsModule = "quendal.qd_modules.errors";

qd::ModuleNames names;

using qd::equals;
using qd::ordinary_exception;
using qd::truthy;

// What a hook or a page call hands back is awaited when it is a coroutine or another awaitable,
// but not when it is a worker's future: the page's answer never waits for a worker.
bool is_awaitable(py::handle value) { return qd::awaits_result(value); }

// A hook counts as defined when `dir` lists it.
bool defines(py::handle module, const char *hook) { return qd::contains(qd::builtin("dir")(module), py::str(hook)); }

// front_notify runs as a small machine: `pc` is the next step to test (load hook, enter hook,
// call, return), `wait` names what the last await was for. Both live in the frame's locals.
enum Pc { LoadHook = 9, EnterHook = 10, Call = 11, Finish = 12 };

qd::AsyncStep run_from(qd::AsyncFrame &f, py::dict locals);

qd::AsyncStep hook_done(qd::AsyncFrame &f, py::dict locals, bool load) {
    if (load) {
        names.get("qd").attr("refresh_page")(py::arg("pagename") = locals["pagename"],
                                             py::arg("session_state") = f.args[0]);
    }
    locals["code"] = 0;
    return run_from(f, locals);
}

qd::AsyncStep hook_failed(qd::AsyncFrame &f, py::dict locals, bool load, py::handle exc) {
    names.get("qd").attr("notify")(py::arg("title") = "App Error", py::arg("msg") = py::str(exc),
                                   py::arg("type") = "error");
    py::object my_error_handle = qd::from_import(kErrorsModule, "my_error_handle");
    locals["wait"] = load ? "load_error" : "enter_error";
    return qd::await_(my_error_handle(exc));
}

qd::AsyncStep run_hook(qd::AsyncFrame &f, py::dict locals, bool load) {
    py::object exc;
    try {
        py::object result = locals["module"].attr(load ? "onPageLoad" : "onPageEnter")();
        // An `async def` hook's body runs only when its coroutine is awaited.
        if (is_awaitable(result)) {
            locals["wait"] = load ? "load_hook" : "enter_hook";
            return qd::await_(result);
        }
    } catch (...) {
        exc = ordinary_exception();
    }
    if (exc) return hook_failed(f, locals, load, exc);
    return hook_done(f, locals, load);
}

qd::AsyncStep run_from(qd::AsyncFrame &f, py::dict locals) {
    py::handle data = f.args[2];
    py::str msg_key("msg");
    for (;;) {
        int pc = locals["pc"].cast<int>();
        py::object module = locals["module"];
        if (pc == LoadHook) {
            locals["pc"] = int(EnterHook);
            if (defines(module, "onPageLoad") && equals(data[msg_key], "pageLoaded")) return run_hook(f, locals, true);
        } else if (pc == EnterHook) {
            locals["pc"] = int(Call);
            if (defines(module, "onPageEnter") && equals(data[msg_key], "activate")) return run_hook(f, locals, false);
        } else if (pc == Call) {
            locals["pc"] = int(Finish);
            if (equals(data[msg_key], "call_python")) {
                py::object result = names.get("qd").attr("util").attr("event_handle")(data[py::str("options")]);
                locals["code"] = 0;
                if (is_awaitable(result)) {
                    locals["wait"] = "call";
                    return qd::await_(result);
                }
            }
        } else {
            return qd::return_(locals["code"]);
        }
    }
}

qd::AsyncStep front_notify_step(qd::AsyncFrame &f) {
    py::dict locals = f.locals();
    if (f.stage > 0) {
        std::string wait = py::str(locals["wait"]);
        if (wait == "load_hook" || wait == "enter_hook") {
            bool load = wait == "load_hook";
            if (py::object exc = f.ordinary_error()) return hook_failed(f, locals, load, exc);
            return hook_done(f, locals, load);
        }
        f.result();  // a failed error hook or call propagates
        if (wait == "load_error") return hook_done(f, locals, true);
        if (wait == "enter_error") return hook_done(f, locals, false);
        return run_from(f, locals);
    }

    py::handle clientid = f.args[1], data = f.args[2];
    py::object rt = names.get("qd");
    py::object config = rt.attr("config");
    py::str page_key("pagename"), msg_key("msg");

    py::object pagename = data[page_key];
    config.attr("cp") = truthy(pagename) ? pagename : py::str("main");
    rt.attr("set_context_var")(rt.attr("ctx_clientid"), clientid);
    rt.attr("set_context_var")(rt.attr("context_page"), pagename);

    if (!equals(data[msg_key], "pageLoaded") && !equals(data[msg_key], "activate") &&
        !equals(data[msg_key], "call_python"))
        return qd::return_(py::int_(-1));

    pagename = data[page_key];
    config.attr("cp") = "main";
    py::object registry_key = py::str("main");
    if (!equals(pagename, "main")) {
        config.attr("cp") = py::str("second_") + pagename;
        registry_key = py::str("pages.") + pagename.attr("replace")("___", ".");
    }
    locals["module"] = rt.attr("modules").attr("get")(registry_key);
    locals["pagename"] = pagename;
    locals["code"] = -1;
    locals["pc"] = int(LoadHook);
    return run_from(f, locals);
}

py::object front_notify(py::handle state, py::tuple args) { return qd::make_async(front_notify_step, state, args); }

py::object notify_front_refresh(py::handle state, py::tuple args) {
    py::handle pagename = args[0], clientid = args[1];
    py::object rt = names.get("qd");
    rt.attr("set_context_var")(rt.attr("ctx_clientid"), clientid);
    rt.attr("set_context_var")(rt.attr("context_page"), pagename);
    py::object session_state = rt.attr("get_state_copy")(clientid);
    rt.attr("get_active_components")(session_state, pagename, py::arg("clientid") = clientid);
    return py::none();
}

}  // namespace

PYBIND11_MODULE(pages, m) {
    names.bind(m);
    const std::string here = "quendal.qd_modules.pages";

    m.attr("myprint") = qd::from_import("qd_core.print", "myprint");
    m.attr("myprint")("this is module pages");
    m.attr("qd") = py::module_::import("parlune");

    qd::FunctionSpec notify =
        qd::function_spec(here, "front_notify", {qd::arg("session_state"), qd::arg("clientid"), qd::arg("data")}, "",
                          kFrontNotifyDoc, true);
    m.attr("front_notify") = qd::make_function(notify, &front_notify);

    qd::FunctionSpec refresh = qd::function_spec(
        here, "notify_front_refresh", {qd::arg("pagename"), qd::arg("clientid")}, "", kNotifyFrontRefreshDoc);
    m.attr("notify_front_refresh") = qd::make_function(refresh, &notify_front_refresh);
}
