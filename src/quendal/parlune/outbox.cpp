// Per-client outboxes: the frames waiting for one socket, the writer that sends them in order,
// the send timeout, and the disconnection of a client whose outbox passes its bound or whose
// send does not finish in time.
#include "parlune.hpp"

namespace parlune {

// -- outboxes. An outbox is a dict: "socket", "frames" (a list, sent from index "head"), "bytes"
// and "count" pending, "task" (its writer while one runs), "timer", "started" (when the send in
// progress began, or None). A client is over its bound when what waits behind the frame being
// written (or, with no send in progress, behind the one written next) passes a bound: one frame
// larger than the byte bound goes out whole to a client that reads.

double limit_of(py::handle limits, const char *name, double fallback) {
    PyObject *v = PyDict_GetItem(limits.ptr(), qd::K(name).ptr());  // borrowed
    if (!v || v == Py_None) return fallback;
    double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return fallback;
    }
    return d;
}

double monotonic() { return py::cast<double>(G("time").attr(QD_K("monotonic"))()); }

py::object channel_log() { return G("logging").attr(QD_K("getLogger"))("quendal.channel"); }

// Sockets disconnected by the channel, by id, as weak references: what is still queued for
// them is dropped.
bool is_dead(py::handle socket) {
    py::object dead = G("closed_sockets");
    if (PyDict_GET_SIZE(dead.ptr()) == 0) return false;
    py::object key = object_id(socket);
    PyObject *ref = PyDict_GetItemWithError(dead.ptr(), key.ptr());
    if (!ref) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    PyObject *target = PyWeakref_GetObject(ref);
    return target == socket.ptr();
}

void mark_dead(py::handle socket) {
    py::object dead = G("closed_sockets");
    PyObject *ref = PyWeakref_NewRef(socket.ptr(), nullptr);
    if (!ref) {
        PyErr_Clear();  // a socket without weak references: nothing to remember it by
        return;
    }
    py::object r = py::reinterpret_steal<py::object>(ref);
    // Entries whose socket is gone are swept out now and then.
    if (PyDict_GET_SIZE(dead.ptr()) >= 256) {
        py::list keys;
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dead.ptr(), &pos, &k, &v))
            if (PyWeakref_GetObject(v) == Py_None) keys.append(k);
        for (auto k2 : keys) PyDict_DelItem(dead.ptr(), k2.ptr());
    }
    if (PyDict_SetItem(dead.ptr(), object_id(socket).ptr(), r.ptr()) < 0) throw py::error_already_set();
}

void drop_backlog(py::dict outbox) {
    outbox[QD_K("frames")] = py::list();
    outbox[QD_K("head")] = 0;
    outbox[QD_K("bytes")] = 0;
    outbox[QD_K("count")] = 0;
}

void stop_timer(py::dict outbox) {
    py::object timer = outbox[QD_K("timer")];
    if (!timer.is_none()) timer.attr(QD_K("cancel"))();
    outbox[QD_K("timer")] = py::none();
}

// close(code, reason), then abort the connection when the close cannot get through in time.
qd::AsyncStep closer_step(qd::AsyncFrame &f) {
    py::handle socket = f.args[0];
    bool failed = false;
    if (f.stage == 0) {
        try {
            py::object close = py::getattr(socket, "close", py::none());
            if (!close.is_none()) {
                py::object closing = close(f.args[1], f.args[2]);
                return qd::await_(G("asyncio").attr(QD_K("wait_for"))(closing, f.args[3]));
            }
        } catch (...) {
            qd::ordinary_exception();
        }
        failed = true;
    } else if (f.failed()) {
        f.ordinary_error();  // a cancellation ends the closer
        failed = true;
    }
    if (failed) {
        try {
            py::object abort = py::getattr(socket, "abort", py::none());
            if (!abort.is_none()) abort();
        } catch (...) {
            qd::ordinary_exception();
        }
    }
    return qd::return_(py::none());
}

py::object closer_body(py::handle, py::tuple v) { return qd::make_async(closer_step, py::none(), v); }

