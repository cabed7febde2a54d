import asyncio
import inspect
import sys
import types

import pytest

linkstep = pytest.importorskip("quendal.qd_core.linkstep")
from quendal.qd_core import main as core_main  # noqa: E402

Linkstep = linkstep.Linkstep


class Comp:
    def __init__(self, cid):
        self.id = cid


@pytest.fixture
def env(monkeypatch):
    """A fresh component manager, a recorded update_cm, a recognisable step event and a fake
    runtime whose refresh is logged."""
    manager = core_main.ComponentManager()
    log = []
    monkeypatch.setattr(linkstep, "getcm", lambda: manager)
    monkeypatch.setattr(linkstep, "update_cm", lambda cid: log.append(("update_cm", cid)))
    monkeypatch.setattr(linkstep, "handle_event_data", lambda event, data: ("step", event, data))
    runtime = types.ModuleType("parlune")
    runtime.refresh = lambda: log.append("refresh")
    monkeypatch.setitem(sys.modules, "parlune", runtime)

    def component(handlers=None, **extra):
        record = manager.add_component("vuetify", {}, handlers)
        record.update(extra)
        return Comp(record["id"]), record

    return types.SimpleNamespace(manager=manager, log=log, component=component, runtime=runtime)


def handler_of(record, key="click"):
    return record["handlers"][key]


def test_chain_attributes_and_first_then_installs(env):
    comp, record = env.component()
    chain = Linkstep(comp)
    assert (chain.component, chain.event_type, chain.event_data, chain.queue, chain._cm) == (
        comp, "click", None, [], env.manager)
    assert record["handlers"] is None

    def first():
        env.log.append("first")

    def second():
        env.log.append("second")

    assert chain.then(first, outputs="o") is chain
    assert chain.queue == [{"func": first, "inputs": None, "outputs": "o"}]
    assert list(record["handlers"]) == ["click"] and env.log == [("update_cm", comp.id)]
    installed = handler_of(record)
    assert list(inspect.signature(installed).parameters) == ["event"]

    chain.then(second)
    assert handler_of(record) is installed and env.log == [("update_cm", comp.id)]
    env.log.clear()
    assert installed("ev") is None
    assert env.log == ["first", "refresh", "second"]


def test_single_step_never_refreshes(env):
    comp, record = env.component()
    Linkstep(comp).then(lambda: env.log.append("only"))
    env.log.clear()
    handler_of(record)("ev")
    assert env.log == ["only"]


def test_empty_chain_runs_prior_and_conversion_only(env, monkeypatch):
    seen = []
    monkeypatch.setattr(linkstep, "handle_event_data", lambda e, d: seen.append(("conv", e, d)))
    comp, record = env.component({"click": seen.append})
    chain = Linkstep(comp, "click", {"k": 1})
    assert chain.build() is comp
    assert handler_of(record)("raw") is None
    assert seen == ["raw", ("conv", "raw", {"k": 1})]


def zero():
    return ("zero",)


def one(x):
    return ("one", x)


def pair(a, b):
    return ("pair", a, b)


def spread(*args):
    return ("spread",) + args


def defaults(a=1, b=2):
    return ("defaults", a, b)


def needs_one_of_two(a, b=None):
    return ("needs", a, b)


class Holder:
    def method(self, x):
        return ("method", x)


STEP_EVENT = ("step", "ev", None)


@pytest.mark.parametrize(
    "func, args, kwargs, expected",
    [
        (pair, ([1, 2],), {}, ("pair", 1, 2)),
        (pair, (), {"inputs": [1, 2]}, ("pair", 1, 2)),
        (pair, ("ignored",), {"inputs": [1, 2]}, ("pair", 1, 2)),
        (one, ((1, 2),), {}, ("one", (1, 2))),
        (spread, ([],), {}, ("spread",)),
        (one, (5,), {}, ("one", 5)),
        (one, (0,), {}, ("one", 0)),
        (zero, (), {}, ("zero",)),
        (one, (), {}, ("one", STEP_EVENT)),
        (spread, (), {}, ("spread",)),
        (defaults, (), {}, ("defaults", 1, 2)),
        (needs_one_of_two, (), {}, ("needs", STEP_EVENT, None)),
        (Holder().method, (), {}, ("method", STEP_EVENT)),
    ],
    ids=["list-positional", "list-keyword", "keyword-wins", "tuple", "empty-list", "number", "zero",
         "no-params", "one-param", "varargs", "all-defaulted", "two-params", "bound-method"],
)
def test_call_forms(env, func, args, kwargs, expected):
    comp, record = env.component()
    results = []
    Linkstep(comp).then(func, *args, **kwargs).then(lambda r: results.append(r))
    handler_of(record)("ev")
    assert results == [expected]


