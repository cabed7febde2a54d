"""The shared C++ helpers, seen from Python through the test-only module."""
import asyncio
import copy
import gc
import inspect
import json
import sys
import types
import weakref

import pytest

from quendal import _common_selftest as st

MISSING = object()


# ---------------------------------------------------------------- genuine functions


def test_generated_function_is_a_real_def_with_its_signature():
    fn = st.echo("S")
    assert isinstance(fn, types.FunctionType)
    spec = inspect.getfullargspec(fn)
    assert spec.args == ["a", "b"]
    assert spec.varargs == "rest"
    assert spec.varkw == "extra"
    assert spec.defaults == (10,)
    assert spec.kwonlyargs == ["key"]
    assert spec.kwonlydefaults == {"key": "k"}
    assert fn.__name__ == "echo"
    assert fn.__qualname__ == "selftest.echo"
    assert fn.__module__ == "quendal._common_selftest"
    assert fn.__doc__ == "Echo the arguments."
    assert not inspect.iscoroutinefunction(fn)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda f: f(1), ("S", 1, 10, (), "k", {})),
        (lambda f: f(1, 2, 3, 4), ("S", 1, 2, (3, 4), "k", {})),
        (lambda f: f(a=1, key="x", z=5), ("S", 1, 10, (), "x", {"z": 5})),
        (lambda f: f(1, b=2, y=[1]), ("S", 1, 2, (), "k", {"y": [1]})),
    ],
)
def test_generated_function_forwards_every_parameter_to_cpp(call, expected):
    assert call(st.echo("S")) == expected


@pytest.mark.parametrize(
    "call",
    [lambda f: f(), lambda f: f(1, a=2), lambda f: f(1, nope=2, **{"a": 3})],
)
def test_generated_function_binding_errors_are_the_interpreters(call):
    with pytest.raises(TypeError):
        call(st.echo(None))


def test_defaults_are_objects_not_source_text():
    marker = object()
    seen = []
    fn = st.make_function("f", [("x", "", marker), ("opt", "kw", [])], lambda state, x, opt: seen.append((x, opt)))
    assert fn.__defaults__[0] is marker
    fn()
    assert seen[0][0] is marker


def test_names_that_are_no_identifiers_still_give_a_function():
    fn = st.make_function("<lambda>", [], lambda state: state, state=3)
    assert fn.__name__ == "<lambda>" and fn() == 3
    with pytest.raises(ValueError):
        st.make_function("f", [("not valid", "")], print)
    with pytest.raises(ValueError):
        st.make_function("f", [("class", "")], print)


def test_a_cycle_through_a_generated_function_is_collected():
    class Component:
        pass

    comp = Component()
    comp.data = {}
    # component -> data -> handler -> (closure) state -> component
    comp.data["onclick"] = st.make_function("onclick", [("event", "")], lambda state, event: state, state=comp)
    assert comp.data["onclick"](None) is comp
    ref = weakref.ref(comp)
    del comp
    gc.collect()
    assert ref() is None


# ---------------------------------------------------------------- async


def test_async_function_is_a_coroutine_function_awaiting_cpp_steps():
    fn = st.adder(100)
    assert inspect.iscoroutinefunction(fn)
    assert inspect.getfullargspec(fn).args == ["first", "second"]

    async def main():
        loop = asyncio.get_running_loop()
        fut = loop.create_future()
        loop.call_later(0.01, fut.set_result, 2)

        async def one():
            await asyncio.sleep(0)
            return 1

        return await fn(one(), fut)

    assert asyncio.run(main()) == 103


def test_async_steps_see_errors_of_what_they_await():
    async def fails(exc):
        await asyncio.sleep(0)
        raise exc

    async def ok():
        return 1

    assert asyncio.run(st.adder(0)(ok(), fails(KeyError("k")))) == "caught"
    with pytest.raises(ValueError, match="boom"):
        asyncio.run(st.adder(0)(ok(), fails(ValueError("boom"))))
    with pytest.raises(TypeError, match="can't be used in 'await' expression"):
        asyncio.run(st.adder(0)(ok(), 5))


def test_async_driver_send_throw_close_like_a_coroutine():
    @types.coroutine
    def asks():
        got = yield "question"
        return got

    async def ok():
        return 1

    drv = st.drive(10, (ok(), asks()))
    assert drv.send(None) == "question"  # yields pass straight up
    with pytest.raises(StopIteration) as stop:
        drv.send(5)
    assert stop.value.value == 16
    with pytest.raises(RuntimeError, match="cannot reuse"):
        drv.send(None)

    drv = st.drive(0, (ok(), asks()))
    drv.send(None)
    with pytest.raises(StopIteration) as stop:
        drv.throw(KeyError("x"))  # the body catches KeyError from its await
    assert stop.value.value == "caught"

    drv = st.drive(0, (ok(), asks()))
    drv.send(None)
    assert drv.close() is None
    with pytest.raises(RuntimeError):
        drv.send(None)