// Disconnects the outbox's client: its backlog goes, its writer stops, its socket is closed.
void disconnect(py::dict outbox, int code, const char *reason, py::str detail) {
    if (qd::truthy(outbox[QD_K("dead")])) return;
    outbox[QD_K("dead")] = true;
    py::object socket = outbox[QD_K("socket")];
    drop_backlog(outbox);
    stop_timer(outbox);
    py::object outboxes = G("outboxes");
    py::object key = object_id(socket);
    PyObject *current = PyDict_GetItemWithError(outboxes.ptr(), key.ptr());
    if (current == outbox.ptr()) PyDict_DelItem(outboxes.ptr(), key.ptr());
    mark_dead(socket);
    py::object task = outbox[QD_K("task")];
    outbox[QD_K("task")] = py::none();
    py::object asyncio = G("asyncio");
    if (!task.is_none() && !PyBool_Check(task.ptr()) && !task.is(asyncio.attr(QD_K("current_task"))())) task.attr(QD_K("cancel"))();
    channel_log().attr(QD_K("warning"))(py::str("client disconnected ({}): {}").format(py::str(reason), detail));
    py::object limits = G("outbox_limits");
    py::object grace = py::float_(limit_of(limits, "close_timeout", 2.0));
    py::object closer = G("_close_socket")(socket, code, py::str(reason), grace);
    py::object task2 = asyncio.attr(QD_K("ensure_future"))(closer);
    G("closing_tasks").attr(QD_K("add"))(task2);
    task2.attr(QD_K("add_done_callback"))(G("closing_tasks").attr(QD_K("discard")));
}

// The send timeout: when it fires while a send is still in progress since before the timeout,
// the client is disconnected; otherwise it is set again for the rest of the time.
void arm_timer(py::dict outbox, double delay);

py::object check_timeout(py::object outbox_obj) {
    py::dict outbox = outbox_obj;
    outbox[QD_K("timer")] = py::none();
    if (outbox[QD_K("task")].is_none() || qd::truthy(outbox[QD_K("dead")])) return py::none();
    double timeout = limit_of(G("outbox_limits"), "send_timeout", 30.0);
    py::object started = outbox[QD_K("started")];
    double left = timeout;
    if (!started.is_none()) left = py::cast<double>(started) + timeout - monotonic();
    if (left <= 0) {
        disconnect(outbox, 1011, "send timed out", py::str("no send finished within {} s").format(py::float_(timeout)));
    } else {
        arm_timer(outbox, left);
    }
    return py::none();
}

void arm_timer(py::dict outbox, double delay) {
    py::object loop = G("asyncio").attr(QD_K("get_running_loop"))();
    outbox[QD_K("timer")] = loop.attr(QD_K("call_later"))(delay, G("_check_send_timeout"), outbox);
}

// The writer of one outbox: sends its frames in order until none is left.
qd::AsyncStep writer_step(qd::AsyncFrame &f) {
    py::dict outbox = py::reinterpret_borrow<py::dict>(f.state);
    if (f.stage > 0) {
        outbox[QD_K("started")] = py::none();
        if (py::object err = f.ordinary_error()) log(add(py::str(SEND_FAILED), text_of(err)));
    }
    for (;;) {
        if (qd::truthy(outbox[QD_K("dead")])) return qd::return_(py::none());
        py::list frames = outbox[QD_K("frames")];
        Py_ssize_t head = py::cast<Py_ssize_t>(outbox[QD_K("head")]);
        if (head >= (Py_ssize_t)frames.size()) {
            // Done: the outbox goes until the next frame for this socket.
            stop_timer(outbox);
            outbox[QD_K("task")] = py::none();
            py::object outboxes = G("outboxes");
            py::object key = object_id(outbox[QD_K("socket")]);
            PyObject *current = PyDict_GetItemWithError(outboxes.ptr(), key.ptr());
            if (current == outbox.ptr()) PyDict_DelItem(outboxes.ptr(), key.ptr());
            return qd::return_(py::none());
        }
        py::object frame = frames[head];
        frames[head] = py::none();
        ++head;
        if (head >= 64 && head * 2 >= (Py_ssize_t)frames.size()) {
            // Sent frames are cut off the front now and then, so the list stays short.
            if (PySequence_DelSlice(frames.ptr(), 0, head) < 0) throw py::error_already_set();
            head = 0;
        }
        outbox[QD_K("head")] = head;
        Py_ssize_t size = PyObject_Length(frame.ptr());
        if (size < 0) {
            PyErr_Clear();
            size = 0;
        }
        outbox[QD_K("bytes")] = py::int_(py::cast<Py_ssize_t>(outbox[QD_K("bytes")]) - size);
        outbox[QD_K("count")] = py::int_(py::cast<Py_ssize_t>(outbox[QD_K("count")]) - 1);
        py::object socket = outbox[QD_K("socket")];
        try {
            py::object sending =
                PyUnicode_Check(frame.ptr()) ? socket.attr(QD_K("send_text"))(frame) : socket.attr(QD_K("send_bytes"))(frame);
            outbox[QD_K("started")] = py::float_(monotonic());
            return qd::await_(sending);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            log(add(py::str(SEND_FAILED), text_of(e.value())));
        }
    }
}