def test_previous_result_or_step_event(env):
    comp, record = env.component()
    got = []
    Linkstep(comp).then(lambda: 3).then(got.append).then(lambda: None).then(got.append)
    handler_of(record)("ev")
    assert got == [3, STEP_EVENT]


def test_each_step_runs_once(env):
    """A step that cannot take the previous result is called without it, once; a step whose own
    body raises TypeError is not called again."""
    comp, record = env.component()
    calls = []

    def takes_nothing():
        calls.append("takes_nothing")
        return "done"

    def broken(x=None):
        calls.append(("broken", x))
        raise TypeError("inside the step")

    Linkstep(comp).then(lambda: 1).then(takes_nothing).then(broken).then(calls.append)
    with pytest.raises(TypeError, match="inside the step"):
        handler_of(record)("ev")
    assert calls == ["takes_nothing", ("broken", "done")]


def test_unreadable_signature_falls_back_to_retry(env, monkeypatch):
    monkeypatch.setattr(linkstep, "handle_event_data", lambda e, d: [3, 9, 1])
    comp, record = env.component()
    got = []
    # max has no readable signature: called with no argument first, then with the step event
    Linkstep(comp).then(max).then(got.append)
    handler_of(record)("ev")
    assert got == [9]


def test_prior_handler_runs_first_with_the_raw_event(env):
    prior = []
    comp, record = env.component({"click": prior.append, "other": print})
    steps = []
    Linkstep(comp).then(steps.append)
    assert set(record["handlers"]) == {"click", "other"}
    handler_of(record)("raw")
    assert prior == ["raw"] and steps == [("step", "raw", None)]


def test_two_chains_nest(env):
    comp, record = env.component()
    order = []
    Linkstep(comp).then(lambda: order.append("first chain"))
    Linkstep(comp).then(lambda: order.append("second chain"))
    handler_of(record)("ev")
    assert order == ["first chain", "second chain"]


def test_event_data_is_fixed_at_build(env):
    comp, record = env.component()
    got = []
    chain = Linkstep(comp, "onchange", "before").then(got.append)
    chain.event_data = "after"
    handler_of(record, "onchange")("ev")
    assert got == [("step", "ev", "before")]


def test_unknown_component_is_reported(env, capsys):
    chain = Linkstep(Comp("nope"))
    assert chain.then(print) is chain
    assert capsys.readouterr().out == "[Linkstep.build] ERROR: component nope not found in cm\n"
    assert env.log == [] and env.manager.components == {}
    assert chain.build().id == "nope"


def test_record_without_handlers_key(env):
    comp, record = env.component()
    del record["handlers"]
    with pytest.raises(KeyError):
        Linkstep(comp).then(print)


def test_missing_step_function_fails_when_reached(env):
    comp, record = env.component()
    ran = []
    chain = Linkstep(comp).then(lambda: ran.append(1))
    chain.queue.append({"func": None, "inputs": None, "outputs": None})
    with pytest.raises(TypeError):
        handler_of(record)("ev")
    assert ran == [1]


@pytest.mark.parametrize("runtime", ["refresh raises", "no runtime"])
def test_refresh_failures_are_ignored(env, monkeypatch, runtime):
    if runtime == "no runtime":
        monkeypatch.setitem(sys.modules, "parlune", None)
    else:
        def refresh():
            raise RuntimeError("no socket")

        env.runtime.refresh = refresh
    comp, record = env.component()
    order = []
    Linkstep(comp).then(lambda: order.append(1)).then(lambda: order.append(2))
    handler_of(record)("ev")
    assert order == [1, 2]


# --------------------------------------------------------------------------
# coroutine steps


def test_coroutine_step_is_awaited_before_the_next(env):
    comp, record = env.component()
    order = []

    async def slow():
        await asyncio.sleep(0)
        order.append("slow")
        return 4

    Linkstep(comp).then(slow).then(lambda x: order.append(("next", x)))
    handler = handler_of(record)
    assert inspect.iscoroutinefunction(handler)
    assert asyncio.run(handler("ev")) is None
    assert order == ["slow", ("next", 4)] and env.log.count("refresh") == 1


