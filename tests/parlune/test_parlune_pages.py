"""Page navigation, refresh, and the purge and restore of a page's records."""
import asyncio
import types

import pytest


def command(frame):
    assert frame["type"] == "server_command", frame
    return frame["func"], frame["data"]


PAGES = ["main", "header_bar", "second_header_bar", "second_about", "second_about.py",
         "second_docs___intro", "second_docs/intro", "second_my_second_x", "second_x"]


@pytest.fixture
def pages(client):
    """Two records on each page key of PAGES; returns page key -> ids."""
    ids = {}
    for key in PAGES:
        for n in range(2):
            cid = f"{key}#{n}"
            client.components[cid] = {"id": cid, "type": "html", "content": {}, "page": key}
            ids.setdefault(key, []).append(cid)
    return ids


def left(client):
    return sorted({r["page"] for r in client.components.values()})


@pytest.fixture
def collects(parlune, monkeypatch):
    calls = []
    import gc

    monkeypatch.setattr(parlune, "gc", types.SimpleNamespace(collect=lambda *a: calls.append(a) or gc.collect()))
    return calls


# name, title, reload -> dropped key (None: nothing), current page stored, pagename sent
OPEN = [
    (("about.py",), None, "second_about", "about"),
    (("main", "", True), "main", "main", "main"),
    (("docs/intro", "T", True), "second_docs___intro", "second_docs___intro", "docs/intro"),
    (("header_bar", "", True), "second_header_bar", "header_bar", "header_bar"),
    (("my_second_x", "", True), "second_my_second_x", "second_my_second_x", "my_second_x"),
    (("x.py.py",), None, "second_x.py", "x.py"),
    (("x", "", 1), "second_x", "second_x", "x"),
    (("x", "", "yes"), None, "second_x", "x"),
]


@pytest.mark.parametrize("args,dropped,stored,sent", OPEN)
def test_openpage(parlune, client, pages, collects, args, dropped, stored, sent):
    from quendal.qd_core import main

    assert parlune.openpage(*args) is None
    expected = [k for k in PAGES if k != dropped]
    assert left(client) == sorted(expected)
    assert len(collects) == (1 if dropped else 0)
    assert main.config.cp == stored
    (frame,) = client.flush()
    title = args[1] if len(args) > 1 else ""
    reload = args[2] if len(args) > 2 else False
    assert command(frame) == ("openpage", {"pagename": sent, "pagetitle": title, "reload": reload})
    assert list(frame["data"]) == ["pagename", "pagetitle", "reload"]


def test_openpage_errors(parlune, client, pages):
    from quendal.qd_core import main

    with pytest.raises(AttributeError):
        parlune.openpage(3)
    client.components["bad"] = {"id": "bad"}
    before = dict(client.components)
    with pytest.raises(KeyError):
        parlune.openpage("x", reload=True)
    assert client.components == before and main.config.cp == "main"
    assert client.flush() == []


def test_openpage_keyword_form(parlune, client):
    parlune.openpage(pagename="a", reload=False, pagetitle="t")
    assert command(client.flush()[0])[1] == {"pagename": "a", "pagetitle": "t", "reload": False}


# current page key -> page name opened
RELOAD = [
    ("main", "main", "main"),
    ("second_about", "about", "second_about"),
    ("second_docs___intro", "docs/intro", "second_docs___intro"),
    ("second_my_second_x", "my_second_x", "second_my_second_x"),
    ("header_bar", "header_bar", "second_header_bar"),
]


@pytest.mark.parametrize("key,name,dropped", RELOAD)
def test_reload_page(parlune, client, pages, key, name, dropped):
    from quendal.qd_core import main

    main.context_page.set(key)
    assert parlune.reload_page() is None
    assert command(client.flush()[0]) == ("openpage", {"pagename": name, "pagetitle": "", "reload": True})
    assert dropped not in left(client) and len(left(client)) == len(PAGES) - 1


# -- refresh --------------------------------------------------------------------------

@pytest.fixture
def active(parlune, monkeypatch):
    calls = []

    def fake(*args, **kwargs):
        calls.append((args, kwargs))
        return [{"id": "c1", "f": print}]

    monkeypatch.setattr(parlune, "get_active_components", fake)
    return calls


class State(dict):
    def __init__(self, socket=None, log=None):
        super().__init__()
        if socket is not None:
            self["socket"] = socket
        self.log = log if log is not None else []

    def mutations(self):
        self.log.append("mutations")
        return [{"op": "m"}]


@pytest.mark.parametrize("call", [
    lambda p: p.refresh_page(),
    lambda p: p.refresh_page("any"),
    lambda p: p.refresh_page(pagename="any", other=1),
    lambda p: p.refresh(),
    lambda p: p.refresh("x", other=2),
])
def test_refresh_sends_the_same_payload(parlune, client, active, call):
    assert call(parlune) is None
    (frame,) = client.flush()
    assert frame == {"type": "server_mutation", "mutations": [], "components": [{"id": "c1", "f": True}]}
    assert active == [((client.state, None), {})]


