/*
 * Runs a C++ step function as a Python awaitable. make_async wraps the function in a Driver;
 * send(), throw() and iteration go to the iterator being awaited (sub) and, once that ends,
 * through after_sub into advance, which calls the step for the next stage. advance returns either
 * suspended with sub set, or after finish() with a Python error pending, a normal result
 * travelling as StopIteration. The AsyncFrame given to a step is rebuilt for each stage, so
 * whatever must last between stages sits in the Driver. awaitable_iter and awaits_result settle
 * what can be awaited and what should be.
 */
#include "common/async.hpp"

#include "common/errors.hpp"

namespace qd {

namespace {

// The Python object behind a running body. It owns a reference to each of its four object fields;
// locals stays null until a step asks for it, and sub is null while a step runs.
struct Driver {
    PyObject_HEAD StepFn fn;
    // Number of the step to run next. It grows by one after each step that returns, whether its
    // await then succeeds or fails.
    int stage;
    bool started;
    bool done;
    PyObject *state;
    PyObject *args;
    PyObject *locals;
    PyObject *sub;  // iterator of the awaitable being awaited
};

// The current Python error as one exception instance carrying its traceback (a new reference).
PyObject *fetch_error() { return fetch_exception().release().ptr(); }

// Ends the body for good: later sends raise RuntimeError. state and args are kept until the object
// is cleared or freed.
void finish(Driver *d) {
    d->done = true;
    Py_CLEAR(d->sub);
    Py_CLEAR(d->locals);
}

PyObject *stop_with(PyObject *value) {
    // StopIteration(value) built explicitly, so a tuple result stays one value.
    PyObject *e = PyObject_CallOneArg(PyExc_StopIteration, value);
    // When building the exception fails, that failure is already the pending error, so returning
    // null is right in both cases.
    if (e) {
        PyErr_SetObject(PyExc_StopIteration, e);
        Py_DECREF(e);
    }
    return nullptr;
}

PyObject *advance(Driver *d, PyObject *sent, PyObject *exc);

// Handles one result of driving the sub-iterator: yields go up, a return resumes the body,
// an error is handed to the body. Steals `res`.
PyObject *after_sub(Driver *d, PySendResult r, PyObject *res) {
    if (r == PYGEN_NEXT) return res;
    // Must be released before advance runs, because advance stores the next iterator in sub
    // without dropping an old one.
    Py_CLEAR(d->sub);
    if (r == PYGEN_RETURN) {
        PyObject *out = advance(d, res, nullptr);
        Py_XDECREF(res);
        return out;
    }
    PyObject *exc = fetch_error();
    PyObject *out = advance(d, Py_None, exc);
    Py_XDECREF(exc);
    return out;
}

// Runs steps until one awaits something that suspends, or the body returns or raises. Awaits
// that complete at once are taken in a loop, not by recursion, so a body that awaits many ready
// results in a row uses constant stack.
PyObject *advance(Driver *d, PyObject *sent_in, PyObject *exc_in) {
    py::object sent = py::reinterpret_borrow<py::object>(sent_in ? sent_in : Py_None);
    py::object exc = exc_in ? py::reinterpret_borrow<py::object>(exc_in) : py::object();
    for (;;) {
        AsyncStep step;
        {
            // The frame lives only in this inner block, so its references to args, sent and exc
            // are gone before the next awaitable is driven.
            AsyncFrame frame;
            frame.stage = d->stage;
            frame.state = d->state;
            frame.args = py::reinterpret_borrow<py::tuple>(d->args);
            frame.driver = reinterpret_cast<PyObject *>(d);
            frame.sent = sent;
            frame.exc = exc;
            try {
                step = d->fn(frame);
            } catch (...) {
                // Finishing first lets the destructors of the kept locals run while the step's
                // failure is still held by the C++ exception and not yet pending in Python.
                finish(d);
                set_python_error();
                return nullptr;
            }
        }
        // Advancing before the await is started means that its outcome, even a failure to start,
        // reaches the following stage. If stage 0 returns await_(5), the int has no __await__, so
        // stage 1 runs with the TypeError in exc.
        d->stage++;
        if (step.done) {
            finish(d);
            return stop_with(step.value ? step.value.ptr() : Py_None);
        }
        try {
            d->sub = awaitable_iter(step.value).release().ptr();
        } catch (py::error_already_set &e) {
            // The error goes back to the interpreter only so that fetch_error can take it out
            // again as one normalised instance.
            e.restore();
            exc = py::reinterpret_steal<py::object>(fetch_error());
            sent = py::none();
            continue;
        }
        PyObject *res = nullptr;
        PySendResult r = PyIter_Send(d->sub, Py_None, &res);
        // Suspended: sub stays set, so the next send() or throw() goes to it directly, and the
        // yielded object passes to the caller with its reference.
        if (r == PYGEN_NEXT) return res;
        Py_CLEAR(d->sub);
        if (r == PYGEN_RETURN) {
            sent = py::reinterpret_steal<py::object>(res);
            // Forgets an earlier failure; otherwise result() would raise it again after this
            // successful await.
            exc = py::object();
        } else {
            exc = py::reinterpret_steal<py::object>(fetch_error());
            sent = py::none();
        }
    }
}

PyObject *driver_send(PyObject *self, PyObject *value) {
    Driver *d = reinterpret_cast<Driver *>(self);
    if (d->done) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
        return nullptr;
    }
    if (!d->started) {
        // No step has run yet, so nothing could receive the value; generators and coroutines
        // refuse it in the same way.
        if (value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
            return nullptr;
        }
        d->started = true;
        return advance(d, Py_None, nullptr);
    }
    PyObject *res = nullptr;
    // Relies on sub being set, which holds for a started driver that is not done, since advance
    // returns only while suspended on sub or after finish().
    PySendResult r = PyIter_Send(d->sub, value, &res);
    return after_sub(d, r, res);
}

PyObject *driver_next(PyObject *self) { return driver_send(self, Py_None); }

// Sets the exception described by throw()'s arguments as the current error.
void set_thrown(PyObject *typ, PyObject *val, PyObject *tb) {
    if (PyExceptionInstance_Check(typ)) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(typ)), typ);
    } else {
        PyErr_SetObject(typ, val == Py_None ? nullptr : val);
    }
    if (tb && tb != Py_None) {
        // A traceback can only be attached to an instance, so the error is fetched, which
        // normalises it, then changed and set again.
        PyObject *e = fetch_error();
        if (e) {
            PyException_SetTraceback(e, tb);
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e)), e);
            Py_DECREF(e);
        }
    }
}