def test_later_coroutine_step_turns_the_handler_async(env):
    comp, record = env.component()
    order = []

    async def later(x):
        order.append(("later", x))

    chain = Linkstep(comp).then(lambda: "a")
    sync_handler = handler_of(record)
    assert not inspect.iscoroutinefunction(sync_handler)
    chain.then(later)
    handler = handler_of(record)
    assert inspect.iscoroutinefunction(handler)
    asyncio.run(handler("ev"))
    assert order == [("later", "a")]
    assert env.log.count("refresh") == 1


def test_awaitable_results_and_async_prior_are_awaited(env):
    order = []

    async def prior(event):
        order.append(("prior", event))

    async def work(x):
        order.append(("work", x))
        return "w"

    comp, record = env.component({"click": prior})
    Linkstep(comp).then(lambda: work(1)).then(order.append)
    handler = handler_of(record)
    assert inspect.iscoroutinefunction(handler)
    asyncio.run(handler("ev"))
    assert order == [("prior", "ev"), ("work", 1), "w"]


def test_sync_handler_hands_back_an_unexpected_awaitable(env):
    comp, record = env.component()
    order = []

    async def work():
        order.append("work")
        return 2

    Linkstep(comp).then(lambda: work()).then(order.append)
    handler = handler_of(record)
    assert not inspect.iscoroutinefunction(handler)
    rest = handler("ev")
    assert order == [] and inspect.isawaitable(rest)

    async def drive():
        return await rest

    assert asyncio.run(drive()) is None
    assert order == ["work", 2]


def test_chain_through_the_dispatcher_refreshes_the_page_between_steps(monkeypatch):
    vuetify = pytest.importorskip("quendal.qd_core.vuetify").vuetify
    pytest.importorskip("quendal.qd_modules.relaydesk")
    import quendal  # noqa: F401  (installs the top-level runtime name)
    runtime = pytest.importorskip("parlune")
    testing = pytest.importorskip("quendal.testing")

    refreshed = []
    real_refresh = runtime.refresh

    def counting_refresh(*args, **kwargs):
        refreshed.append(len(order))
        return real_refresh(*args, **kwargs)

    monkeypatch.setattr(runtime, "refresh", counting_refresh)
    order = []

    async def middle(x):
        await asyncio.sleep(0)
        order.append(("middle", x))

    with testing.Session() as session:
        button = vuetify("<el-button @click=\"onserver('click')\">go</el-button>")
        Linkstep(button).then(lambda: order.append("first") or "r").then(middle).then(
            lambda: order.append("last"))
        session.flush()
        frames = session.event(button, "click")
    assert order == ["first", ("middle", "r"), "last"]
    assert refreshed == [1, 2]
    assert [f["type"] for f in frames].count("server_mutation") >= 2


@pytest.mark.parametrize("attach", ["plain function returning a coroutine", "coroutine step queued directly"])
def test_dispatcher_awaits_the_rest_of_a_plain_chain(capsys, attach):
    """A chain whose installed handler is a plain function still runs a step's awaitable to the
    end when the event dispatcher calls it; a failure after the await is reported as usual."""
    vuetify = pytest.importorskip("quendal.qd_core.vuetify").vuetify
    pytest.importorskip("quendal.qd_modules.relaydesk")
    testing = pytest.importorskip("quendal.testing")
    order = []

    async def work(x="-"):
        await asyncio.sleep(0)
        order.append(("work", x))
        return "w"

    def fail(x):
        order.append(("fail", x))
        raise ValueError("after the await")

    with testing.Session() as session:
        button = vuetify("<el-button @click=\"onserver('click')\">go</el-button>")
        chain = Linkstep(button).then(lambda: order.append("first") or 1)
        if attach == "coroutine step queued directly":
            chain.queue.append({"func": work, "inputs": None, "outputs": None})
        else:
            chain.then(lambda x: work(x))
        chain.then(fail)
        handler = session.components[button.id]["handlers"]["click"]
        assert not inspect.iscoroutinefunction(handler)
        session.flush()
        frames = session.event(button, "click")
    assert order == ["first", ("work", 1), ("fail", "w")]
    notes = [f["data"] for f in frames if f.get("func") == "notify"]
    assert [(n["title"], n["msg"]) for n in notes] == [("App Error", "after the await")]
    assert "An error occurred in event handler: after the await" in capsys.readouterr().out