py::object writer_body(py::handle, py::tuple v) { return qd::make_async(writer_step, v[0]); }

// A writer first runs inline, in the sender's step: a send that completes at once (a healthy
// client) then costs no task, no timer and no turn of the loop. When a send has to wait, the
// rest of the writer goes on in a task that drives the same coroutine: it waits for what the
// coroutine waits on, then resumes it (a cancellation of the task is thrown into it).
// Returns true when the coroutine finished; `yielded` receives what it waits on otherwise.
bool step_coroutine(py::handle coro, py::handle exc, py::object &yielded) {
    PyObject *res = nullptr;
    if (exc.ptr() == nullptr) {
        PySendResult r = PyIter_Send(coro.ptr(), Py_None, &res);
        if (r == PYGEN_ERROR) throw py::error_already_set();
        if (r == PYGEN_RETURN) {
            Py_XDECREF(res);
            return true;
        }
    } else {
        res = PyObject_CallMethod(coro.ptr(), "throw", "O", exc.ptr());
        if (!res) {
            if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
                PyErr_Clear();
                return true;
            }
            throw py::error_already_set();
        }
    }
    yielded = py::reinterpret_steal<py::object>(res);
    return false;
}

py::object wait_on(py::handle yielded) {
    py::object asyncio = G("asyncio");
    if (yielded.is_none()) return asyncio.attr(QD_K("sleep"))(0);  // a bare yield: one turn of the loop
    if (py::hasattr(yielded, "_asyncio_future_blocking")) yielded.attr(QD_K("_asyncio_future_blocking")) = false;
    py::list pending;
    pending.append(yielded);
    return asyncio.attr(QD_K("wait"))(pending);
}

qd::AsyncStep resume_step(qd::AsyncFrame &f) {
    py::handle coro = f.args[0];
    py::object yielded;
    bool finished;
    if (f.stage == 0) {
        return qd::await_(wait_on(f.args[1]));
    } else if (f.failed()) {
        finished = step_coroutine(coro, f.error(), yielded);
    } else {
        finished = step_coroutine(coro, py::handle(), yielded);
    }
    if (finished) return qd::return_(py::none());
    return qd::await_(wait_on(yielded));
}

py::object resume_body(py::handle, py::tuple v) { return qd::make_async(resume_step, py::none(), v); }

void start_writer(py::dict outbox, py::handle limits) {
    outbox[QD_K("task")] = true;  // a writer runs (inline, for now)
    py::object coro = G("_outbox_writer")(outbox);
    py::object yielded;
    bool finished;
    try {
        finished = step_coroutine(coro, py::handle(), yielded);
    } catch (...) {
        outbox[QD_K("task")] = py::none();
        throw;
    }
    if (finished) return;  // the writer has let go of the outbox itself
    py::object loop = G("asyncio").attr(QD_K("get_running_loop"))();
    outbox[QD_K("task")] = loop.attr(QD_K("create_task"))(G("_resume_writer")(coro, yielded));
    double timeout = limit_of(limits, "send_timeout", 30.0);
    if (timeout > 0 && !qd::truthy(outbox[QD_K("dead")])) arm_timer(outbox, timeout);
}

// A socket that can write a frame at once (`send_now(frame)`, true when written) takes a frame
// for which nothing waits straight away: no outbox, no writer, no coroutine. A send that fails
// is logged and the frame dropped, as the writer does. False when the frame is left to an outbox.
bool sent_at_once(py::handle socket, py::handle frame) {
    PyObject *method = nullptr;
    if (_PyObject_LookupAttr(socket.ptr(), QD_K("send_now").ptr(), &method) < 0) throw py::error_already_set();
    if (!method) return false;
    py::object send_now = py::reinterpret_steal<py::object>(method);
    try {
        return qd::truthy(send_now(frame));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        log(add(py::str(SEND_FAILED), text_of(e.value())));
        return true;
    }
}

