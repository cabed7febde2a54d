"""Page lifecycle notifications: registry lookup, the load and enter hooks, calls from the page,
and the failure path of a hook."""
import inspect
import sys
import types

import pytest

pytest.importorskip("quendal.parlune")

from quendal.qd_core import main  # noqa: E402
from quendal.qd_modules import errors, pages  # noqa: E402
from quendal.testing import Session, run  # noqa: E402


class Recorder:
    def __init__(self, result=None, calls_through=None):
        self.calls = []
        self.result = result
        self.through = calls_through

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.through is not None:
            return self.through(*args, **kwargs)
        return self.result


@pytest.fixture
def env(monkeypatch):
    """A client, an empty page registry, recorders on the refresh and the error hook."""
    rt = pages.qd
    monkeypatch.setattr(rt.modules, "_data", {})
    refresh = Recorder(calls_through=rt.refresh_page)
    monkeypatch.setattr(rt, "refresh_page", refresh)
    handled = []

    async def my_error_handle(e):
        handled.append(e)
    monkeypatch.setattr(errors, "my_error_handle", my_error_handle)
    # an unrelated top-level `errors` module must never be used
    stray = types.ModuleType("errors")

    async def stray_handle(e):
        raise AssertionError("the top-level errors module was used")
    stray.my_error_handle = stray_handle
    monkeypatch.setitem(sys.modules, "errors", stray)

    with Session() as s:
        s.flush()
        env = types.SimpleNamespace(s=s, rt=rt, refresh=refresh, handled=handled, log=[])
        yield env


def page_module(env, key, **hooks):
    module = types.ModuleType(key)
    for name, fn in hooks.items():
        setattr(module, name, fn)
    env.rt.modules.add(key, module)
    return module


def notify(env, msg, pagename, **extra):
    """Await front_notify as the server does; report the contexts it left behind."""
    data = {"pagename": pagename, "msg": msg, **extra}

    async def go():
        result = await pages.front_notify(env.s.state, env.s.clientid, data)
        return result, main.config.cp, main.context_page.get(), main.ctx_clientid.get()
    return run(go())


def notes(env):
    return [f["data"] for f in env.s.flush()
            if isinstance(f, dict) and f.get("func") == "notify"]


def refreshed(env):
    return [(kw["pagename"], kw["session_state"] is env.s.state) for _, kw in env.refresh.calls]


def test_signatures_and_docs():
    assert inspect.iscoroutinefunction(pages.front_notify)
    assert inspect.getfullargspec(pages.front_notify).args == ["session_state", "clientid", "data"]
    assert not inspect.iscoroutinefunction(pages.notify_front_refresh)
    assert inspect.getfullargspec(pages.notify_front_refresh).args == ["pagename", "clientid"]
    doc = pages.front_notify.__doc__
    assert doc.startswith("处理前端通知")
    assert all(w in doc for w in ("会话状态", "客户端ID", "通知数据", "处理结果代码"))
    doc = pages.notify_front_refresh.__doc__
    assert doc.startswith("通知前端刷新页面") and "页面名称" in doc and "客户端ID" in doc
    assert pages.qd is __import__("parlune")


def test_load_hook_of_the_main_page(env):
    page_module(env, "main", onPageLoad=lambda: env.log.append("load"),
                onPageEnter=lambda: env.log.append("enter"))
    assert notify(env, "pageLoaded", "main") == (0, "main", "main", env.s.clientid)
    assert env.log == ["load"] and refreshed(env) == [("main", True)]
    assert notes(env) == []


def test_enter_hook_of_a_nested_page(env):
    page_module(env, "pages.sales.q1", onPageEnter=lambda: env.log.append("enter"),
                onPageLoad=lambda: env.log.append("load"))
    assert notify(env, "activate", "sales___q1") == (0, "second_sales___q1", "sales___q1", env.s.clientid)
    assert env.log == ["enter"] and refreshed(env) == []


@pytest.mark.parametrize("msg,key,hooks", [
    ("pageLoaded", "pages.report", {}),
    ("pageLoaded", "pages.elsewhere", {"onPageLoad": None}),
    ("activate", "pages.report", {"onPageLoad": None}),
    ("activate", "pages.report", {}),
])
def test_nothing_to_run(env, msg, key, hooks):
    page_module(env, key, **{k: (lambda: env.log.append(k)) for k in hooks})
    assert notify(env, msg, "report")[0] == -1
    assert env.log == [] and refreshed(env) == []