def test_async_driver_takes_many_ready_awaits_in_constant_stack():
    async def ready():
        return None

    n = 200_000  # far beyond what one C stack frame per await could hold
    assert asyncio.run(st.drive_all(tuple(ready() for _ in range(n)))) == n


def test_async_driver_cycle_is_collected():
    class Holder:
        pass

    h = Holder()
    fut_loop = asyncio.new_event_loop()
    try:
        fut = fut_loop.create_future()
        h.drv = st.drive(h, (fut, fut))  # holder -> driver -> state -> holder
        ref = weakref.ref(h)
        del h, fut
        gc.collect()
        assert ref() is None
    finally:
        fut_loop.close()


# ---------------------------------------------------------------- late binding


def test_module_names_are_looked_up_at_call_time(monkeypatch):
    monkeypatch.setattr(st, "hook", lambda *a: ("first", a))
    assert st.call_late("hook", 1) == ("first", (1,))
    monkeypatch.setattr(st, "hook", lambda *a: "second")
    assert st.call_late("hook") == "second"
    with pytest.raises(NameError, match="name 'nothing_here' is not defined"):
        st.call_late("nothing_here")


def test_builtins_are_looked_up_at_call_time(monkeypatch):
    import builtins

    assert st.call_builtin("format", 7, "03d") == "007"
    monkeypatch.setattr(builtins, "format", lambda *a: ("mine",) + a)
    assert st.call_builtin("format", 7, "03d") == ("mine", 7, "03d")
    with pytest.raises(AttributeError):
        st.call_builtin("no_such_builtin")


def test_late_imports(monkeypatch):
    fake = types.ModuleType("qd_fake_mod")
    fake.thing = 42
    monkeypatch.setitem(sys.modules, "qd_fake_mod", fake)
    assert st.import_module("qd_fake_mod") is fake
    assert st.from_import("qd_fake_mod", "thing") == 42
    fake.thing = 43
    assert st.from_import("qd_fake_mod", "thing") == 43
    # a submodule counts as the attribute
    import quendal

    monkeypatch.delattr(quendal, "_common_selftest", raising=False)
    assert st.from_import("quendal", "_common_selftest") is sys.modules["quendal._common_selftest"]
    with pytest.raises(ImportError, match="cannot import name 'missing' from 'qd_fake_mod'") as err:
        st.from_import("qd_fake_mod", "missing")
    assert err.value.name == "qd_fake_mod"
    with pytest.raises(ModuleNotFoundError):
        st.from_import("qd_no_such_module", "x")


# ---------------------------------------------------------------- classes


def test_make_class_builds_a_new_class_each_call():
    class Base:
        pass

    a = st.make_class("myprops", (Base,), {"x": 1})
    b = st.make_class("myprops", (Base,), {"x": 1})
    assert a is not b and issubclass(a, Base) and type(a) is type
    assert a.__name__ == "myprops" and a.__module__ == "quendal._common_selftest" and a().x == 1


@pytest.mark.parametrize("cls", [st.SampleDict, st.SubSampleDict])
def test_dict_type_is_a_subclassable_dict_with_instance_dict(cls):
    d = cls({"a": 1}, b=2)
    assert isinstance(d, dict) and d == {"a": 1, "b": 2}
    d.flag = True
    assert d.__dict__ == {"flag": True} and "flag" not in d
    assert json.dumps(d) == '{"a": 1, "b": 2}'
    c = copy.deepcopy(d)
    assert type(c) is cls and c == d and c.flag is True
    weakref.ref(d)

    class Py(cls):
        def __setitem__(self, k, v):
            super().__setitem__(k, v * 2)

    p = Py()
    p["x"] = 2
    assert p == {"x": 4} and isinstance(p, cls)
    assert cls.__module__ == "quendal._common_selftest"
    assert issubclass(st.SubSampleDict, st.SampleDict)


@pytest.mark.parametrize("cls", [st.SampleDict, st.SubSampleDict])
@pytest.mark.parametrize("through", ["item", "attribute", "python_subclass"])
def test_dict_type_cycles_are_collected(cls, through):
    class Owner:
        pass

    owner = Owner()
    if through == "python_subclass":
        d = type("Sub", (cls,), {})()
    else:
        d = cls()
    owner.data = d
    if through == "attribute":
        d.back = owner
    else:
        d["back"] = owner
    ref = weakref.ref(owner)
    dref = weakref.ref(d)
    del owner, d
    gc.collect()
    assert ref() is None and dref() is None


