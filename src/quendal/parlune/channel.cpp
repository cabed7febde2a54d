// The browser message channel: frames written as JSON, the queue `send_message` puts on, and the
// sender task that takes every ready item, merges the patches of one client and hands each frame
// to its client's outbox (outbox.cpp).
//
// `send_message` puts (socket, func, data) on `message_queue`; the sender task takes every ready
// item in one step, writes it out as a frame (binary data as it is, everything else as JSON
// text) and appends the frame to its socket's outbox. Each outbox has its own writer task, so
// the frames of one client go out in order and no client ever waits behind another. An outbox
// over its bound, or a send that does not finish within the send timeout, disconnects that
// client: its backlog is dropped, its socket closed with a reason (and aborted when even the
// close cannot get through), and the event logged once.
#include "parlune.hpp"

#include <pythread.h>

#include "common/json.hpp"

namespace parlune {

// ---------------------------------------------------------------------------------------------
// JSON frames. Values the encoder cannot write itself: NumPy scalars and arrays become their
// Python values, dates ISO text and decimals floats; anything else (functions, sets, component
// objects) is written as `true`.

PyObject *g_default_hook = nullptr;

// The module `name` if something has imported it, else None: a value of its types can only
// exist once it is loaded, and the hook imports nothing.
py::object loaded_module(const char *name) {
    PyObject *m = PyImport_GetModule(py::str(name).ptr());
    if (!m && PyErr_Occurred()) throw py::error_already_set();
    return m ? py::reinterpret_steal<py::object>(m) : py::object(py::none());
}

py::object json_default(py::handle o) {
    // Handlers are most of what comes here; none of the types below can be called.
    if (PyCallable_Check(o.ptr())) return py::bool_(true);
    py::object numpy = loaded_module("numpy");
    if (!numpy.is_none()) {
        if (py::isinstance(o, numpy.attr(QD_K("generic")))) return o.attr(QD_K("item"))();
        if (py::isinstance(o, numpy.attr(QD_K("ndarray")))) return o.attr(QD_K("tolist"))();
    }
    py::object datetime = loaded_module("datetime");
    if (!datetime.is_none() && py::isinstance(o, datetime.attr(QD_K("date")))) return o.attr(QD_K("isoformat"))();
    py::object decimal = loaded_module("decimal");
    if (!decimal.is_none() && py::isinstance(o, decimal.attr(QD_K("Decimal")))) {
        PyObject *f = PyNumber_Float(o.ptr());
        if (!f) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(f);
    }
    return py::bool_(true);
}

// The encoder's hook as a plain C function: it is called for every handler in every record sent.
PyObject *json_default_c(PyObject *, PyObject *o) {
    try {
        return json_default(o).release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
        return nullptr;
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
}

PyMethodDef json_default_def = {"default", json_default_c, METH_O, nullptr};

py::object dumps(py::handle frame) { return G("json").attr(QD_K("dumps"))(frame, "default"_a = py::handle(g_default_hook)); }

py::dict frame_for(py::handle func, py::handle data) {
    py::dict frame;
    if (qd::equals(func, "server_mutation")) {
        frame[QD_K("type")] = "server_mutation";
        frame[QD_K("mutations")] = data[QD_K("mutations")];
        frame[QD_K("components")] = data[QD_K("components")];
    } else {
        frame[QD_K("type")] = "server_command";
        frame[QD_K("func")] = func;
        frame[QD_K("data")] = data;
    }
    return frame;
}

// ---------------------------------------------------------------------------------------------
// Clients and sockets

py::object get_true_clientid() {
    py::object asyncio = G("asyncio");
    py::object loop = asyncio.attr(QD_K("get_event_loop"))();
    if (!qd::truthy(loop.attr(QD_K("is_running"))())) return py::none();
    py::object task = asyncio.attr(QD_K("current_task"))();
    return G("tasks")[object_id(task)];
}

py::object get_socket() {
    py::object cid = current_clientid();
    py::object pools = G("socket_pools");
    if (qd::contains(pools, cid)) return pools[cid];
    return py::none();
}

// ---------------------------------------------------------------------------------------------
// Sending

// The loop the sender task runs on, and its thread: puts from other threads are handed to it.
PyObject *g_sender_loop = nullptr;
unsigned long g_sender_thread = 0;

// Sends held while an event handler runs on the sender's loop (`_hold_sends`): they are routed
// when it returns, in the same call, instead of waking the sender task for them.
int g_held_depth = 0;
PyObject *g_held = nullptr;  // a list of items, while one is held

bool holding() { return g_held_depth > 0 && g_sender_loop && PyThread_get_thread_ident() == g_sender_thread; }

void put_item(py::handle item) {
    if (holding()) {
        if (!g_held) {
            g_held = PyList_New(0);
            if (!g_held) throw py::error_already_set();
        }
        if (PyList_Append(g_held, item.ptr()) < 0) throw py::error_already_set();
        return;
    }
    py::object queue = G("message_queue");
    if (g_sender_loop && PyThread_get_thread_ident() != g_sender_thread) {
        py::object loop = py::reinterpret_borrow<py::object>(g_sender_loop);
        if (!qd::truthy(loop.attr(QD_K("is_closed"))())) {
            loop.attr(QD_K("call_soon_threadsafe"))(queue.attr(QD_K("put_nowait")), item);
            return;
        }
    }
    queue.attr(QD_K("put_nowait"))(item);
}

py::object send_message(py::object func, py::object data) {
    py::object socket = G("get_socket")();
    if (socket.is_none()) {
        log(py::str(NO_SOCKET));
        return py::none();
    }
    put_item(py::make_tuple(socket, func, data));
    return py::none();
}

py::object send_binary_message(py::object data) {
    py::object socket = G("get_socket")();
    if (socket.is_none()) {
        log(py::str(NO_SOCKET_BINARY));
        return py::none();
    }
    put_item(py::make_tuple(socket, "binary", data));
    return py::none();
}

py::object encode_frame(py::handle frame) { return qd::json_text(frame, g_default_hook); }

// ---------------------------------------------------------------------------------------------
// Routing

// Takes one item off the queue: encodes it and hands it to its socket's outbox. An ordinary
// error (a bad item, a payload the encoder rejects) is logged and the item is lost.
void route(py::handle item, py::handle limits, py::list &starting) {
    try {
        py::tuple triple = py::reinterpret_steal<py::tuple>(PySequence_Tuple(item.ptr()));
        if (!triple) throw py::error_already_set();
        if (triple.size() != 3) {
            PyErr_Format(PyExc_ValueError,
                         triple.size() > 3 ? "too many values to unpack (expected 3)"
                                           : "not enough values to unpack (expected 3, got %zd)",
                         (Py_ssize_t)triple.size());
            throw py::error_already_set();
        }
        py::object socket = triple[0], func = triple[1], data = triple[2];
        if (is_dead(socket)) return;
        py::object frame = qd::equals(func, "binary") ? data : encode_frame(frame_for(func, data));
        deliver(socket, frame, limits, starting);
    } catch (...) {
        log(add(py::str(SEND_FAILED), text_of(qd::ordinary_exception())));
    }
}

// Patch frames for one client that are ready in the same step go out as one frame. A patch only
// updates (or adds) the records it lists, one after the other, so [a] then [b] is [a, b]; a
// record listed again (the same object) goes once, where it came first, since every copy would
// be written from its state now anyway. One frame costs the socket, the compressor and the
// browser one pass instead of one per record. Another record with an id already held (such as
// a copy carrying a one-time command) starts a new frame, so the browser sees each state of
// that record in turn; any other item for that client first sends what was merged, so its
// frames keep their order.
class PatchMerge {
  public:
    // Routes `item` now, or holds it to merge with what follows for its client.
    void add(py::handle item, py::handle limits, py::list &starting) {
        PyObject *components = patch_components(item);
        if (!components) {
            if (PyDict_GET_SIZE(held_.ptr()) && PyTuple_Check(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) >= 1)
                flush(PyTuple_GET_ITEM(item.ptr(), 0), limits, starting);
            route(item, limits, starting);
            return;
        }
        py::object key = object_id(PyTuple_GET_ITEM(item.ptr(), 0));
        PyObject *found = PyDict_GetItemWithError(held_.ptr(), key.ptr());
        if (!found && PyErr_Occurred()) throw py::error_already_set();
        if (found) {
            py::list entry = py::reinterpret_borrow<py::list>(found);
            if (entry.size() == 1) {
                // A second patch: the merged list starts with the first one's records.
                py::list merged;
                py::dict ids;
                append(merged, ids, PyTuple_GET_ITEM(entry[0].ptr(), 2));
                entry.append(merged);
                entry.append(ids);
            }
            py::list merged = entry[1];
            py::dict ids = entry[2];
            if (fits(ids, components)) {
                append(merged, ids, PyTuple_GET_ITEM(item.ptr(), 2));
                return;
            }
            flush(PyTuple_GET_ITEM(item.ptr(), 0), limits, starting);
        }
        py::list entry;
        entry.append(item);
        if (PyDict_SetItem(held_.ptr(), key.ptr(), entry.ptr()) < 0) throw py::error_already_set();
        order_.append(key);
    }

    // Routes what is held for every client, in the order it came.
    void flush_all(py::handle limits, py::list &starting) {
        py::list order = order_;
        order_ = py::list();
        for (auto key : order) flush_key(key, limits, starting);
    }

  private:
    py::dict held_;   // socket id -> [first item] or [first item, merged records, {record id: record}]
    py::list order_;  // socket ids as their patches came (a flushed one may come again)

    // The components of a patch item whose records all have an id, or null for any other item.
    static PyObject *patch_components(py::handle item) {
        if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 3) return nullptr;
        PyObject *func = PyTuple_GET_ITEM(item.ptr(), 1), *data = PyTuple_GET_ITEM(item.ptr(), 2);
        if (!PyUnicode_Check(func) || PyUnicode_CompareWithASCIIString(func, "server_mutation") != 0) return nullptr;
        if (!PyDict_CheckExact(data)) return nullptr;
        PyObject *mutations = PyDict_GetItem(data, QD_K("mutations").ptr());
        PyObject *components = PyDict_GetItem(data, QD_K("components").ptr());
        if (!mutations || !components || !PyList_CheckExact(mutations) || !PyList_CheckExact(components))
            return nullptr;
        if (PyList_GET_SIZE(mutations) != 1) return nullptr;
        PyObject *op = PyList_GET_ITEM(mutations, 0);
        if (!PyDict_CheckExact(op) || PyDict_GET_SIZE(op) != 1) return nullptr;
        PyObject *kind = PyDict_GetItem(op, QD_K("op").ptr());
        if (!kind || !PyUnicode_Check(kind) || PyUnicode_CompareWithASCIIString(kind, "patch") != 0) return nullptr;
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(components); i < n; ++i) {
            PyObject *record = PyList_GET_ITEM(components, i);
            if (!PyDict_Check(record)) return nullptr;
            PyObject *id = PyDict_GetItem(record, QD_K("id").ptr());
            if (!id || PyObject_Hash(id) == -1) {
                PyErr_Clear();
                return nullptr;
            }
        }
        return components;
    }

