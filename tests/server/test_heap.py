"""The collector and the tabs: what a tab builds is kept out of the collector's
passes while the tab is open, and a closed tab's cycles are still freed, by
reference counting once they are broken, without a pass over every tab."""
import asyncio
import gc
import textwrap
import weakref

import pytest

from liveserver import serve
from wsclient import Browser, connect

pytest.importorskip("quendal.qd_modules.relaydesk")

# Each tab's run holds 4 MB that only a cycle keeps alive once the tab is gone:
# the record holds its handler, whose closure holds the record and the block.
APP = '''
from quendal.qd_core import getcm, update_cm

def make():
    block = bytearray(4 * 1024 * 1024)
    block[::4096] = b"x" * len(block[::4096])  # touched, so it counts as resident
    box = {}
    def bump():
        box["rec"]["content"]["n"] = len(block)
        update_cm(box["rec"]["id"])
    box["rec"] = getcm().add_component("html", {"html": "hi", "n": 0}, {"bump": bump})

make()
'''


def rss_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("heap")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    yield from serve(folder, folder / "app.py", {})


async def open_tab(url):
    tab = Browser(await connect(url))
    rid = (await tab.frame())["components"][0]["id"]
    return tab, rid


def test_a_closing_burst_frees_the_closed_tabs_while_other_tabs_stay_open(server):
    async def go():
        steady = [await open_tab(server.ws_url) for _ in range(4)]
        for tab, rid in steady:  # open tabs keep working through the passes
            await tab.event(rid, "bump")
            assert (await tab.frame())["components"][0]["content"]["n"] == 4 * 1024 * 1024
        async def burst():  # 16 tabs go at once: 64 MB if their cycles stayed
            tabs = [await open_tab(server.ws_url) for _ in range(16)]
            await asyncio.gather(*(tab.ws.close() for tab, _ in tabs))
            await asyncio.sleep(1.5)  # the search runs a moment after the tabs went
        # The allocator gives the first burst's blocks back and keeps the second's,
        # for the next ones to reuse; now and then it holds one more burst's blocks
        # a while (64 MB, given back later). Five bursts that stayed would be 320 MB.
        await burst()
        await burst()
        before = rss_kb(server.proc.pid)
        for _ in range(5):
            await burst()
        grown = rss_kb(server.proc.pid) - before
        for tab, rid in steady:
            await tab.event(rid, "bump")
            assert (await tab.frame())["components"][0]["content"]["n"] == 4 * 1024 * 1024
            await tab.ws.close()
        return grown
    grown = asyncio.run(go())
    assert grown < 100 * 1024, f"server grew by {grown} kB"


@pytest.fixture(scope="module")
def small_server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("small")
    (folder / "app.py").write_text(
        "from quendal.qd_core import getcm\n"
        "getcm().add_component('html', {'html': 'hi'}, {'bump': lambda: None})\n")
    yield from serve(folder, folder / "app.py", {})