def test_object_type_has_a_dict_and_its_cycles_are_collected():
    obj = st.SampleObject()
    obj.me = obj
    obj.__dict__["x"] = 1
    assert obj.x == 1
    sub = type("Sub", (st.SampleObject,), {})()
    sub.me = sub
    refs = [weakref.ref(obj), weakref.ref(sub)]
    del obj, sub
    gc.collect()
    assert [r() for r in refs] == [None, None]


# ---------------------------------------------------------------- options


def test_read_and_pop_option():
    kw = {"size": 3, "none": None}
    assert st.read_option(kw, "size", 1) == 3
    assert st.read_option(kw, "none", 1) is None
    assert st.read_option(kw, "absent", 1) == 1
    assert st.pop_option(kw, "size", 1) == 3 and kw == {"none": None}
    assert st.pop_option(kw, "size", 1) == 1


# ---------------------------------------------------------------- errors


class Halt(BaseException):
    """Stands for the failures no module handles itself (interrupts, exits, cancellation)."""


def raiser(exc):
    def fail():
        raise exc

    return fail


def frames(tb):
    names = []
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return names


def drive(awaitable):
    """Runs an awaitable that never suspends; its result."""
    with pytest.raises(StopIteration) as stop:
        awaitable.send(None)
    return stop.value.value


def test_ordinary_exception_gives_the_exception_with_its_traceback():
    error = ValueError("bad")
    exc = st.catch_ordinary(raiser(error))
    assert exc is error
    assert "fail" in frames(exc.__traceback__)
    assert st.catch_ordinary(lambda: None) is None


@pytest.mark.parametrize("kind, expected", [("value", ValueError("from C++")),
                                            ("std", RuntimeError("plain C++ failure"))])
def test_cpp_failures_count_as_their_python_exceptions(kind, expected):
    exc = st.catch_ordinary(None, kind)
    assert type(exc) is type(expected) and exc.args == expected.args
    with pytest.raises(type(expected)) as err:
        st.guarded_call(None, kind)
    assert err.value.args == expected.args


@pytest.mark.parametrize("exc", [Halt(), KeyboardInterrupt(), SystemExit(3), asyncio.CancelledError()])
def test_failures_outside_the_exception_family_pass_through(exc):
    for call in (lambda: st.catch_ordinary(raiser(exc)), lambda: st.call_c(raiser(exc), "fetch"),
                 lambda: st.call_c(raiser(exc), "drop"), lambda: drive(st.await_ordinary(co_raising(exc)))):
        with pytest.raises(type(exc)) as err:
            call()
        assert err.value is exc


def test_pending_errors_fetched_or_dropped():
    error = KeyError("k")
    exc = st.call_c(raiser(error), "fetch")
    assert exc is error and "fail" in frames(exc.__traceback__)
    assert st.call_c(raiser(error), "drop") == "dropped"
    assert st.call_c(lambda: 7, "drop") == 7


def test_guarded_slot_hands_results_and_python_errors_through():
    assert st.guarded_call(lambda: [1]) == [1]
    error = LookupError("x")
    with pytest.raises(LookupError) as err:
        st.guarded_call(raiser(error))
    assert err.value is error


async def co_raising(exc):
    raise exc


async def co_value(value):
    return value


def test_async_body_sees_ordinary_failures_of_its_awaits():
    assert drive(st.await_ordinary(co_value(5))) == ("ok", 5)
    error = ValueError("late")
    assert drive(st.await_ordinary(co_raising(error))) is error


# ---------------------------------------------------------------- values


class Loud:
    """Neither its truth value nor its comparisons can be had."""

    def __bool__(self):
        raise ZeroDivisionError("bool")

    def __eq__(self, other):
        raise ZeroDivisionError("eq")

    __lt__ = __eq__
    __hash__ = object.__hash__


LOUD = Loud()


class LoudFormat:
    def __format__(self, spec):
        raise ZeroDivisionError("format")


LOUD_FORMAT = LoudFormat()


class Bag:
    def __contains__(self, item):
        raise ZeroDivisionError("in")


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: st.truthy([]), False),
        (lambda: st.truthy("x"), True),
        (lambda: st.equals(1, 1.0), True),
        (lambda: st.equals("a", "b"), False),
        (lambda: st.equals_text("main", "main"), True),
        (lambda: st.equals_text(b"main", "main"), False),
        (lambda: st.less(1, 2), True),
        (lambda: st.less("b", "a"), False),
        (lambda: st.contains([1, 2], 2), True),
        (lambda: st.contains("abc", "d"), False),
        (lambda: st.contains([LOUD], LOUD), True),  # identity first, as `in`
    ],
)
def test_truth_and_comparisons_answer_as_the_interpreter(call, expected):
    assert call() is expected


