"""The component event dispatcher: lookup, page context, parameter counting, the event object,
the data merge and the failure report."""
import asyncio
import functools
import inspect
import io

import pytest

pytest.importorskip("quendal.parlune")

from quendal.qd_core import main  # noqa: E402
from quendal.qd_modules import relaydesk  # noqa: E402
from quendal.testing import Session, run  # noqa: E402


@pytest.fixture
def s():
    with Session() as session:
        session.flush()
        yield session


def add(s, handlers, page="second_sales", options=None, content=...):
    if content is ...:
        content = {"template": "<div></div>", "options": {} if options is None else options}
    record = s.manager.add_component("vuetify", content, handlers)
    record["page"] = page
    record["sent"] = True
    return record


def dispatch(s, target, key, value=None, data=None, binary=None):
    """Await the dispatcher as the server does; report the page context it left behind."""
    async def go():
        result = await relaydesk.handle_component_event(s.state, target, key, value, data, binary)
        return result, main.context_page.get(), main.config.cp
    return run(go())


def notes(s):
    return [f["data"] for f in s.flush()
            if isinstance(f, dict) and f.get("type") == "server_command" and f.get("func") == "notify"]


def test_signature_and_media_handlers():
    for fn, params in ((relaydesk.handle_component_event,
                        ["session_state", "target_id", "type", "value", "front_data", "binary_data"]),
                       (relaydesk.media_handler, ["request"]),
                       (relaydesk.media_handler2, ["scope", "receive", "send"])):
        assert inspect.iscoroutinefunction(fn)
        assert inspect.getfullargspec(fn).args == params
    assert inspect.getfullargspec(relaydesk.media_handler2).varkw is not None
    doc = relaydesk.handle_component_event.__doc__
    assert doc.startswith("处理组件事件")
    words = ["会话状态", "目标组件ID", "事件类型", "事件值", "前端数据", "二进制数据"]
    assert [doc.index(w) for w in words] == sorted(doc.index(w) for w in words)
    assert relaydesk.media_handler.__doc__ == "处理媒体文件请求"
    assert relaydesk.media_handler2.__doc__ == "处理媒体文件请求（ASGI风格）"
    assert run(relaydesk.media_handler(object())) is None
    assert run(relaydesk.media_handler2(1, 2, 3, extra=4)) is None
    with pytest.raises(TypeError):
        relaydesk.handle_component_event(1, 2, 3, 4, 5)
    assert relaydesk.qd is __import__("parlune")


def test_events_that_reach_no_handler(s):
    called = []
    s.state["cid"] = "before"
    for handlers in ({}, None):
        rec = add(s, handlers)
        assert dispatch(s, rec["id"], "click") == (None, "main", "main")
    assert dispatch(s, "no-such-id", "click") == (None, "main", "main")

    # a key the component did not register: the page is switched, nothing else
    rec = add(s, {"click": lambda: called.append(1)})
    assert dispatch(s, rec["id"], "change") == (None, "second_sales", "second_sales")
    # a key registered with None: the page is switched, "cid" is not written
    rec = add(s, {"click": None}, page="second_other")
    assert dispatch(s, rec["id"], "click") == (None, "second_other", "second_other")
    assert called == [] and s.state["cid"] == "before" and notes(s) == []


def test_an_event_looks_its_record_up_without_listing_the_page(s, monkeypatch):
    # A click costs one look-up, whatever the number of records on the tab.
    called = []
    for _ in range(50):
        add(s, {"click": lambda: None})
    rec = add(s, {"click": lambda: called.append(1)})

    def listing(*args, **kwargs):
        raise AssertionError("the page's records were listed for one event")
    monkeypatch.setattr(main, "get_active_components", listing)
    monkeypatch.setattr(relaydesk.qd, "get_active_components", listing)
    assert dispatch(s, ["not", "hashable"], "click") == (None, "main", "main")
    assert dispatch(s, rec["id"], "click") == (None, "second_sales", "second_sales")
    assert called == [1]


@pytest.mark.parametrize("page", ["second_system_custom_header", "second_system_custom_footer"])
def test_header_and_footer_pages_keep_the_page_context(s, page):
    called = []
    rec = add(s, {"click": lambda: called.append(1)}, page=page)
    assert dispatch(s, rec["id"], "click") == (None, "main", "main")
    assert called == [1] and s.state["cid"] == rec["id"]


class Widget:
    def __init__(self, log):
        self.log = log

    def bare(self):
        self.log.append(("bare",))

    def method(self, ev):
        self.log.append(("method", type(ev).__name__, ev.value))

    def pair(self, state, value):
        self.log.append(("pair", value))