def test_refresh_page_with_a_given_state_and_task(parlune, client, active):
    log = []

    class Spy(State):
        pass

    state = Spy(log=log)
    orig = parlune.get_active_components

    def ordered(*args):
        log.append("components")
        return orig(*args)

    parlune.get_active_components = ordered
    parlune.refresh_page(session_state=state)
    parlune.refresh_page(session_state=state, taskid=7)
    frames = client.flush()
    assert [f["mutations"] for f in frames] == [[{"op": "m"}]] * 2
    assert log == ["components", "mutations"] * 2
    assert [a for a, _ in active] == [(state, None), (state, 7)]


def test_refresh_page_positional_limit(parlune, client):
    with pytest.raises(TypeError):
        parlune.refresh_page("a", "b")


def test_refresh_page_as_writes_straight_to_the_socket(parlune, client, active):
    from quendal.testing import run

    log = []
    state = State(client.socket, log)

    async def scenario():
        parlune.send_message("queued", {})
        coro = parlune.refresh_page_as(state, "p")
        assert active == []  # nothing runs before the await
        assert await coro is None

    run(scenario())
    assert client.socket.frames[0] == {
        "type": "server_mutation", "mutations": [{"op": "m"}], "components": [{"id": "c1", "f": True}]}
    assert list(client.socket.frames[0]) == ["type", "mutations", "components"]
    assert active == [((state,), {})]
    assert [f.get("func") for f in client.flush()] == [None, "queued"]


def test_refresh_page_as_errors(parlune, client, active):
    from quendal.testing import run

    with pytest.raises(KeyError):
        run(parlune.refresh_page_as(State()))
    assert active == []
    client.socket.closed = True
    with pytest.raises(RuntimeError):
        run(parlune.refresh_page_as(State(client.socket)))


def test_get_true_clientid(parlune, client):
    from quendal.qd_core import main
    from quendal.testing import run

    idle = asyncio.new_event_loop()
    asyncio.set_event_loop(idle)
    try:
        assert parlune.get_true_clientid() is None  # a loop that is not running
    finally:
        asyncio.set_event_loop(None)
        idle.close()
    with pytest.raises(RuntimeError):
        parlune.get_true_clientid()  # no loop at all on this thread

    async def inside():
        main.register_task(asyncio.current_task(), "cid-1")
        return parlune.get_true_clientid()

    assert run(inside()) == "cid-1"

    async def unknown():
        return parlune.get_true_clientid()

    with pytest.raises(KeyError):
        run(unknown())


# -- purge and restore ----------------------------------------------------------------

KEYS = [("main", "main"), ("docs/intro", "second_docs___intro"), ("about.py", "second_about.py"),
        ("header_bar", "second_header_bar"), ("about", "second_about")]


@pytest.mark.parametrize("name,key", KEYS)
def test_clear_page_cm(parlune, client, pages, name, key):
    assert parlune.clear_page_cm(name) is None
    assert left(client) == sorted(k for k in PAGES if k != key)
    assert parlune.clear_page_cm(pagename=name) is None
    assert client.flush() == []


@pytest.fixture
def template(parlune, monkeypatch):
    tmpl = types.SimpleNamespace(components={})
    monkeypatch.setattr(parlune, "cm", tmpl)
    return tmpl.components


@pytest.mark.parametrize("name,key", KEYS)
def test_restore_page_cm(parlune, client, pages, template, name, key):
    first, second = pages[key]
    template[first] = {"id": first, "page": key, "content": {"data": {"v": [1]}}, "handler": print}
    template["gone"] = {"id": "gone", "page": key, "content": {}}
    client.components[first]["content"] = {"data": {"v": [2]}}
    assert parlune.restore_page_cm(name) is None
    restored = client.components[first]
    assert restored == template[first] and restored is not template[first]
    assert restored["handler"] is print
    restored["content"]["data"]["v"].append(3)
    assert template[first]["content"]["data"]["v"] == [1]
    assert second not in client.components and "gone" not in client.components
    others = [k for k in PAGES if k != key]
    assert all(len(pages[k]) == sum(r["page"] == k for r in client.components.values()) for k in others)


def test_restore_page_cm_keeps_order_of_failures(parlune, client, template):
    client.components["a"] = {"id": "a", "page": "main", "v": 1}
    client.components["b"] = {"page": "main"}
    template["a"] = {"id": "a", "page": "main", "v": 0}
    with pytest.raises(KeyError):
        parlune.restore_page_cm("main")
    assert client.components["a"]["v"] == 0 and "b" in client.components


def test_empty_page(parlune, client, template):
    assert parlune.clear_page_cm("nothing") is None
    assert parlune.restore_page_cm("nothing") is None
    assert client.components == {}