// Appends one frame to its socket's outbox, starting the writer when none runs.
void deliver(py::handle socket, py::object frame, py::handle limits, py::list &starting) {
    py::object outboxes = G("outboxes");
    py::object key = object_id(socket);
    PyObject *found = PyDict_GetItemWithError(outboxes.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    py::dict outbox;
    if (found) {
        outbox = py::reinterpret_borrow<py::dict>(found);
    } else {
        // Nothing waits for this socket: a frame it can take now goes now.
        if (sent_at_once(socket, frame)) return;
        outbox[QD_K("socket")] = socket;
        outbox[QD_K("frames")] = py::list();
        outbox[QD_K("head")] = 0;
        outbox[QD_K("bytes")] = 0;
        outbox[QD_K("count")] = 0;
        outbox[QD_K("task")] = py::none();
        outbox[QD_K("timer")] = py::none();
        outbox[QD_K("started")] = py::none();
        outbox[QD_K("dead")] = false;
        if (PyDict_SetItem(outboxes.ptr(), key.ptr(), outbox.ptr()) < 0) throw py::error_already_set();
    }
    Py_ssize_t size = PyObject_Length(frame.ptr());
    if (size < 0) {
        PyErr_Clear();
        size = 0;
    }
    py::list frames = outbox[QD_K("frames")];
    frames.append(frame);
    Py_ssize_t bytes = py::cast<Py_ssize_t>(outbox[QD_K("bytes")]) + size;
    Py_ssize_t count = py::cast<Py_ssize_t>(outbox[QD_K("count")]) + 1;
    outbox[QD_K("bytes")] = bytes;
    outbox[QD_K("count")] = count;
    double max_bytes = limit_of(limits, "max_bytes", 16.0 * 1024 * 1024);
    double max_frames = limit_of(limits, "max_frames", 16384);
    auto over = [&](Py_ssize_t b, Py_ssize_t c) {
        return (max_bytes > 0 && b > max_bytes) || (max_frames > 0 && c > max_frames);
    };
    if (over(bytes, count)) {
        // The bound judges the backlog behind the frame being written, not one frame: when no
        // send is in progress, the first frame waiting is the one written next, whatever its size.
        Py_ssize_t behind_bytes = bytes, behind_count = count;
        if (outbox[QD_K("started")].is_none()) {
            Py_ssize_t head = py::cast<Py_ssize_t>(outbox[QD_K("head")]);
            Py_ssize_t next = PyObject_Length(PyList_GET_ITEM(frames.ptr(), head));
            if (next < 0) {
                PyErr_Clear();
                next = 0;
            }
            behind_bytes -= next;
            behind_count -= 1;
        }
        if (over(behind_bytes, behind_count)) {
            disconnect(outbox, 1008, "outbox over its bound",
                       py::str("{} frames, {} bytes pending").format(py::int_(count), py::int_(bytes)));
            return;
        }
    }
    // The writer starts once the sender's step has routed every ready item, so that one run of
    // it sends them all.
    py::object running = outbox[QD_K("task")];
    if (running.is_none() || (!PyBool_Check(running.ptr()) && qd::truthy(running.attr(QD_K("done"))()))) {
        outbox[QD_K("task")] = false;  // to be started
        starting.append(outbox);
    }
}

// Waits until every frame routed so far has been written (or its client disconnected).
qd::AsyncStep drained_step(qd::AsyncFrame &f) {
    if (f.stage > 0) f.ordinary_error();
    py::object outboxes = G("outboxes");
    py::list tasks;
    for (auto pair : py::reinterpret_borrow<py::dict>(outboxes)) {
        py::object task = pair.second[QD_K("task")];
        if (!task.is_none() && !PyBool_Check(task.ptr())) tasks.append(task);
    }
    for (auto t : G("closing_tasks")) tasks.append(t);
    if (tasks.empty()) return qd::return_(py::none());
    return qd::await_(G("asyncio").attr(QD_K("wait"))(tasks));
}

py::object outboxes_drained_body(py::handle, py::tuple) { return qd::make_async(drained_step); }

// What is pending for a socket: (frames, bytes); (0, 0) when nothing is.
py::object outbox_pending(py::object socket) {
    py::object outboxes = G("outboxes");
    PyObject *found = PyDict_GetItemWithError(outboxes.ptr(), object_id(socket).ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::make_tuple(0, 0);
    }
    py::dict outbox = py::reinterpret_borrow<py::dict>(found);
    return py::make_tuple(outbox[QD_K("count")], outbox[QD_K("bytes")]);
}

}  // namespace parlune
