// Handler chain: `Linkstep` attaches an ordered list of steps to one event of one component. The
// installed handler runs the handler that was there before, converts the event once, then calls
// the steps in turn (each in the call form its inputs, the previous result and its signature
// choose), refreshing the page between two steps.
//
// A step that is a coroutine function, or that returns an awaitable, is awaited before the next
// step runs; the installed handler is then an `async def`, so the event dispatcher awaits it.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/async.hpp"
#include "common/call.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/types.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kNotFoundPrefix = "[Linkstep.build] ERROR: component ";
constexpr const char *kNotFoundSuffix = " not found in cm";

qd::ModuleNames names;  // inspect, getcm, update_cm, handle_event_data: looked up at each use
std::string module_name;

using qd::builtin;
using qd::call;
using qd::call_preferred;
using qd::truthy;

bool is_awaitable(py::handle v) { return truthy(names.get("inspect").attr("isawaitable")(v)); }

bool is_coroutine_function(py::handle v) { return truthy(names.get("inspect").attr("iscoroutinefunction")(v)); }

// ---------------------------------------------------------------------------------------------
// Calling one step

py::object call_step(py::handle func, py::handle inputs, py::handle previous, py::handle step_event) {
    if (PyList_Check(inputs.ptr())) return call(func, py::tuple(py::reinterpret_borrow<py::list>(inputs)));
    if (!inputs.is_none()) return call(func, py::make_tuple(inputs));
    if (!previous.is_none()) return call_preferred(func, py::make_tuple(previous), py::tuple());
    return qd::call_with_event_or_none(func, step_event);
}

void refresh_page() {
    try {
        qd::import_module("parlune").attr("refresh")();
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_Exception)) throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Running the chain for one event
//
// The run's progress lives in a dict, so a run that meets an awaitable can be continued by an
// awaitable driver: "phase" 0 before the prior handler, 1 after it, 2 among the steps, 3 while a
// step's awaitable result is awaited; "i" is the position of the current step.

enum Phase { kStart = 0, kAfterPrior = 1, kSteps = 2, kAwaitingStep = 3 };

long phase_of(const py::dict &run) { return py::cast<long>(run["phase"]); }

void finish_step(py::handle chain, py::dict &run, py::object result) {
    run["prev"] = result;
    long i = py::cast<long>(run["i"]);
    if (i < static_cast<long>(py::len(chain.attr("queue"))) - 1) refresh_page();
    run["i"] = i + 1;
    run["phase"] = static_cast<long>(kSteps);
}

// Runs until the chain ends (null result) or something must be awaited (that awaitable).
py::object advance(py::tuple state, py::dict run) {
    py::object chain = state[0], prior = state[1], event_data = state[2];
    if (phase_of(run) == kStart) {
        run["phase"] = static_cast<long>(kAfterPrior);
        if (truthy(prior)) {
            py::object r = prior(run["event"]);
            if (is_awaitable(r)) return r;
        }
    }
    if (phase_of(run) == kAfterPrior) {
        run["step_event"] = names.get("handle_event_data")(run["event"], event_data);
        run["prev"] = py::none();
        run["i"] = 0L;
        run["phase"] = static_cast<long>(kSteps);
    }
    for (;;) {
        py::object queue = chain.attr("queue");
        long i = py::cast<long>(run["i"]);
        if (i >= static_cast<long>(py::len(queue))) return py::object();
        py::object step = queue[py::int_(i)];
        py::object func = step["func"], inputs = step["inputs"];
        py::object outputs = step["outputs"];  // kept with the step, never used
        py::object result = call_step(func, inputs, run["prev"], run["step_event"]);
        if (is_awaitable(result)) {
            run["phase"] = static_cast<long>(kAwaitingStep);
            return result;
        }
        finish_step(chain, run, result);
    }
}

