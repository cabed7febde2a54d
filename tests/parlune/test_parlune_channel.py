"""The runtime module's names, the message channel and the browser commands."""
import asyncio
import json
import datetime
import decimal
import threading

import pytest



def command(frame):
    assert frame["type"] == "server_command", frame
    return frame["func"], frame["data"]

WARN = "[parlune] WebSocket连接无效，无法发送"
WARN_BINARY = "[parlune] WebSocket连接无效，无法发送二进制消息"


# -- module ---------------------------------------------------------------------------

def test_one_module_under_both_names(parlune):
    import importlib
    import sys

    assert importlib.import_module("parlune") is parlune
    assert sys.modules["parlune"] is sys.modules["quendal.parlune"]


def test_all_and_star_import(parlune):
    assert parlune.__all__ == ["send_message", "experimental_js", "exec_js", "eval_js", "loadvue"]
    ns = {}
    exec("from parlune import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(parlune.__all__)


def test_imported_names_are_the_originals(parlune):
    import qd_core
    import qd_ui

    assert parlune.template is parlune.vuetify is qd_core.vuetify
    for name in ("button", "rawpane", "pickwell", "pickrows", "ledgera", "write", "alert", "text"):
        assert getattr(parlune, name) is getattr(qd_ui, name)
    assert parlune.Event is qd_core.Event
    assert isinstance(parlune.message_queue, asyncio.Queue)
    assert type(parlune.batch_data) is dict  # a plain dict of its own, per client
    assert type(parlune.modules).__name__ == "mymodules"
    from quendal.qd_api.message import message
    assert parlune.message is message


UI_NAMES = (
    "affix anchor audio web_audio wave_audio autocomplete avatar badge breadcrumb button button_group "
    "button_toggle card section container carousel checkbox checkboxes colorpicker collapse columns panes "
    "descriptions dialog divider empty grid rawpane icon icon_with_bg image input text_input textarea "
    "input_number link pickrows markdown md menu messagebox overlay panel popconfirm radio rate row col "
    "center pickwell slider space splitter switch table ledgera tabs text timer video upload alert write "
    "plot tag"
).split()


def test_every_component_name_is_offered(parlune):
    import qd_ui

    assert len(UI_NAMES) == 65
    assert [n for n in UI_NAMES if getattr(parlune, n) is not getattr(qd_ui, n)] == []
    for name in ("uuid", "pd", "types", "io", "os", "copy", "base64", "json", "asyncio", "urlparse", "time",
                 "random", "gc", "inspect", "re", "yaml", "dedent", "EasyDict", "threading", "BytesIO", "Image",
                 "contextmanager", "wraps", "inner_context", "base", "myprint", "loadvue", "storage",
                 "clear_components_by_clientid", "LocalStorage", "get_state_copy", "util", "config"):
        assert hasattr(parlune, name), name


def test_coroutine_functions(parlune):
    import inspect

    assert inspect.iscoroutinefunction(parlune.background_send_task)
    assert inspect.iscoroutinefunction(parlune.refresh_page_as)
    assert list(inspect.signature(parlune.refresh_page_as).parameters) == ["state", "pagename"]


# -- frames ---------------------------------------------------------------------------

def test_command_frame(parlune, client):
    assert parlune.send_message("x", {"a": 1}) is None
    frames = client.flush()
    assert frames == [{"type": "server_command", "func": "x", "data": {"a": 1}}]
    assert list(frames[0]) == ["type", "func", "data"]


def test_page_refresh_frame_drops_extra_keys(parlune, client):
    parlune.send_message("server_mutation", {"components": [1], "extra": 2, "mutations": []})
    (frame,) = client.flush()
    assert list(frame) == ["type", "mutations", "components"]
    assert frame == {"type": "server_mutation", "mutations": [], "components": [1]}


def test_binary_frames(parlune, client):
    parlune.send_binary_message(b"\x00\x01")
    parlune.send_message("binary", b"abc")
    assert client.flush() == [b"\x00\x01", b"abc"]


def test_unencodable_values_become_true(parlune, client):
    parlune.send_message("x", {"f": print, "s": {1, 2}, "c": object(), "n": 1})
    assert client.flush()[0]["data"] == {"f": True, "s": True, "c": True, "n": 1}


def test_data_values_keep_their_meaning(parlune, client):
    np = pytest.importorskip("numpy")
    payload = {
        "i": np.int64(3), "f": np.float32(0.5), "b": np.bool_(True), "a": np.arange(3),
        "m": np.array([[1.5, 2.0]]), "d": datetime.date(2020, 1, 2),
        "dt": datetime.datetime(2020, 1, 2, 3, 4, 5), "dec": decimal.Decimal("1.25"),
    }
    parlune.send_message("x", payload)
    assert client.flush()[0]["data"] == {
        "i": 3, "f": 0.5, "b": True, "a": [0, 1, 2], "m": [[1.5, 2.0]], "d": "2020-01-02",
        "dt": "2020-01-02T03:04:05", "dec": 1.25,
    }


def test_text_is_the_interpreters_json(parlune, client):
    import json

    texts = []

    class Raw:
        async def send_text(self, text):
            texts.append(text)

    client.socket.__class__ = type("R", (type(client.socket),), {"send_text": Raw.send_text})
    payload = {"é": "ü", "nan": float("nan"), "inf": float("-inf"), "l": [1, 2]}
    parlune.send_message("x", payload)
    client.flush()
    assert texts == [json.dumps({"type": "server_command", "func": "x", "data": payload})]
    assert "NaN" in texts[0] and "-Infinity" in texts[0] and "\\u00e9" in texts[0]


def test_patches_ready_together_travel_as_one_frame(parlune, client):
    from quendal.testing import Session

    def patch(*records):
        parlune.send_message("server_mutation", {"mutations": [{"op": "patch"}], "components": list(records)})

    a, b, c = ({"id": k, "n": 0} for k in "abc")
    patch(a)
    patch(b, a)                      # a again, the same object: it goes once, first
    with Session() as other:
        patch({"id": "z"})           # another tab's items leave this tab's merge alone
        client._context().run(patch, c)
        a["n"] = 1                   # records are written as they stand when sent
        frames = client.flush()
        assert [f["components"] for f in other.flush()] == [[{"id": "z"}]]
    assert [[r["id"] for r in f["components"]] for f in frames] == [["a", "b", "c"]]
    assert frames[0]["mutations"] == [{"op": "patch"}] and frames[0]["components"][0]["n"] == 1


@pytest.mark.parametrize("between, expected", [
    # a copy of a held record (a one-time command) starts a frame of its own, which b joins:
    # each state of the record reaches the browser in turn
    (lambda p, s, a: p(dict(a, command=1)), [["a"], ["a", "b"]]),
    # any other frame for the tab keeps its place between the patches
    (lambda p, s, a: s("notify", {}), [["a"], "notify", ["b"]]),
    (lambda p, s, a: s("binary", b"x"), [["a"], b"x", ["b"]]),
    # a full page sync is never merged
    (lambda p, s, a: s("server_mutation", {"mutations": [], "components": [a]}), [["a"], "sync", ["b"]]),
])
def test_what_splits_a_merge(parlune, client, between, expected):
    def patch(*records):
        parlune.send_message("server_mutation", {"mutations": [{"op": "patch"}], "components": list(records)})

    a = {"id": "a"}
    patch(a)
    between(patch, parlune.send_message, a)
    patch({"id": "b"})

    def shape(f):
        if isinstance(f, bytes):
            return f
        if f["type"] == "server_command":
            return f["func"]
        return [r["id"] for r in f["components"]] if f["mutations"] else "sync"
    assert [shape(f) for f in client.flush()] == expected


class _Text(str):
    pass


class _Plain(dict):  # items() is the dict's own
    pass


class _Items(dict):
    def items(self):  # the interpreter's encoder writes a dict subclass from its items()
        return [("from", "items")]


def _payloads():
    import collections
    import enum

    class Colour(enum.IntEnum):
        RED = 7

    return {
        "nested": {"a": [1, {"b": (2, 3.5, [])}, {}], "c": {"d": {"e": None}}},
        "text": ["é", "日本", "😀 astral", "\x00\x01\x1f\x7f", '"quote" \\ back', "\b\f\n\r\t", _Text("sub")],
        "numbers": [0, -1, 2 ** 63, -(2 ** 70), 10 ** 30, 0.1, -0.0, 1e16, 1e-7, 1.5e300, float("nan"),
                    float("inf"), float("-inf"), True, False, Colour.RED],
        "keys": {1: "int", 2.5: "float", True: "bool", None: "none", float("nan"): "nan", "s": "str"},
        "mappings": [collections.OrderedDict(b=1, a=2), _Items(x=1), {"handler": print},
                     _Plain(z=1, y=[_Plain(w=2)]), {str(i): i for i in range(40)}],
        "unknown": [{1, 2}, object(), print, b"bytes"],
    }


@pytest.mark.parametrize("name", list(_payloads()))
def test_frames_are_the_interpreters_json_text(parlune, client, name):
    import json

    texts = []

    async def send_text(self, text):
        texts.append(text)
    client.socket.__class__ = type("R", (type(client.socket),), {"send_text": send_text})
    payload = _payloads()[name]
    parlune.send_message("x", payload)
    client.flush()
    expected = json.dumps({"type": "server_command", "func": "x", "data": payload}, default=lambda o: True)
    assert texts == [expected]


@pytest.mark.parametrize("payload, error", [
    ({(1, 2): 3}, "keys must be str, int, float, bool or None, not tuple"),
    ("circular", "Circular reference detected"),
    ("deep", "maximum recursion depth exceeded while encoding a JSON object"),
])
def test_values_json_refuses_are_logged_and_dropped(parlune, client, capsys, verbose, payload, error):
    if payload == "circular":
        payload = []
        payload.append(payload)
    elif payload == "deep":
        for _ in range(100000):
            payload = [payload]
    parlune.send_message("x", payload)
    parlune.send_message("after", {})
    assert [f["func"] for f in client.flush()] == ["after"]
    assert error in capsys.readouterr().out


# -- failures -------------------------------------------------------------------------

def test_no_socket_drops_with_warning(parlune, client, capsys, verbose):
    from quendal.qd_core import main

    del main.socket_pools[client.clientid]
    assert parlune.send_message("notify", {"a": 1}) is None
    assert parlune.send_binary_message(b"x") is None
    assert parlune.message_queue.qsize() == 0
    out = capsys.readouterr().out
    assert WARN in out and WARN_BINARY in out


def test_failing_socket_does_not_stop_delivery(parlune, client, capsys, verbose):
    from quendal.qd_core import main
    from quendal.testing import Session

    client.socket.closed = True
    parlune.send_message("a", {"n": 1})
    parlune.send_message("server_mutation", {"components": []})  # no "mutations"
    parlune.send_message("b", {1: {1, 2}, (1, 2): 3})  # a key the encoder rejects
    with Session() as other:
        parlune.send_message("c", {"n": 2})
        frames = other.flush()
    assert frames == [{"type": "server_command", "func": "c", "data": {"n": 2}}]
    out = capsys.readouterr().out
    assert out.count("WebSocket发送失败（连接可能已关闭）: ") == 3
    assert "socket closed" in out and "'mutations'" in out
    assert parlune.message_queue._unfinished_tasks == 0


def test_a_long_burst_of_ready_items(parlune, client):
    # Sockets that never wait and a queue that is always ready: the sender must not nest
    # deeper with every item.
    for i in range(30000):
        parlune.send_message("n", i)
    frames = client.flush(timeout=60)
    assert len(frames) == 30000 and frames[-1]["data"] == 29999


def test_sends_from_a_worker_thread_keep_queue_order(parlune, client):
    from quendal.qd_core import main
    from quendal.testing import run

    def worker(cid):
        main.ctx_clientid.set(cid)
        for i in range(50):
            parlune.send_message("w", {"i": i})

    async def scenario():
        loop = asyncio.get_running_loop()
        parlune.send_message("first", {})
        fut = loop.run_in_executor(None, worker, client.clientid)
        await fut
        parlune.send_message("last", {})

    run(scenario())
    frames = client.flush()
    assert [f["func"] for f in frames] == ["first"] + ["w"] * 50 + ["last"]
    assert [f["data"]["i"] for f in frames[1:-1]] == list(range(50))


def test_a_worker_put_enters_the_queue_on_the_loop_thread(parlune, client):
    from quendal.qd_core import main
    from quendal.testing import run

    seen = []
    queue = parlune.message_queue
    real = queue.put_nowait

    def spy(item):
        seen.append(threading.current_thread() is threading.main_thread())
        real(item)

    def worker(cid):
        main.ctx_clientid.set(cid)
        parlune.send_message("w", {})

    async def scenario():
        await asyncio.get_running_loop().run_in_executor(None, worker, client.clientid)

    queue.put_nowait = spy
    try:
        run(scenario())
        client.flush()
    finally:
        del queue.put_nowait
    assert seen == [True]


def test_cancelled_sender_stops_delivery(parlune, client):
    from quendal import testing

    loop = testing.get_loop()
    testing.run(asyncio.sleep(0))  # the harness's sender runs
    testing._sender.cancel()
    loop.run_until_complete(asyncio.sleep(0))
    assert testing._sender.cancelled()
    parlune.send_message("x", {})
    loop.run_until_complete(asyncio.sleep(0.01))
    assert client.socket.frames == [] and parlune.message_queue.qsize() == 1
    assert [f["func"] for f in client.flush()] == ["x"]  # a new sender drains what waited


# -- commands -------------------------------------------------------------------------

@pytest.mark.parametrize("call,expected", [
    (lambda p: p.notify("T", "M"),
     ("notify", {"title": "T", "msg": "M", "type": "", "duration": 4500,
                 "position": "top-right", "dangerouslyUseHTMLString": False})),
    (lambda p: p.notify("T", "M", "error", 0, "bottom", True),
     ("notify", {"title": "T", "msg": "M", "type": "error", "duration": 0,
                 "position": "bottom", "dangerouslyUseHTMLString": True})),
    (lambda p: p.experimental_js("a()"), ("experimental_js", {"jscode": "a()"})),
    (lambda p: p.exec_js("a()"), ("experimental_js", {"jscode": "a()"})),
    (lambda p: p.eval_js(jscode="a()"), ("experimental_js", {"jscode": "a()"})),
    (lambda p: p.system_api("reload", delay=3), ("system_api", {"delay": 3, "apiname": "reload"})),
    (lambda p: p.system_api("reload", apiname="x", b=1), ("system_api", {"apiname": "reload", "b": 1})),
])
def test_command_payloads(parlune, client, call, expected):
    assert call(parlune) is None
    (frame,) = client.flush()
    assert command(frame) == expected
    assert list(frame["data"]) == list(expected[1])


@pytest.mark.parametrize("call", [
    lambda p: p.notify("T"),
    lambda p: p.notify("T", "M", nope=1),
    lambda p: p.exec_js(),
    lambda p: p.experimental_js("a", "b"),
    lambda p: p.system_api(),
    lambda p: p.debug(x=1),
])
def test_command_argument_errors(parlune, client, call):
    with pytest.raises(TypeError):
        call(parlune)
    assert client.flush() == []


def test_debug_sends_only_this_clients_manager(parlune, client):
    from quendal.qd_core import main
    from quendal.testing import Session

    with Session() as other:
        parlune.html("<b>x</b>")
        with Session():
            pass
        other_id = other.clientid
        total = len(main.cm_pools)
        parlune.debug("ignored", 2)
        (frame,) = other.flush()
    func, data = command(frame)
    assert func == "debug"
    assert list(data) == ["cm_pools", "cm_pools_len", "cm comp", "cm com_len", "cm", "cm len", "clientid"]
    assert data["cm_pools"] == {other_id: True}
    assert client.clientid not in data["cm_pools"]
    assert data["cm_pools_len"] == total >= 2  # every client counts, though only one is sent
    assert data["cm com_len"] == 1 and len(data["cm comp"]) == 1
    assert data["cm len"] == len(main.cm.components)
    assert data["clientid"] == other_id


def test_runtime_print_ignores_the_switch(parlune, capsys):
    from quendal.qd_core import print as logmod

    old, logmod.verbose = logmod.verbose, False
    try:
        parlune.print("x")
        parlune.print("y", force_verbose=False)
        parlune.print("z", color="red", end="!")
    finally:
        logmod.verbose = old
    assert capsys.readouterr().out == "\x1b[92mx\x1b[0m\n\x1b[91mz\x1b[0m!"


def test_my_error_handle(parlune):
    assert parlune.my_error_handle(ValueError()) is None
    assert parlune.my_error_handle(e=1) is None
    with pytest.raises(TypeError):
        parlune.my_error_handle()


@pytest.mark.parametrize("name", ["alert", "wave_audio", "button"])
def test_import_fails_without_a_component_name(parlune, name):
    import subprocess
    import sys

    code = (
        "import sys, importlib, quendal, qd_ui\n"
        "for n in ('quendal.parlune', 'parlune'): sys.modules.pop(n, None)\n"
        f"delattr(qd_ui, {name!r})\n"
        "try:\n"
        "    importlib.import_module('quendal.parlune')\n"
        "except ImportError as e:\n"
        "    print('failed:', e)\n"
    )
    import os
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = subprocess.run([sys.executable, "-W", "ignore", "-c", code], cwd=root, capture_output=True, text=True)
    assert f"failed: cannot import name '{name}' from 'qd_ui'" in out.stdout, out.stderr


def test_debug_with_no_managers(parlune, client, monkeypatch):
    monkeypatch.setattr(parlune, "cm_pools", {})
    parlune.debug()
    (frame,) = client.flush()
    assert frame["data"]["cm_pools"] == {} and frame["data"]["cm_pools_len"] == 0


# -- per-client delivery --------------------------------------------------------------

class StuckSocket:
    """A client that stops reading: every send waits until it is released."""

    def __init__(self):
        self.started = 0
        self.gate = None
        self.closed = None
        self.aborted = False

    async def send_text(self, text):
        self.started += 1
        if self.gate is None:
            self.gate = asyncio.get_running_loop().create_future()
        await self.gate

    send_bytes = send_text

    async def close(self, code=1000, reason=None):
        self.closed = (code, reason)
        await asyncio.sleep(3600)  # the close cannot get through either

    def abort(self):
        self.aborted = True


@pytest.fixture
def limits(parlune):
    saved = dict(parlune.outbox_limits)
    yield parlune.outbox_limits
    parlune.outbox_limits.clear()
    parlune.outbox_limits.update(saved)


@pytest.mark.parametrize("bound,expected_code", [
    ({"max_frames": 5}, 1008),
    ({"max_bytes": 2000}, 1008),
    ({"send_timeout": 0.05}, 1011),
])
def test_a_stuck_client_is_disconnected_and_never_delays_another(
        parlune, client, limits, caplog, bound, expected_code):
    from quendal.qd_core import main
    from quendal.testing import Session, run

    limits.update({"close_timeout": 0.05, **bound})
    stuck = StuckSocket()
    main.socket_pools[client.clientid] = stuck
    with Session() as healthy:
        async def scenario():
            token = main.ctx_clientid.set(client.clientid)
            for i in range(3 if expected_code == 1011 else 50):
                parlune.send_message("n", {"i": i, "pad": "x" * 100})
            main.ctx_clientid.reset(token)
            parlune.send_message("hello", {})
            await asyncio.sleep(0.2)
        run(scenario())
        frames = healthy.flush()
    assert [f["func"] for f in frames] == ["hello"]
    assert stuck.closed == (expected_code, "send timed out" if expected_code == 1011
                            else "outbox over its bound")
    assert stuck.aborted and stuck.started <= 1
    assert parlune.outbox_pending(stuck) == (0, 0)
    # frames still queued for it are dropped, and the disconnect is logged once
    started = stuck.started
    parlune.send_message("late", {})
    client.flush()
    assert stuck.started == started
    assert len([r for r in caplog.records if "disconnected" in r.getMessage()]) == 1
    if stuck.gate is not None:
        stuck.gate.cancel()


# Byte bound 1000; each case sends frames of these sizes (about) in one step.
@pytest.mark.parametrize("sizes,stuck,cut", [
    ([5000, 100], False, False),      # a frame over the bound reaches a client that reads, whole
    ([5000], True, False),            # ... and is written to one that does not, alone
    ([5000, 400, 400], True, False),  # what waits behind it stays under the bound
    ([5000, 400, 400, 400], True, True),
    ([400, 400, 400], True, False),   # the first frame waiting is the one written next
    ([400, 400, 400, 400], True, True),
])
def test_the_byte_bound_judges_the_backlog_behind_the_frame_being_written(
        parlune, client, limits, sizes, stuck, cut):
    from quendal.qd_core import main
    from quendal.testing import run

    limits.update({"max_bytes": 1000, "close_timeout": 0.05})
    socket = StuckSocket() if stuck else client.socket
    main.socket_pools[client.clientid] = socket

    async def scenario():
        token = main.ctx_clientid.set(client.clientid)
        for i, size in enumerate(sizes):
            parlune.send_message("n", {"i": i, "pad": "x" * (size - 60)})
        main.ctx_clientid.reset(token)
        await asyncio.sleep(0.1)
    run(scenario())
    if stuck:
        assert socket.started == (0 if cut else 1)
        assert (socket.closed is not None) == cut
        if socket.gate is not None:
            socket.gate.set_result(None)  # it reads again: what waits goes out
            client.flush()
            assert socket.started == len(sizes)
    else:
        frames = client.flush()
        assert [f["data"]["i"] for f in frames] == [0, 1]
        assert len(frames[0]["data"]["pad"]) == sizes[0] - 60


def test_frames_of_one_client_keep_their_order_across_writers(parlune, client):
    for i in range(2000):
        parlune.send_message("n", i)
        if i % 300 == 0:
            client.flush()
    client.flush()
    got = [f["data"] for f in client.socket.frames]
    assert got == list(range(2000))
    assert parlune.outboxes == {}


class NowSocket:
    """A socket that can write a frame at once (``send_now``) until it is told
    it is full or broken; ``send_text`` then waits at a gate, as a send to a
    client that reads slowly does."""

    def __init__(self):
        self.state = "ready"
        self.now, self.later = [], []
        self.gate = None

    def send_now(self, frame):
        if self.state == "broken":
            raise ConnectionResetError("gone")
        if self.state == "full":
            return False
        self.now.append(json.loads(frame)["data"])
        return True

    async def send_text(self, text):
        if self.gate is not None:
            await self.gate
        self.later.append(json.loads(text)["data"])

    send_bytes = send_text


def test_a_frame_nothing_waits_for_goes_at_once_and_order_holds_behind_a_slow_send(
        parlune, client, capsys, verbose):
    from quendal.qd_core import main
    from quendal.testing import run

    socket = NowSocket()
    main.socket_pools[client.clientid] = socket

    async def scenario():
        loop = asyncio.get_running_loop()
        token = main.ctx_clientid.set(client.clientid)
        parlune.send_message("n", 0)
        await asyncio.sleep(0.02)
        ready = (list(socket.now), dict(parlune.outboxes))
        socket.state, socket.gate = "full", loop.create_future()
        parlune.send_message("n", 1)           # the socket cannot take it now: a writer waits
        await asyncio.sleep(0.02)
        socket.state = "ready"
        parlune.send_message("n", 2)           # it could, but 1 is still waiting: 2 queues behind
        await asyncio.sleep(0.02)
        waiting = (list(socket.now), list(socket.later))
        socket.gate.set_result(None)
        await asyncio.sleep(0.02)
        parlune.send_message("n", 3)           # the outbox is gone: at once again
        await asyncio.sleep(0.02)
        socket.state = "broken"
        parlune.send_message("n", 4)           # a failing write is logged and dropped
        await asyncio.sleep(0.02)
        socket.state = "ready"
        parlune.send_message("n", 5)
        await asyncio.sleep(0.02)
        main.ctx_clientid.reset(token)
        return ready, waiting
    ready, waiting = run(scenario())
    assert ready == ([0], {})                   # no outbox was made for it
    assert waiting == ([0], [])
    assert socket.now == [0, 3, 5] and socket.later == [1, 2]
    assert parlune.outboxes == {}
    assert "gone" in capsys.readouterr().out