def test_closed_connections_leave_nothing_behind(small_server):
    server = small_server
    # Each connection's own objects (its protocol, transport, tasks, compressor
    # and buffers: some 60 kB) hold one another in cycles, and were frozen with
    # the tabs: a server that had every tab it ever served still in memory grew
    # by that much per tab, for good.
    host, port = server.ws_url.split("//")[1].split("/")[0].split(":")

    async def failed_handshake():
        # an upgrade request without its key: refused before any app runs
        reader, writer = await asyncio.open_connection(host, int(port))
        writer.write(f"GET /ws HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        await reader.read()
        writer.close()

    async def churn(n):
        for _ in range(n // 25):
            tabs = [await open_tab(server.ws_url) for _ in range(25)]
            await asyncio.gather(*(tab.ws.close() for tab, _ in tabs),
                                 *(failed_handshake() for _ in range(25)))
        await asyncio.sleep(1.5)  # the search runs a moment after they went

    async def go():
        await churn(300)  # the allocator's own pools settle first
        before = rss_kb(server.proc.pid)
        await churn(400)  # 24 MB if each stayed
        return rss_kb(server.proc.pid) - before
    grown = asyncio.run(go())
    assert grown < 6 * 1024, f"server grew by {grown} kB"


@pytest.fixture
def no_collector(monkeypatch):
    """Only reference counting frees anything; a full pass would be a fault."""
    from quendal.server import heap as heap_module
    was = gc.isenabled()
    gc.disable()
    monkeypatch.setattr(heap_module.gc, "collect", lambda *a: pytest.fail("a full pass ran"))
    yield heap_module
    if was:
        gc.enable()


class Widget(dict):
    """Like a component's data (a dict with an instance ``__dict__``): methods
    attached to the instance, a handler closing over it."""

    def __init__(self, record):
        super().__init__(label="hi")
        self.record = record
        self.click = self.on_click           # the instance holds its own bound method
        record["handlers"] = {"click": lambda: self.on_click()}

    def on_click(self):
        self.record["content"]["n"] += 1


def make_tab(shared):
    """A tab's objects as a page run leaves them: cycles through its globals, its
    records and its components, and one dict every tab shares."""
    scope = {"__name__": "main", "shared": shared}
    exec("def bump():\n    rec['content']['n'] += 1\n", scope)
    records = []
    for i in range(3):
        record = {"id": f"c{i}", "content": {"n": i, "shared": shared}}
        scope[f"w{i}"] = Widget(record)
        records.append(record)
    scope["rec"] = records[0]
    probes = [weakref.ref(scope["w0"]), weakref.ref(scope["bump"])]
    return [scope, *records], probes


def test_a_closed_tabs_cycles_go_by_reference_counting_and_shared_objects_stay(no_collector):
    heap = no_collector.TabHeap()
    shared = {"rows": [1, 2, 3]}
    staying, staying_probes = make_tab(shared)
    for _ in range(2):
        heap.opened()
    roots, probes = make_tab(shared)
    heap.released(roots)                  # no loop: searched at once
    del roots
    assert [p() for p in probes] == [None, None] and heap.freed == 1
    # what is still held (the staying tab, the shared dict) is untouched
    assert shared == {"rows": [1, 2, 3]}
    w0 = staying[0]["w0"]
    w0.click()
    staying[0]["bump"]()
    assert w0.record["content"] == {"n": 2, "shared": shared} and all(p() for p in staying_probes)


def test_a_tab_still_held_from_outside_waits_for_a_full_pass(no_collector):
    heap = no_collector.TabHeap()
    for _ in range(8):
        heap.opened()
    roots, probes = make_tab({})
    still_running = roots[0]["bump"]      # a task of the tab that has not finished
    heap.released(roots)
    del roots
    assert heap.freed == 0 and heap.closed == 1   # counted for the next full pass
    assert probes[0]() is not None and still_running.__globals__["w0"].record["id"] == "c0"


def test_a_burst_of_closed_tabs_is_searched_in_slices(no_collector):
    heap = no_collector.TabHeap(delay=0.0, slice_seconds=0.0)
    turns = []

    async def go():
        async def other_work():
            while heap.gone or heap.sweeping is not None:
                turns.append(len(heap.gone))
                await asyncio.sleep(0)
        probes = []
        for _ in range(40):
            heap.opened()
        for _ in range(40):
            roots, tab_probes = make_tab({})
            probes += tab_probes
            heap.released(roots)
            del roots
        await other_work()
        return probes
    probes = asyncio.run(go())
    assert heap.freed == 40 and not any(p() for p in probes)
    assert len(set(turns)) > 10, "the loop ran between the slices"


def test_a_page_built_anew_counts_like_a_closed_tab(monkeypatch):
    # A page run that replaces an earlier one leaves that run's cycles among
    # the frozen objects: a tab that only navigates must reach a full pass too.
    from quendal.server import heap as heap_module
    calls = []
    for name in ("freeze", "unfreeze", "collect"):
        monkeypatch.setattr(heap_module.gc, name, lambda *a, _n=name: calls.append(_n))
    heap = heap_module.TabHeap()
    for _ in range(8):
        heap.opened()
    heap.built()                        # what building left behind goes, the rest is frozen
    assert calls == ["collect", "freeze"]
    calls.clear()
    heap.replaced()                     # 1 of 8 open: below a quarter, only frozen
    assert calls == ["freeze"]
    calls.clear()
    heap.replaced()                     # 2 of 8: a full pass
    assert calls == ["unfreeze", "collect", "freeze"]
    calls.clear()
    heap.released()                     # counting starts again after the pass
    assert calls == []


def test_tabs_closing_together_are_freed_by_one_pass(monkeypatch):
    # A thousand tabs going at once (a reload, a network drop): one pass a moment
    # after the count is reached, not one per quarter of them, each over the heap.
    from quendal.server import heap as heap_module
    passes = []
    monkeypatch.setattr(heap_module.gc, "collect", lambda *a: passes.append(1))
    heap = heap_module.TabHeap(delay=0.05)

    async def go():
        for _ in range(1000):
            heap.opened()
        for _ in range(1000):
            heap.released()
        assert passes == []
        await asyncio.sleep(0.2)
        assert len(passes) == 1 and heap.closed == 0 and heap.pending is None
        heap.opened()
        heap.released()                 # the next one counts anew
        await asyncio.sleep(0.2)
        assert len(passes) == 2
    asyncio.run(go())


def test_what_exists_is_frozen_again_while_tabs_are_open(monkeypatch):
    # The pending read of every open socket is made anew at each frame: left in
    # the young generation, each young pass walks all of them.
    from quendal.server import heap as heap_module
    heap = heap_module.TabHeap(settle_seconds=0.01)

    async def go():
        heap.opened()
        made = [{"a": [1]}]        # a young container
        assert gc.is_tracked(made[0]) and any(o is made for o in gc.get_objects(0))
        await asyncio.sleep(0.05)
        frozen_now = not any(o is made for g in range(3) for o in gc.get_objects(g))
        heap.released()
        await asyncio.sleep(0.05)  # no tab open: the next freeze is the last
        return frozen_now
    try:
        assert asyncio.run(go())
        assert heap.settling is None
    finally:
        gc.unfreeze()


class _Pause:
    def __await__(self):
        yield


def test_a_closed_connections_finished_tasks_go_with_it_a_suspended_one_waits(no_collector):
    # What a connection's tasks leave behind: their finalizers only report what
    # nobody retrieved. A coroutine still suspended would run its finally blocks
    # among emptied objects: that connection waits for a full pass.
    async def finished():
        return 1

    async def suspended():
        await _Pause()

    async def finished_task_leftovers():
        done = asyncio.get_running_loop().create_future()
        done.set_result(None)
        ended = finished()
        await ended
        return [done, ended]

    async def suspended_coroutine():
        waiting = suspended()
        waiting.send(None)
        return [waiting]

    async def closed_connection(leftovers):
        event = asyncio.Event()                 # one of the connection's own objects
        connection = {"event": event, "leftovers": await leftovers()}
        connection["self"] = connection          # a cycle, as a protocol's are
        event.connection = connection
        heap.connection_closed(connection)
        return weakref.ref(event)

    heap = no_collector.TabHeap(delay=0.0, settle_seconds=0)

    async def go():
        for _ in range(8):
            heap.opened()
        outcomes = []
        for leftovers in (finished_task_leftovers, suspended_coroutine):
            probe = await closed_connection(leftovers)
            await asyncio.sleep(0.02)            # the search runs a moment later
            outcomes.append((heap.freed, heap.closed, probe() is not None))
        return outcomes
    assert asyncio.run(go()) == [(1, 0, False), (1, 1, True)]