    // Whether no record of `components` is another object with an id already held.
    static bool fits(py::dict &ids, PyObject *components) {
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(components); i < n; ++i) {
            PyObject *record = PyList_GET_ITEM(components, i);
            PyObject *held = PyDict_GetItemWithError(ids.ptr(), PyDict_GetItem(record, QD_K("id").ptr()));
            if (!held && PyErr_Occurred()) throw py::error_already_set();
            if (held && held != record) return false;
        }
        return true;
    }

    static void append(py::list &merged, py::dict &ids, PyObject *data) {
        PyObject *components = PyDict_GetItem(data, QD_K("components").ptr());
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(components); i < n; ++i) {
            PyObject *record = PyList_GET_ITEM(components, i);
            PyObject *id = PyDict_GetItem(record, QD_K("id").ptr());
            PyObject *held = PyDict_GetItemWithError(ids.ptr(), id);
            if (!held && PyErr_Occurred()) throw py::error_already_set();
            if (held) continue;  // this very record is listed already
            if (PyDict_SetItem(ids.ptr(), id, record) < 0) throw py::error_already_set();
            merged.append(py::handle(record));
        }
    }

    void flush(py::handle socket, py::handle limits, py::list &starting) {
        flush_key(object_id(socket), limits, starting);
    }

    // Routes what is held under `key`, if anything.
    void flush_key(py::handle key, py::handle limits, py::list &starting) {
        PyObject *found = PyDict_GetItemWithError(held_.ptr(), key.ptr());
        if (!found) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return;
        }
        py::object entry = py::reinterpret_borrow<py::object>(found);
        if (PyDict_DelItem(held_.ptr(), key.ptr()) < 0) throw py::error_already_set();
        route_entry(entry, limits, starting);
    }

    static void route_entry(py::handle entry_obj, py::handle limits, py::list &starting) {
        py::list entry = py::reinterpret_borrow<py::list>(entry_obj);
        py::tuple first = entry[0];
        if (entry.size() == 1) {
            route(first, limits, starting);
            return;
        }
        py::dict data;
        data[QD_K("mutations")] =
            py::reinterpret_borrow<py::object>(PyDict_GetItem(PyTuple_GET_ITEM(first.ptr(), 2), QD_K("mutations").ptr()));
        data[QD_K("components")] = entry[1];
        route(py::make_tuple(first[0], first[1], data), limits, starting);
    }
};