def test_parameter_count_decides_the_call(s, capsys):
    log = []

    def zero():
        log.append(("zero",))

    def star(*args, **kwargs):
        log.append(("star", args, kwargs))

    def kwonly(*, a=1):
        log.append(("kwonly", a))

    def one(ev):
        log.append(("one", type(ev).__name__, ev.value))

    def one_default(ev=None):
        log.append(("one_default", ev.value))

    def two(state, value):
        log.append(("two", state is s.state, value))

    def three(a, b, c):
        log.append(("three",))

    async def coro(ev):
        await asyncio.sleep(0)
        log.append(("coro", ev.value))

    def plain_returning_coroutine(ev):
        return coro(ev)

    def tagged(tag, ev):
        log.append((tag, ev.value))

    cases = [
        (zero, [("zero",)]),
        (star, [("star", (), {})]),
        (kwonly, [("kwonly", 1)]),
        (one, [("one", "Event", 7)]),
        (one_default, [("one_default", 7)]),
        (two, [("two", True, 7)]),
        (coro, [("coro", 7)]),
        (plain_returning_coroutine, [("coro", 7)]),
        (functools.partial(tagged, "partial"), [("partial", 7)]),
        # a bound method's self is not counted: it gets what its own parameters ask for
        (Widget(log).bare, [("bare",)]),
        (Widget(log).method, [("method", "Event", 7)]),
        (Widget(log).pair, [("pair", 7)]),
    ]
    for handler, expected in cases:
        log.clear()
        rec = add(s, {"go": handler})
        assert dispatch(s, rec["id"], "go", 7) == (None, "second_sales", "second_sales")
        assert log == expected, handler
        assert s.state["cid"] == rec["id"]
    assert notes(s) == []

    # three parameters: called with (state, value), which fails and is reported
    for handler in (three,):
        log.clear()
        rec = add(s, {"go": handler})
        dispatch(s, rec["id"], "go", 7)
        assert log == []
        note, = notes(s)
        assert note["title"] == "App Error" and note["type"] == "error"
        assert "positional argument" in note["msg"]
    assert capsys.readouterr().out.count("An error occurred in event handler: ") == 1


@pytest.mark.parametrize("binary,content,length", [
    (None, b"", 0), (b"", b"", 0), (b"abc", b"abc", 3), (bytearray(b"\x00\xff"), b"\x00\xff", 2),
])
def test_binary_payload(s, binary, content, length):
    seen = []
    rec = add(s, {"up": lambda ev: seen.append((ev.bytes_io, ev.bytes_len))})
    dispatch(s, rec["id"], "up", binary=binary)
    stream, size = seen[0]
    assert isinstance(stream, io.BytesIO) and stream.tell() == 0
    assert stream.read() == content and size == length


FRONT = {"a": 1, "x": 1}

MERGE_CASES = [
    ("dicts merge, component wins", dict(FRONT), {"options": {"eventData": {"x": 2, "route": "r"}}},
     {"a": 1, "x": 2, "route": "r"}),
    ("front data not a dict", 5, {"options": {"eventData": {"route": "r"}}},
     {"frontend_data": 5, "component_data": {"route": "r"}}),
    ("event data not a dict", {"a": 1}, {"options": {"eventData": 7}},
     {"frontend_data": {"a": 1}, "component_data": 7}),
    ("event data None", {"a": 1}, {"options": {"eventData": None}}, {"a": 1}),
    ("no eventData", None, {"options": {}}, None),
    ("no options", "raw", {"template": "x"}, "raw"),
]


@pytest.mark.parametrize("label,front,content,expected", MERGE_CASES, ids=[c[0] for c in MERGE_CASES])
def test_event_data_merge(s, label, front, content, expected):
    seen = []
    rec = add(s, {"go": lambda ev: seen.append(ev.data)}, content=content)
    dispatch(s, rec["id"], "go", data=front)
    assert seen == [expected]
    if isinstance(expected, dict):
        assert list(seen[0]) == list(expected)  # key order too
    if label.startswith("dicts"):
        assert front == FRONT  # the browser's dict is not changed
    if label.startswith(("event data None", "no")):
        assert seen[0] is front


def test_merge_accepts_dict_subclasses(s):
    class Sub(dict):
        pass
    seen = []
    rec = add(s, {"go": lambda ev: seen.append(ev.data)}, options={"eventData": Sub(b=2)})
    dispatch(s, rec["id"], "go", data=Sub(a=1))
    assert type(seen[0]) is dict and seen[0] == {"a": 1, "b": 2}