PyObject *driver_throw(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    Driver *d = reinterpret_cast<Driver *>(self);
    if (nargs < 1 || nargs > 3) {
        PyErr_SetString(PyExc_TypeError, "throw expected between 1 and 3 arguments");
        return nullptr;
    }
    PyObject *typ = args[0];
    PyObject *val = nargs > 1 ? args[1] : Py_None;
    PyObject *tb = nargs > 2 ? args[2] : Py_None;
    // Checked before any state changes, so a bad argument leaves the body waiting as it was.
    if (!PyExceptionInstance_Check(typ) &&
        !(PyType_Check(typ) && PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(typ),
                                                reinterpret_cast<PyTypeObject *>(PyExc_BaseException)))) {
        PyErr_SetString(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException");
        return nullptr;
    }
    // Nothing is being awaited, so no step sees the exception: it goes straight back to the
    // caller, and a body that had not started is finished without ever running.
    if (d->done || !d->started || !d->sub) {
        if (!d->done) finish(d);
        set_thrown(typ, val, tb);
        return nullptr;
    }
    PyObject *thrower = PyObject_GetAttrString(d->sub, "throw");
    // An iterator without throw() cannot take the exception, so it is dropped and the body's next
    // stage receives the error as if the await had raised it.
    if (!thrower) {
        PyErr_Clear();
        Py_CLEAR(d->sub);
        set_thrown(typ, val, tb);
        PyObject *exc = fetch_error();
        PyObject *out = advance(d, Py_None, exc);
        Py_XDECREF(exc);
        return out;
    }
    PyObject *res = PyObject_Vectorcall(thrower, args, nargs, nullptr);
    Py_DECREF(thrower);
    if (res) return res;  // the sub-awaitable handled it and yielded again
    // A direct throw() call reports a return as StopIteration, where PyIter_Send would give
    // PYGEN_RETURN; its value is unpacked here so that after_sub can treat both alike.
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        PyObject *stop = fetch_error();
        PyObject *value = PyObject_GetAttrString(stop, "value");
        Py_DECREF(stop);
        if (!value) return nullptr;
        return after_sub(d, PYGEN_RETURN, value);
    }
    return after_sub(d, PYGEN_ERROR, nullptr);
}