qd::AsyncStep continue_run(qd::AsyncFrame &f) {
    py::tuple state = py::reinterpret_borrow<py::tuple>(f.state);
    py::dict run = f.args[0];
    if (f.stage == 0) {
        py::object pending = f.args[1];
        if (!pending.is_none()) return qd::await_(pending);
    } else {
        py::object value = f.result();
        if (phase_of(run) == kAwaitingStep) finish_step(state[0], run, value);
    }
    py::object next = advance(state, run);
    if (next) return qd::await_(next);
    return qd::return_(py::none());
}

py::dict new_run(py::handle event) {
    py::dict run;
    run["phase"] = static_cast<long>(kStart);
    run["event"] = event;
    return run;
}

// The synchronous handler. Should a step hand back an awaitable all the same (a plain function
// returning a coroutine), the rest of the run is returned as an awaitable instead of dropping it.
py::object handle_event_sync(py::handle state, py::tuple a) {
    py::dict run = new_run(a[0]);
    py::object pending = advance(py::reinterpret_borrow<py::tuple>(state), run);
    if (!pending) return py::none();
    return qd::make_async(continue_run, state, py::make_tuple(run, pending));
}

py::object handle_event_async(py::handle state, py::tuple a) {
    return qd::make_async(continue_run, state, py::make_tuple(new_run(a[0]), py::none()));
}

py::object make_handler(py::tuple state, bool is_async) {
    qd::FunctionSpec spec = qd::function_spec(module_name, "handle_event", {qd::arg("event")},
                                              "Linkstep.build.<locals>.handle_event", nullptr, is_async);
    return qd::make_function(spec, is_async ? handle_event_async : handle_event_sync, state);
}

bool needs_async(py::handle prior, py::handle queue) {
    if (truthy(prior) && is_coroutine_function(prior)) return true;
    for (auto step : queue) {
        PyObject *func = PyObject_GetItem(step.ptr(), py::str("func").ptr());
        if (!func) {
            PyErr_Clear();  // a malformed step fails when it is reached
            continue;
        }
        bool coro = is_coroutine_function(py::reinterpret_steal<py::object>(func));
        if (coro) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Linkstep

py::object ls_init(py::handle, py::tuple a) {
    py::object self = a[0];
    self.attr("component") = a[1];
    self.attr("event_type") = a[2];
    self.attr("event_data") = a[3];
    self.attr("queue") = py::list();
    self.attr("_cm") = names.get("getcm")();
    return py::none();
}

py::object ls_build(py::handle, py::tuple a) {
    py::object self = a[0];
    py::object event_data = self.attr("event_data");
    py::object component = self.attr("component");
    py::object manager = names.get("getcm")();
    py::object record = manager.attr("components").attr("get")(component.attr("id"));
    if (record.is_none()) {
        builtin("print")(py::str(kNotFoundPrefix) + py::str(component.attr("id")) + py::str(kNotFoundSuffix));
        return component;
    }
    py::object event_type = self.attr("event_type");
    py::object handlers = record["handlers"];
    py::object prior = py::none();
    if (truthy(handlers) && handlers.contains(event_type)) prior = handlers[event_type];

    py::tuple state = py::make_tuple(self, prior, event_data);
    py::object handler = make_handler(state, needs_async(prior, self.attr("queue")));
    if (py::object(record["handlers"]).is_none()) record["handlers"] = py::dict();
    py::object installed_in = record["handlers"];
    installed_in[event_type] = handler;
    // What `then` needs to turn this handler into a coroutine function later.
    self.attr("_installed") = py::make_tuple(handler, state);
    names.get("update_cm")(component.attr("id"));
    return component;
}

// A coroutine-function step joining a chain whose installed handler is synchronous: the record
// gets the handler's `async def` twin (same prior handler, same event data), so the dispatcher
// awaits the chain. Nothing else is rebuilt.
void make_installed_async(py::handle self) {
    PyObject *raw = PyObject_GetAttrString(self.ptr(), "_installed");
    if (!raw) {
        PyErr_Clear();
        return;
    }
    py::object installed = py::reinterpret_steal<py::object>(raw);
    if (!PyTuple_Check(installed.ptr()) || py::len(installed) != 2) return;
    py::object handler = installed[py::int_(0)];
    if (is_coroutine_function(handler)) return;
    py::tuple state = installed[py::int_(1)];
    py::object twin = make_handler(state, true);
    self.attr("_installed") = py::make_tuple(twin, state);

    py::object manager = names.get("getcm")();
    py::object record = manager.attr("components").attr("get")(py::object(self.attr("component")).attr("id"));
    if (record.is_none() || !PyMapping_Check(record.ptr())) return;
    py::object handlers = record.attr("get")("handlers");
    if (handlers.is_none() || !PyMapping_Check(handlers.ptr())) return;
    py::object event_type = self.attr("event_type");
    if (handlers.contains(event_type) && py::object(handlers[event_type]).is(handler)) handlers[event_type] = twin;
}

py::object ls_then(py::handle, py::tuple a) {
    py::object self = a[0], func = a[1];
    py::tuple args = a[2];
    py::dict kwargs = a[3];
    py::object inputs = py::none();
    if (kwargs.contains("inputs"))
        inputs = kwargs["inputs"];
    else if (py::len(args) > 0)
        inputs = args[0];
    py::object outputs = kwargs.contains("outputs") ? py::object(kwargs["outputs"]) : py::object(py::none());

    py::dict step;
    step["func"] = func;
    step["inputs"] = inputs;
    step["outputs"] = outputs;
    py::object queue = self.attr("queue");
    queue.attr("append")(step);
    if (py::len(queue) == 1) {
        self.attr("build")();
    } else if (is_coroutine_function(func)) {
        make_installed_async(self);
    }
    return self;
}

constexpr const char *kClassDoc = R"(
    A chain of handlers on one event of one component: the steps run one after
    another, each called as it declares (with the event, the previous step's
    result, or nothing), and the page is refreshed between two steps.

    Linkstep(component, event_type="click", event_data=None): `component` is the
    component object, `event_type` its handler key, `event_data` extra data merged
    into the event. The form components' click() and change() methods make one.

    Returns the chain; add steps with then(), which attaches it at the first step.

    Example:
        Linkstep(button).then(load_rows).then(show_rows)
    )";

constexpr const char *kThenDoc = R"(
        Queues one step and returns the chain, so calls can be chained.

        Options:
          func=None    the step's callable
          inputs       (keyword, or the first further argument) what the step reads
          outputs      (keyword) what the step writes
        Other arguments are ignored. The first step attaches the chain (build()).

        Example:
            chain.then(fetch).then(render, outputs=table)
        )";