// One routing step, as the sender task and a handler's release both run it: items merged and
// handed to their outboxes, then the writers of the outboxes that got frames started. An
// ordinary error (a bad item, a payload the encoder rejects) is logged and that item is lost.
class RoutingStep {
  public:
    explicit RoutingStep(py::object limits) : limits_(std::move(limits)) {}

    void add(py::handle item) {
        try {
            patches_.add(item, limits_, starting_);
        } catch (...) {
            log(add_text(qd::ordinary_exception()));
        }
    }

    void finish() {
        try {
            patches_.flush_all(limits_, starting_);
        } catch (...) {
            log(add_text(qd::ordinary_exception()));
        }
        for (auto outbox : starting_) {
            py::dict box = py::reinterpret_borrow<py::dict>(outbox);
            if (qd::truthy(box[QD_K("dead")]) || !PyBool_Check(box[QD_K("task")].ptr()) ||
                qd::truthy(box[QD_K("task")]))
                continue;
            try {
                start_writer(box, limits_);
            } catch (...) {
                log(add_text(qd::ordinary_exception()));
            }
        }
    }

  private:
    static py::object add_text(py::handle error) { return parlune::add(py::str(SEND_FAILED), text_of(error)); }

    py::object limits_;
    py::list starting_;
    PatchMerge patches_;
};