// The body gets no further step: only the awaited object's close() is called, and an error from it
// is passed on after the driver is finished. Closing an unstarted or finished driver returns None.
PyObject *driver_close(PyObject *self, PyObject *) {
    Driver *d = reinterpret_cast<Driver *>(self);
    if (!d->done && d->sub) {
        PyObject *closer = PyObject_GetAttrString(d->sub, "close");
        if (closer) {
            PyObject *r = PyObject_CallNoArgs(closer);
            Py_DECREF(closer);
            if (!r) {
                finish(d);
                return nullptr;
            }
            Py_DECREF(r);
        } else {
            PyErr_Clear();
        }
    }
    finish(d);
    Py_RETURN_NONE;
}

PyObject *driver_self(PyObject *self) { return Py_NewRef(self); }

int driver_traverse(PyObject *self, visitproc visit, void *arg) {
    Driver *d = reinterpret_cast<Driver *>(self);
    // An instance of a heap type owns a reference to its type, so the collector has to be told
    // about it.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(d->state);
    Py_VISIT(d->args);
    Py_VISIT(d->locals);
    Py_VISIT(d->sub);
    return 0;
}

int driver_clear(PyObject *self) {
    Driver *d = reinterpret_cast<Driver *>(self);
    Py_CLEAR(d->state);
    Py_CLEAR(d->args);
    Py_CLEAR(d->locals);
    Py_CLEAR(d->sub);
    return 0;
}

void driver_dealloc(PyObject *self) {
    // The type is saved first because tp_free destroys self. Untracking comes before clearing so
    // that the collector does not visit a half-cleared object, and the type's own reference goes
    // last.
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    driver_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// Has static lifetime because the type keeps pointing at these entries.
PyMethodDef driver_methods[] = {
    {"send", driver_send, METH_O, "send(value): resume, handing `value` to what is being awaited."},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(driver_throw)), METH_FASTCALL,
     "throw(exc): raise `exc` where the body is waiting."},
    {"close", driver_close, METH_NOARGS, "close(): stop the body."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject *driver_type() {
    // Built on first use. If creation throws, the static stays uninitialised and the next call
    // tries again.
    static PyTypeObject *type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void *>(driver_dealloc)},
            {Py_tp_traverse, reinterpret_cast<void *>(driver_traverse)},
            {Py_tp_clear, reinterpret_cast<void *>(driver_clear)},
            {Py_tp_iter, reinterpret_cast<void *>(driver_self)},
            {Py_tp_iternext, reinterpret_cast<void *>(driver_next)},
            {Py_am_await, reinterpret_cast<void *>(driver_self)},
            {Py_tp_methods, driver_methods},
            {0, nullptr},
        };
        // Instantiation from Python is disabled, as a Driver is usable only after make_async has
        // filled in its fields.
        PyType_Spec spec = {"quendal.AsyncBody", sizeof(Driver), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        PyObject *t = PyType_FromSpec(&spec);
        if (!t) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject *>(t);
    }();
    return type;
}

}  // namespace

