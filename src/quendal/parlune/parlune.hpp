// What the files of the parlune module share: the module namespace and its small helpers, the
// fixed texts, the channel's pieces that cross files, and every function the module body binds.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/common.hpp"

namespace parlune {

namespace py = pybind11;
using namespace pybind11::literals;

// -- fixed texts (module.cpp)
extern const char *const NO_SOCKET;
extern const char *const NO_SOCKET_BINARY;
// A prefix: the outbox code appends the error's text to it before logging a failed send.
extern const char *const SEND_FAILED;
extern const char *const THREAD_FAILED;
extern const char *const PLUGIN_PATH;
extern const char *const LS_SYNCED;
extern const char *const LS_SET;
extern const char *const LS_CLEARED;
extern const char *const GROUP_TEMPLATE;
extern const char *const SELECTOR_PATTERN;
extern const char *const NON_ALNUM_PATTERN;
extern const char *const MODULE_NAME;
extern const char *const DOC_ENTER;
extern const char *const DOC_EXIT;

// -- module namespace and small helpers (helpers.cpp)
extern qd::ModuleNames names;
// Shared state such as "outboxes" and functions such as "openpage" and "_outbox_writer" are
// reached by name through this, not as C++ symbols.
py::object G(const char *name);
void set_global(const char *name, py::handle value);
py::object getcm();
py::object current_clientid();
void log(py::handle text);
py::str text_of(py::handle value);
py::object add(py::handle a, py::handle b);
// The key of both "outboxes" and "closed_sockets". A matching key alone does not prove identity,
// so is_dead also compares the weak reference's target with the socket.
py::object object_id(py::handle obj);
py::object call_unpacked(py::handle func, py::handle args, py::handle kwargs);
py::object traceback_module();
py::object inspect_module();

// -- channel (channel.cpp)
extern PyObject *g_default_hook;
extern PyMethodDef json_default_def;
py::object dumps(py::handle frame);
py::object get_true_clientid();
py::object get_socket();
py::object send_message(py::object func, py::object data);
py::object send_binary_message(py::object data);
py::object background_send_task_body(py::handle, py::tuple);
py::object hold_sends();
py::object release_sends();

// -- outboxes (outbox.cpp)
bool is_dead(py::handle socket);
// The caller must pass each outbox added to `starting` to start_writer. Until then its "task" is
// false, which keeps further frames from adding it twice. Nothing is queued when send_now takes
// the frame, and a bound of zero or less is not applied.
void deliver(py::handle socket, py::object frame, py::handle limits, py::list &starting);
// Needs a running event loop once a send has to wait. If the inline run raises, "task" goes back
// to None, so a later frame can start a writer again.
void start_writer(py::dict outbox, py::handle limits);
// v[0] is the outbox. A frame leaves the pending totals before it is sent, and a failed send is
// logged without stopping the frames after it.
py::object writer_body(py::handle, py::tuple v);
// v holds the suspended writer coroutine and the object it waits on, which must finish before the
// coroutine is stepped again.
py::object resume_body(py::handle, py::tuple v);
// v holds the socket, close code, reason and grace in seconds. A socket without close, or whose
// close fails or overruns the grace, is aborted if it can be.
py::object closer_body(py::handle, py::tuple v);
// With a 30 s timeout and a send begun 12 s ago, the timer is set again for 18 s; at zero or below
// the client is disconnected.
py::object check_timeout(py::object outbox_obj);
// Tasks are gathered anew after each wait, so it ends only on a pass that finds no writer task and
// no closing task.
py::object outboxes_drained_body(py::handle, py::tuple);
// The frame being written is no longer counted, so (0, 0) can be returned while a send is in
// progress.
py::object outbox_pending(py::object socket);

// -- observable dictionary (observable.cpp)
bool is_dunder(PyObject *name);
py::object make_observable_dict();

// -- localStorage bridge (storage.cpp)
py::object localStorage();
py::object testit(py::kwargs);

// -- pages (pages.cpp)
py::object make_mymodules();
py::object clear_page_cm(py::object pagename);
py::object restore_page_cm(py::object pagename);
// No defaults here: reload_page calls the bound "openpage" without a pagetitle, so the binding has
// to supply one.
py::object openpage(py::object pagename, py::object pagetitle, py::object reload);
py::object reload_page();
py::object refresh(py::args args, py::kwargs kwargs);
py::object refresh_page(py::args args, py::kwargs kwargs);
// v[0] is the session state, which must hold a "socket" entry.
py::object refresh_page_as_body(py::handle, py::tuple v);

// -- raw HTML, CSS, plug-ins (html.cpp)
py::object update_style_with_defaults(py::object style, py::kwargs kwargs);
py::object html(py::object markup, py::object visible, py::object handlers, py::object is_root_style);
py::object get_namespace();
py::object css(py::object css_string, py::object use_namespace, py::object scoped);
py::object component(py::object path, py::object width, py::object height, py::object style, py::object handlers,
                     py::object data);
py::object title(py::object text_str);
py::object anchor_point(py::object anchor_id);

// -- containers (containers.cpp)
py::object make_sidebar();
void register_when_block(py::module_ &m);
py::object when_generator(py::object conditioner, py::kwargs options);
py::object group(py::kwargs options);

// -- commands (commands.cpp)
py::object script_command(py::object jscode);
py::object runtime_print(py::args args, py::kwargs kwargs);
py::object notify(py::object title, py::object msg, py::object type, py::object duration, py::object position,
                  py::object dangerously);
py::object debug(py::args, py::kwargs kwargs);
py::object system_api(py::object command, py::kwargs kwargs);

// -- show and hide batches (batches.cpp)
py::object show(py::object qd_component);
py::object hide(py::object qd_component);
py::object batch_process();

// -- worker threads and decorators (workers.cpp)
py::object execute_func_with_error_handling(py::object func, py::object args, py::object kwargs, py::object client_id,
                                            py::object task_id, py::object loop, py::object default_start,
                                            py::object default_end);
py::object my_error_handle(py::object e);
py::object mywrapper2(py::object func);
py::object thread(py::object func);

}  // namespace parlune
