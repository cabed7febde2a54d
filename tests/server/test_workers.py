"""@qd.thread workers in a served app: a tab never waits for its own workers, one
tab cannot take every worker thread, and a shutdown does not wait for them."""
import asyncio
import signal
import textwrap
import time

import pytest

from liveserver import serve
from wsclient import Browser, connect

pytest.importorskip("quendal.qd_modules.relaydesk")
pytest.importorskip("quendal.parlune")

APP = '''
import time
import quendal as qd
from quendal.qd_core import getcm, update_cm


def bump(field):
    rec["content"][field] += 1
    update_cm(rec["id"])


@qd.thread
def slow():
    time.sleep(2)
    bump("slow")


@qd.thread
def quick():
    bump("quick")


@qd.thread
def endless():
    time.sleep(60)


def fast():
    bump("fast")


rec = getcm().add_component("html", {"html": "work", "slow": 0, "quick": 0, "fast": 0},
                            {"slow": slow, "quick": quick, "fast": fast, "endless": endless})
'''

PAGE = '''
import time
import quendal as qd


@qd.thread
def slow_call():
    time.sleep(2)
'''


def start(tmp_path_factory, **settings):
    folder = tmp_path_factory.mktemp("workers")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    (folder / "pages").mkdir()
    (folder / "pages" / "calls.py").write_text(textwrap.dedent(PAGE))
    return serve(folder, folder / "app.py", settings)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    yield from start(tmp_path_factory, QUENDAL_WORKER_THREADS="4",
                     QUENDAL_WORKER_THREADS_PER_TAB="2")


class Tab:
    def __init__(self, browser, first):
        self.browser = browser
        self.rid = next(r["id"] for r in first["components"] if r["content"].get("html") == "work")
        self.counts = {"slow": 0, "quick": 0, "fast": 0}

    @classmethod
    async def open(cls, url, page=None):
        browser = Browser(await connect(url + (f"?page={page}" if page else "")))
        return cls(browser, await browser.frame())

    async def click(self, key):
        await self.browser.event(self.rid, key)

    async def until(self, field, n, timeout):
        """Seconds until the record's ``field`` reaches ``n``."""
        t0 = time.perf_counter()
        while self.counts[field] < n:
            left = timeout - (time.perf_counter() - t0)
            frame = await self.browser.frame(timeout=max(left, 0.01))
            for r in frame.get("components", []):
                if r["id"] == self.rid:
                    self.counts.update({k: r["content"][k] for k in self.counts})
        return time.perf_counter() - t0


def test_a_tab_is_answered_while_its_own_workers_run(server):
    async def go():
        tab = await Tab.open(server.ws_url, "calls")
        async with tab.browser:
            await tab.click("slow")                 # the handler is a worker
            await tab.browser.page("call_python", "calls", {"func": "slow_call"})
            await tab.click("fast")
            assert await tab.until("fast", 1, timeout=5) < 1.0
            assert await tab.until("slow", 1, timeout=5) > 0.5  # the worker did run
    asyncio.run(go())


def test_one_tab_holds_no_more_than_its_share_of_the_worker_threads(server):
    async def go():
        busy = await Tab.open(server.ws_url)
        other = await Tab.open(server.ws_url)
        async with busy.browser, other.browser:
            for _ in range(5):                      # 4 threads, 2 of them for this tab
                await busy.click("slow")
            await asyncio.sleep(0.3)
            await other.click("quick")
            assert await other.until("quick", 1, timeout=5) < 1.0
            # the busy tab's further calls waited their turn, and all of them ran
            assert await busy.until("slow", 5, timeout=15) > 4.0
    asyncio.run(go())


def test_sigterm_does_not_wait_for_a_running_worker(tmp_path_factory):
    gen = start(tmp_path_factory, QUENDAL_SHUTDOWN_TIMEOUT="3")
    live = next(gen)
    try:
        async def go():
            tab = await Tab.open(live.ws_url)
            async with tab.browser:
                await tab.click("endless")          # sleeps 60 s
                await asyncio.sleep(0.5)
                t0 = time.perf_counter()
                live.proc.send_signal(signal.SIGTERM)
                await asyncio.get_running_loop().run_in_executor(None, live.proc.wait, 15)
                return time.perf_counter() - t0
        took = asyncio.run(go())
        assert took < 10, took
        assert "1 worker(s) still running after the shutdown timeout" in live.log()
    finally:
        for _ in gen:
            pass


def test_the_executor_queues_a_tabs_calls_beyond_its_share():
    import contextvars
    import threading

    from quendal.qd_core import main as core
    from quendal.server.workers import TabShareExecutor

    pool = TabShareExecutor(threads=3, per_tab=1)
    gate = threading.Event()
    order = []

    def job(name):
        gate.wait(5)
        order.append(name)
        return name

    def submit_as(tab, name):
        ctx = contextvars.copy_context()
        ctx.run(core.ctx_clientid.set, tab)
        return ctx.run(pool.submit, job, name)

    a1, a2, a3 = (submit_as("a", f"a{i}") for i in (1, 2, 3))
    b1 = submit_as("b", "b1")
    free = pool.submit(job, "free")                 # no tab: not counted
    assert pool.running == 3 and not a2.running() and not a3.running()
    assert a3.cancel()                              # a call still waiting can be cancelled
    gate.set()
    assert [f.result(5) for f in (a1, a2, b1, free)] == ["a1", "a2", "b1", "free"]
    assert a3.cancelled() and order.index("a2") > order.index("a1")
    assert pool.wait_idle(5) and pool.running == 0
    # at shutdown what still waits is dropped, and nothing is waited for
    gate.clear()
    c1, c2 = submit_as("c", "c1"), submit_as("c", "c2")
    while not c1.running():
        time.sleep(0.01)
    t0 = time.perf_counter()
    pool.shutdown(wait=True)
    assert time.perf_counter() - t0 < 1 and c2.cancelled()
    assert not pool.wait_idle(0.05) and pool.running == 1
    gate.set()
    assert c1.result(5) == "c1" and pool.wait_idle(5)
