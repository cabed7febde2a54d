"""The collector and the tabs: what a tab builds is kept out of the collector's
passes while the tab is open, and a closed tab's cycles are still freed."""
import asyncio
import textwrap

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


def test_closed_tabs_cycles_are_freed_while_other_tabs_stay_open(server):
    async def go():
        steady = [await open_tab(server.ws_url) for _ in range(4)]
        for tab, rid in steady:  # open tabs keep working through the passes
            await tab.event(rid, "bump")
            assert (await tab.frame())["components"][0]["content"]["n"] == 4 * 1024 * 1024
        await asyncio.sleep(0.5)
        before = rss_kb(server.proc.pid)
        for _ in range(12):  # 24 tabs come and go: 96 MB if their cycles stayed
            pair = [await open_tab(server.ws_url) for _ in range(2)]
            for tab, _ in pair:
                await tab.ws.close()
            await asyncio.sleep(0.2)
        await asyncio.sleep(1.0)  # the last pass runs a moment after the last tab went
        grown = rss_kb(server.proc.pid) - before
        for tab, rid in steady:
            await tab.event(rid, "bump")
            assert (await tab.frame())["components"][0]["content"]["n"] == 4 * 1024 * 1024
            await tab.ws.close()
        return grown
    grown = asyncio.run(go())
    assert grown < 30 * 1024, f"server grew by {grown} kB"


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
    heap.built()
    assert calls == ["freeze"]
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