@pytest.mark.parametrize("pagename,cp", [("report", "report"), ("", "main"), ("main", "main")])
def test_other_kinds_only_set_the_contexts(env, pagename, cp):
    page_module(env, "main", onPageLoad=lambda: env.log.append("load"))
    assert notify(env, "hello", pagename) == (-1, cp, pagename, env.s.clientid)
    assert env.log == [] and refreshed(env) == []


def test_empty_page_name(env):
    page_module(env, "pages.", onPageLoad=lambda: env.log.append("load"))
    assert notify(env, "pageLoaded", "") == (0, "second_", "", env.s.clientid)
    assert env.log == ["load"] and refreshed(env) == [("", True)]


def test_call_python(env, monkeypatch):
    handle = Recorder()
    monkeypatch.setattr(env.rt.util, "event_handle", handle)
    options = {"func": "go", "args": [1]}
    assert notify(env, "call_python", "nowhere", options=options)[0] == 0
    assert handle.calls == [((options,), {})]

    async def later(opts):
        env.log.append(("async call", opts))
    monkeypatch.setattr(env.rt.util, "event_handle", later)
    assert notify(env, "call_python", "main", options=options)[0] == 0
    assert env.log == [("async call", options)]

    with pytest.raises(KeyError):
        notify(env, "call_python", "main")


def test_async_hooks_are_awaited(env):
    async def load():
        env.log.append("async load")

    async def enter():
        env.log.append("async enter")
    page_module(env, "main", onPageLoad=load, onPageEnter=enter)
    assert notify(env, "pageLoaded", "main")[0] == 0
    assert notify(env, "activate", "main")[0] == 0
    assert env.log == ["async load", "async enter"] and refreshed(env) == [("main", True)]


def failing(exc, is_async=False):
    if is_async:
        async def hook():
            raise exc
    else:
        def hook():
            raise exc
    return hook


@pytest.mark.parametrize("is_async", [False, True])
@pytest.mark.parametrize("msg,hook,refreshes", [
    ("pageLoaded", "onPageLoad", [("docs___intro", True)]),
    ("activate", "onPageEnter", []),
])
def test_failing_hook(env, msg, hook, refreshes, is_async):
    exc = ValueError("hook broke")
    page_module(env, "pages.docs.intro", **{hook: failing(exc, is_async)})
    assert notify(env, msg, "docs___intro")[0] == 0
    assert notes(env) == [{"title": "App Error", "msg": "hook broke", "type": "error", "duration": 4500,
                           "position": "top-right", "dangerouslyUseHTMLString": False}]
    assert env.handled == [exc] and refreshed(env) == refreshes


@pytest.mark.parametrize("msg,hook", [("pageLoaded", "onPageLoad"), ("activate", "onPageEnter")])
def test_missing_error_hook_propagates(env, monkeypatch, msg, hook):
    monkeypatch.delattr(errors, "my_error_handle")
    page_module(env, "main", **{hook: failing(KeyError("k"))})
    with pytest.raises(ImportError):
        notify(env, msg, "main")
    assert [n["msg"] for n in notes(env)] == ["'k'"] and refreshed(env) == []


def test_hook_interrupts_are_not_caught(env):
    class Stop(BaseException):
        pass
    page_module(env, "main", onPageLoad=failing(Stop()))
    with pytest.raises(Stop):
        notify(env, "pageLoaded", "main")
    assert notes(env) == [] and refreshed(env) == []


def test_notify_front_refresh(env, monkeypatch):
    states = Recorder(calls_through=env.rt.get_state_copy)
    active = Recorder(result=["ignored"])
    monkeypatch.setattr(env.rt, "get_state_copy", states)
    monkeypatch.setattr(env.rt, "get_active_components", active)
    seen = []

    async def go():
        result = pages.notify_front_refresh("sales___q1", clientid=env.s.clientid)
        seen.append((main.context_page.get(), main.ctx_clientid.get()))
        return result
    assert run(go()) is None
    assert seen == [("sales___q1", env.s.clientid)]
    assert states.calls == [((env.s.clientid,), {})]
    assert active.calls == [((env.s.state, "sales___q1"), {"clientid": env.s.clientid})]
    assert env.s.flush() == []