constexpr const char *kBuildDoc = R"(
        Installs the chained handler on the component's record, keeping the handler
        registered before it as the first thing to run. Returns the component.

        Example:
            chain = Linkstep(button); chain.queue.append(step); chain.build()
        )";

}  // namespace

PYBIND11_MODULE(linkstep, m) {
    names.bind(m);
    module_name = py::str(m.attr("__name__"));
    std::string package = module_name.substr(0, module_name.rfind('.') + 1);
    m.attr("inspect") = py::module_::import("inspect");
    m.attr("update_cm") = qd::from_import((package + "main").c_str(), "update_cm");
    m.attr("getcm") = qd::from_import((package + "main").c_str(), "getcm");
    m.attr("handle_event_data") = qd::from_import((package + "utils").c_str(), "handle_event_data");

    py::object cls = qd::make_class("Linkstep", py::tuple(), py::dict(), module_name.c_str(), "Linkstep");
    using qd::arg;
    auto method = [&](const char *name, std::vector<qd::Param> params, qd::Body body, const char *doc = nullptr) {
        cls.attr(name) =
            qd::make_function(qd::method_spec(module_name, "Linkstep", name, std::move(params), doc), body);
    };
    cls.attr("__doc__") = kClassDoc;
    method("__init__", {arg("component"), arg("event_type", py::str("click")), arg("event_data", py::none())}, ls_init);
    method("then", {arg("func", py::none()), qd::varargs("args"), qd::varkw("kwargs")}, ls_then, kThenDoc);
    method("build", {}, ls_build, kBuildDoc);
    m.attr("Linkstep") = cls;
}