@pytest.mark.parametrize("exc,text", [(ValueError("bad value"), "bad value"), (RuntimeError(), "")])
def test_failure_report(s, capsys, exc, text):
    def handler(ev):
        raise exc

    async def async_handler(ev):
        raise exc

    for fn in (handler, async_handler):
        rec = add(s, {"go": fn})
        assert dispatch(s, rec["id"], "go") == (None, "second_sales", "second_sales")
        captured = capsys.readouterr()
        assert captured.out == "\n\nAn error occurred in event handler: " + text + "\n\n\n"
        assert captured.err.startswith("Traceback (most recent call last):")
        assert captured.err.rstrip().endswith(type(exc).__name__ + (": " + text if text else ""))
        assert notes(s) == [{"title": "App Error", "msg": text, "type": "error", "duration": 4500,
                             "position": "top-right", "dangerouslyUseHTMLString": False}]
        assert s.state["cid"] == rec["id"]


@pytest.mark.parametrize("handler,binary", [
    (max, None),                 # a callable whose signature inspect cannot read
    (lambda ev: None, 5),        # binary data that is not bytes-like
], ids=["no signature", "binary not bytes"])
def test_failures_before_the_call_are_reported(s, capsys, handler, binary):
    rec = add(s, {"go": handler})
    assert dispatch(s, rec["id"], "go", binary=binary) == (None, "second_sales", "second_sales")
    note, = notes(s)
    assert note["title"] == "App Error" and note["type"] == "error" and note["msg"]
    assert capsys.readouterr().out == "\n\nAn error occurred in event handler: " + note["msg"] + "\n\n\n"
    assert s.state["cid"] == rec["id"]


def test_failures_before_the_handler_lookup_propagate(s):
    rec = add(s, {"go": lambda: None})
    del rec["page"]
    with pytest.raises(KeyError):
        dispatch(s, rec["id"], "go")
    # and an unusable record content is reported like a handler failure
    rec = add(s, {"go": lambda ev: None}, content=None)
    dispatch(s, rec["id"], "go")
    assert [n["title"] for n in notes(s)] == ["App Error"]


def test_cancellation_passes_through(s, capsys):
    class Stop(BaseException):
        pass

    def handler():
        raise Stop()

    async def sleeper():
        await asyncio.sleep(10)

    rec = add(s, {"stop": handler, "sleep": sleeper})
    with pytest.raises(Stop):
        dispatch(s, rec["id"], "stop")

    async def cancel_it():
        task = asyncio.ensure_future(relaydesk.handle_component_event(s.state, rec["id"], "sleep", 0, {}, None))
        await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
    run(cancel_it())
    assert capsys.readouterr().out == "" and notes(s) == []


def test_the_call_form_is_read_once_per_handler(s, monkeypatch):
    reads = []
    real = inspect.getfullargspec

    class Spy:
        def __getattr__(self, name):
            return getattr(inspect, name)

        def getfullargspec(self, fn):
            reads.append(fn)
            return real(fn)

    monkeypatch.setattr(relaydesk, "inspect", Spy())
    got = []

    def one(event):
        got.append(event.value)

    async def later(state, value):
        got.append(("async", value))

    rec = add(s, {"a": one, "b": later, "c": functools.partial(one)})
    for i in range(3):
        for key in "abc":
            dispatch(s, rec["id"], key, i)
    assert got == [0, ("async", 0), 0, 1, ("async", 1), 1, 2, ("async", 2), 2]
    assert reads == [one, later, rec["handlers"]["c"]]


def test_a_handlers_frames_go_out_as_it_returns_behind_what_was_queued(s, capsys):
    import quendal.parlune as parlune

    def note(n):
        parlune.send_message("notify", {"n": n})

    def click():
        note(1)
        note(2)

    def fail():
        note(3)
        raise ValueError("broken")

    ok = add(s, {"click": click})["id"]
    bad = add(s, {"click": fail})["id"]

    async def go(target):
        await relaydesk.handle_component_event(s.state, target, "click", None, {}, None)
        # written by now: no turn of the loop for the sender task came between
        return [f["data"].get("n") for f in s.socket.frames[seen:] if f.get("func") == "notify"]

    seen = len(s.socket.frames)
    assert run(go(ok)) == [1, 2]
    s.flush()
    s._context().run(note, 0)         # queued before the event and not sent yet: it goes first
    run(go(ok))
    assert [f["data"].get("n") for f in s.flush()] == [0, 1, 2]
    run(go(bad))                      # what a failing handler sent still goes, then the report
    frames = [f["data"] for f in s.flush() if f.get("func") == "notify"]
    assert frames[0] == {"n": 3} and frames[1]["title"] == "App Error"