@pytest.mark.parametrize(
    "call",
    [
        lambda: st.truthy(LOUD),
        lambda: st.equals(LOUD, 1),
        lambda: st.equals_text(LOUD, "x"),
        lambda: st.less(LOUD, 1),
        lambda: st.contains(Bag(), 1),
        lambda: st.contains(5, 1),
        lambda: st.formatted(LOUD_FORMAT),
    ],
)
def test_truth_and_comparison_errors_propagate(call):
    with pytest.raises((ZeroDivisionError, TypeError)):
        call()


def test_formatted_is_the_text_of_an_f_string():
    class Money:
        def __format__(self, spec):
            return "12 EUR"

        def __str__(self):
            return "not used"

    for value in (1.0, 7, "x", None, Money()):
        assert st.formatted(value) == f"{value}"


def test_ambiguous_truth_values_raise():
    np = pytest.importorskip("numpy")
    with pytest.raises(ValueError, match="ambiguous"):
        st.truthy(np.array([1, 2]))
    with pytest.raises(ValueError, match="ambiguous"):
        st.truthy(np.array([1, 2]) == np.array([1, 3]))


# ---------------------------------------------------------------- specs


def test_function_spec_in_one_expression():
    fn = st.spec_function("pkg.mod", "show", [("a",), ("b", "", 2)])
    assert (fn.__name__, fn.__qualname__, fn.__module__, fn.__doc__) == ("show", "show", "pkg.mod", None)
    assert str(inspect.signature(fn)) == "(a, b=2)"
    assert fn(1) == ("S", 1, 2)
    later = st.spec_function("pkg.mod", "later", [], "outer.<locals>.later", "Waits.", True)
    assert later.__qualname__ == "outer.<locals>.later" and later.__doc__ == "Waits."
    assert inspect.iscoroutinefunction(later)


def test_method_spec_puts_self_first_and_qualifies_the_name():
    cls = st.make_class("Box", (), {})
    cls.put = st.spec_method("pkg.mod", "Box", "put", [("item",), ("kw", "kw", None)], "Puts it.")
    assert cls.put.__qualname__ == "Box.put" and cls.put.__module__ == "pkg.mod"
    assert cls.put.__doc__ == "Puts it."
    assert str(inspect.signature(cls.put)) == "(self, item, *, kw=None)"
    box = cls()
    assert box.put(3, kw=4) == ("S", box, 3, 4)


# ---------------------------------------------------------------- with-blocks


class Block:
    def __init__(self, log, swallow=False):
        self.log, self.swallow = log, swallow

    def __enter__(self):
        self.log.append("enter")
        return "ignored"

    def __exit__(self, *exc):
        self.log.append(("exit",) + exc)
        return self.swallow


def test_with_block_runs_enter_body_exit_and_gives_the_result():
    log = []
    assert st.with_block(Block(log), lambda: log.append("body") or 42) == 42
    assert log == ["enter", "body", ("exit", None, None, None)]
    log.clear()
    assert st.with_block_void(Block(log), lambda: 42) is None
    assert log == ["enter", ("exit", None, None, None)]


@pytest.mark.parametrize("error", [KeyError("k"), Halt()])
def test_with_block_hands_the_failure_to_exit(error):
    log = []
    with pytest.raises(type(error)) as err:
        st.with_block(Block(log), raiser(error))
    assert err.value is error
    assert log[0] == "enter"
    kind, value, tb = log[1][1:]
    assert kind is type(error) and value is error and "fail" in frames(tb)


@pytest.mark.parametrize("kind, expected", [("value", ValueError), ("std", RuntimeError)])
def test_with_block_hands_cpp_failures_to_exit(kind, expected):
    log = []
    with pytest.raises(expected):
        st.with_block(Block(log), None, kind)
    assert log[1][1] is expected and isinstance(log[1][2], expected)
    log.clear()
    assert st.with_block(Block(log, swallow=True), None, kind) is None
    assert log[1][1] is expected


def test_a_true_exit_suppresses_the_failure():
    log = []
    assert st.with_block(Block(log, swallow=1), raiser(ValueError("v"))) is None
    assert log[1][1] is ValueError


def test_with_block_takes_the_protocol_from_the_type():
    log = []

    class EnterOnly:
        def __enter__(self):
            log.append("enter")

    for cm in (object(), EnterOnly()):
        with pytest.raises(AttributeError) as err:
            st.with_block(cm, lambda: log.append("body"))
        assert err.value.args == ("__exit__",)
    holder = types.SimpleNamespace(__enter__=lambda: None, __exit__=lambda *a: None)
    with pytest.raises(AttributeError):
        st.with_block(holder, lambda: log.append("body"))
    assert log == []
