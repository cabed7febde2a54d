"""The serving loop's default executor, where ``@qd.thread`` workers run.

Its threads are shared by every tab, and no tab holds more than ``per_tab`` of
them at once: a tab's further calls wait in that tab's own queue and start as
its earlier ones end, so one busy tab never keeps another's workers waiting.
Every call still gets its future at once.  Calls made for no tab (no client in
the calling context) are not counted.

At shutdown the executor waits for no one: ``shutdown`` drops what is queued
and lets the threads go, and the server decides how long the running workers
may still take (``wait_idle``).
"""
import collections
import concurrent.futures
import threading
import time

from quendal.qd_core import main as core


class TabShareExecutor(concurrent.futures.ThreadPoolExecutor):
    def __init__(self, threads, per_tab):
        super().__init__(max_workers=max(1, threads), thread_name_prefix="quendal-worker")
        self.per_tab = per_tab
        self._guard = threading.Condition()
        self._running = 0                       # jobs started and not ended
        self._by_tab = {}                       # client id -> jobs of that tab started
        self._waiting = {}                      # client id -> deque of (future, fn, args, kwargs)

    @property
    def running(self):
        """How many jobs run now."""
        return self._running

    def submit(self, fn, /, *args, **kwargs):
        tab = core.ctx_clientid.get()  # read on the calling thread, in the caller's context
        with self._guard:
            if tab is not None and self.per_tab > 0:
                if self._by_tab.get(tab, 0) >= self.per_tab:
                    future = concurrent.futures.Future()
                    self._waiting.setdefault(tab, collections.deque()).append(
                        (future, fn, args, kwargs))
                    return future
                self._by_tab[tab] = self._by_tab.get(tab, 0) + 1
            self._running += 1
        try:
            inner = super().submit(fn, *args, **kwargs)
        except BaseException:
            self._ended(tab, start_next=False)
            raise
        inner.add_done_callback(lambda _: self._ended(tab))
        return inner

    def _ended(self, tab, start_next=True):
        with self._guard:
            self._running -= 1
            self._guard.notify_all()
            job = self._next_of(tab) if start_next else None
            if job is None:
                if tab in self._by_tab:
                    self._by_tab[tab] -= 1
                    if self._by_tab[tab] <= 0:
                        del self._by_tab[tab]
                return
            self._running += 1  # the tab's slot passes to its next job
        future, fn, args, kwargs = job
        try:
            inner = super().submit(fn, *args, **kwargs)
        except BaseException as exc:  # shut down meanwhile
            future.set_exception(exc)
            self._ended(tab, start_next=False)
            return
        inner.add_done_callback(lambda _: self._ended(tab))
        _chain(inner, future)

    def _next_of(self, tab):
        queue = self._waiting.get(tab)
        while queue:
            job = queue.popleft()
            if job[0].set_running_or_notify_cancel():
                if not queue:
                    del self._waiting[tab]
                return job
        self._waiting.pop(tab, None)
        return None

    def shutdown(self, wait=True, *, cancel_futures=False):
        with self._guard:
            waiting, self._waiting = self._waiting, {}
        for queue in waiting.values():
            for future, *_ in queue:
                future.cancel()
        super().shutdown(wait=False, cancel_futures=True)

    def wait_idle(self, timeout):
        """Wait up to ``timeout`` seconds until no job runs; True when none does."""
        deadline = time.monotonic() + max(0.0, timeout)
        with self._guard:
            while self._running > 0:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._guard.wait(left)
            return True


def _chain(inner, outer):
    def copy(done):
        if done.cancelled():
            outer.cancel()
        elif done.exception() is not None:
            outer.set_exception(done.exception())
        else:
            outer.set_result(done.result())
    inner.add_done_callback(copy)
