// Worker threads and decorators: `thread` runs a function on the loop's executor for the calling
// client, `execute_func_with_error_handling` is the job on the worker thread; `mywrapper2` adds
// the context's keyword arguments to a call.
#include "parlune.hpp"

namespace parlune {

// ---------------------------------------------------------------------------------------------
// Worker jobs

// The job of one `thread` call, on a worker thread. The client id set by the start hook is put
// back when the job ends, so that a later job on the same pool thread acts for no stale client.
py::object execute_func_with_error_handling(py::object func, py::object args, py::object kwargs, py::object client_id,
                                            py::object task_id, py::object loop, py::object default_start,
                                            py::object default_end) {
    py::object var = G("ctx_clientid");
    py::object previous = G("get_context_var")(var);
    auto end = [&]() {
        try {
            default_end();
        } catch (...) {
            G("set_context_var")(var, previous);
            throw;
        }
        G("set_context_var")(var, previous);
    };
    py::object result = py::none();
    try {
        try {
            default_start(client_id, task_id, loop);
            result = call_unpacked(func, args, kwargs);
            // A coroutine function's body runs to its end here, on this thread's own loop.
            if (qd::truthy(inspect_module().attr("iscoroutine")(result))) result = G("asyncio").attr("run")(result);
        } catch (...) {
            py::object exc = qd::ordinary_exception();
            py::str message = text_of(exc);
            log(add(py::str(THREAD_FAILED), message));
            traceback_module().attr("print_exception")(py::type::handle_of(exc), exc, exc.attr("__traceback__"));
            G("notify")("title"_a = "App Error", "msg"_a = message, "type"_a = "error");
            result = py::none();
        }
    } catch (...) {
        end();
        throw;
    }
    end();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Decorators

py::object my_error_handle(py::object e) { return py::none(); }

py::object mywrapper2_body(py::handle func, py::tuple values) {
    py::tuple args = values[0];
    py::dict kwargs = values[1];
    py::object all_kwargs = G("context_kwargs").attr("get")();
    all_kwargs.attr("update")(kwargs);
    return call_unpacked(func, args, all_kwargs);
}

py::object mywrapper2(py::object func) {
    py::object wrapper =
        qd::make_function(qd::function_spec(MODULE_NAME, "wrapper", {qd::varargs("args"), qd::varkw("kwargs")},
                                            "mywrapper2.<locals>.wrapper"),
                          mywrapper2_body, func);
    return G("wraps")(func)(wrapper);
}

// ---------------------------------------------------------------------------------------------
// Worker threads

py::object default_start_body(py::handle, py::tuple v) {
    G("set_context_var")(G("ctx_clientid"), v[0]);
    return py::none();
}

py::object default_end_body(py::handle, py::tuple) {
    G("refresh_page")();
    return py::none();
}

py::object run_job(py::args job) {
    PyObject *r = PyObject_Call(G("execute_func_with_error_handling").ptr(), job.ptr(), nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// state: (func, default_start, default_end)
py::object thread_wrapper_body(py::handle state, py::tuple v) {
    py::object func = state[py::int_(0)];
    py::object client_id = current_clientid();
    py::object asyncio = G("asyncio");
    py::object loop = asyncio.attr("get_running_loop")();
    py::object task = asyncio.attr("current_task")();
    py::object task_id = object_id(task);
    static PyObject *runner = py::cpp_function(&run_job).release().ptr();
    py::object job = py::module_::import("functools")
                         .attr("partial")(py::handle(runner), func, v[0], v[1], client_id, task_id, loop,
                                          state[py::int_(1)], state[py::int_(2)]);
    return loop.attr("run_in_executor")(py::none(), job);
}

py::object thread(py::object func) {
    py::object start = qd::make_function(
        qd::function_spec(
            MODULE_NAME, "default_start",
            {qd::arg("client_id", py::int_(0)), qd::arg("task_id", py::int_(0)), qd::arg("loop", py::none())},
            "thread.<locals>.default_start"),
        default_start_body);
    py::object end = qd::make_function(qd::function_spec(MODULE_NAME, "default_end", {}, "thread.<locals>.default_end"),
                                       default_end_body);
    py::object wrapper =
        qd::make_function(qd::function_spec(MODULE_NAME, "wrapper", {qd::varargs("args"), qd::varkw("kwargs")},
                                            "thread.<locals>.wrapper"),
                          thread_wrapper_body, py::make_tuple(func, start, end));
    wrapper = G("wraps")(func)(wrapper);
    py::setattr(wrapper, "__signature__", inspect_module().attr("signature")(func));
    return wrapper;
}

}  // namespace parlune