py::object AsyncFrame::result() const {
    if (exc) {
        PyObject *tb = PyException_GetTraceback(exc.ptr());
        // PyErr_Restore steals all three references, hence the new ones taken for the type and the
        // instance; GetTraceback already returns a new one, or null.
        PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr()))), Py_NewRef(exc.ptr()), tb);
        throw py::error_already_set();
    }
    return sent;
}

bool AsyncFrame::failed() const { return bool(exc); }

py::object AsyncFrame::error() const { return exc ? exc : py::none(); }

py::object AsyncFrame::ordinary_error() const {
    if (!exc) return py::object();
    int ordinary = PyObject_IsInstance(exc.ptr(), PyExc_Exception);
    if (ordinary < 0) throw py::error_already_set();
    // exc is set here, so result() is certain to throw and the return below is reached only for
    // the Exception family. asyncio.CancelledError, for one, leaves through here.
    if (!ordinary) result();  // rethrows
    return exc;
}

py::dict AsyncFrame::locals() const {
    // The dict belongs to the driver, not the frame, so each later stage gets the same one until
    // finish() drops it.
    Driver *d = reinterpret_cast<Driver *>(driver);
    if (!d->locals) {
        d->locals = PyDict_New();
        if (!d->locals) throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::dict>(d->locals);
}

// Only prepares the driver; the first step runs at the first send(None) or next().
py::object make_async(StepFn step, py::handle state, py::tuple args) {
    PyTypeObject *tp = driver_type();
    Driver *d = PyObject_GC_New(Driver, tp);
    if (!d) throw py::error_already_set();
    // PyObject_GC_New leaves these fields uninitialised, so each must be set before tracking
    // starts and the collector can traverse them.
    d->fn = step;
    d->stage = 0;
    d->started = false;
    d->done = false;
    d->state = Py_NewRef(state.ptr());
    d->args = Py_NewRef(args.ptr());
    d->locals = nullptr;
    d->sub = nullptr;
    PyObject_GC_Track(d);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(d));
}

py::object awaitable_iter(py::handle awaitable) {
    PyObject *o = awaitable.ptr();
    if (PyCoro_CheckExact(o)) return py::reinterpret_borrow<py::object>(o);
    if (PyGen_CheckExact(o)) {
        // A generator-based coroutine (types.coroutine) is awaitable as it is.
        py::object code = py::reinterpret_borrow<py::object>(o).attr("gi_code");
        // An ordinary generator lacks this flag and falls through to the am_await check, which
        // raises TypeError.
        if (code.attr("co_flags").cast<long>() & CO_ITERABLE_COROUTINE) return py::reinterpret_borrow<py::object>(o);
    }
    PyAsyncMethods *am = Py_TYPE(o)->tp_as_async;
    if (!am || !am->am_await) {
        PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression", Py_TYPE(o)->tp_name);
        throw py::error_already_set();
    }
    PyObject *it = am->am_await(o);
    if (!it) throw py::error_already_set();
    // A coroutine is refused here because __await__ must return an iterator. The message reads the
    // type's name before the reference is dropped.
    if (PyCoro_CheckExact(it) || !PyIter_Check(it)) {
        PyErr_Format(PyExc_TypeError, "__await__() returned non-iterator of type '%.100s'", Py_TYPE(it)->tp_name);
        Py_DECREF(it);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(it);
}

bool awaits_result(py::handle value) {
    if (value.is_none()) return false;
    py::object inspect = py::module_::import("inspect");
    if (!inspect.attr("isawaitable")(value).cast<bool>()) return false;
    // A coroutine is settled without importing asyncio. Of the rest, a Task gives true, a plain
    // future false, and any other awaitable true.
    if (PyCoro_CheckExact(value.ptr())) return true;
    py::object asyncio = py::module_::import("asyncio");
    return !asyncio.attr("isfuture")(value).cast<bool>() || py::isinstance(value, asyncio.attr("Task"));
}

}  // namespace qd