// A handler is about to run on the sender's loop: what it sends is held until it returns.
py::object hold_sends() {
    ++g_held_depth;
    return py::none();
}

// The handler has returned: what it sent is routed now, merged and written as the sender task
// would (a send that must wait goes on in a task of its own). When the queue holds earlier items
// (from another thread, or more than one burst), the held ones go behind them on the queue, so
// every client's frames keep their order.
py::object release_sends() {
    if (g_held_depth > 0) --g_held_depth;
    if (g_held_depth > 0 || !g_held) return py::none();
    py::list items = py::reinterpret_steal<py::list>(g_held);
    g_held = nullptr;
    if (items.empty()) return py::none();
    py::object queue = G("message_queue");
    if (!qd::truthy(queue.attr(QD_K("empty"))()) || !g_sender_loop || PyThread_get_thread_ident() != g_sender_thread) {
        py::object put = queue.attr(QD_K("put_nowait"));
        for (auto item : items) put(item);
        return py::none();
    }
    RoutingStep step(G("outbox_limits"));
    for (auto item : items) step.add(item);
    step.finish();
    return py::none();
}

// The sender loop. It awaits the queue, then routes every item that is ready, up to BURST in
// one step; after a full burst it yields to the event loop once, so that other work goes on.
constexpr long BURST = 1000;

qd::AsyncStep send_loop_step(qd::AsyncFrame &f) {
    py::object queue = G("message_queue");
    if (f.stage == 0) {
        py::object loop = G("asyncio").attr(QD_K("get_running_loop"))();
        Py_XDECREF(g_sender_loop);
        g_sender_loop = loop.inc_ref().ptr();
        g_sender_thread = PyThread_get_thread_ident();
        f.locals()[QD_K("pausing")] = false;
        return qd::await_(queue.attr(QD_K("get"))());
    }
    py::dict locals = f.locals();
    if (qd::truthy(locals[QD_K("pausing")])) {
        f.result();  // a cancellation while pausing ends the task
        locals[QD_K("pausing")] = false;
        return qd::await_(queue.attr(QD_K("get"))());
    }
    // The queue's get finished: nothing is taken when it failed, so its error ends the task.
    py::object item = f.result();
    py::object task_done = queue.attr(QD_K("task_done"));
    py::object get_nowait = queue.attr(QD_K("get_nowait"));
    py::object empty = queue.attr(QD_K("empty"));
    long n = 0;
    bool pause = false;
    RoutingStep step(G("outbox_limits"));
    for (;;) {
        step.add(item);
        task_done();
        if (++n >= BURST) {
            pause = true;
            break;
        }
        if (qd::truthy(empty())) break;
        item = get_nowait();
    }
    step.finish();
    if (pause) {
        locals[QD_K("pausing")] = true;
        return qd::await_(G("asyncio").attr(QD_K("sleep"))(0));
    }
    return qd::await_(queue.attr(QD_K("get"))());
}

py::object background_send_task_body(py::handle, py::tuple) { return qd::make_async(send_loop_step); }

}  // namespace parlune
