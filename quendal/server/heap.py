"""How the server keeps the garbage collector's passes short.

A tab's pages (its run of the scripts: records, handlers, the closures
between them) live as long as the tab, and with many tabs open they are most
of the heap.  Left to the collector, every full pass walks all of them again
(about a microsecond per object here: a second at a few thousand tabs), and
the event loop stops for every tab while it does.

So what exists once a tab has its pages is frozen (``gc.freeze``: out of the
collector's passes, still freed by reference counting as usual), and the
passes only look at what clicks and frames leave behind.  Before freezing, a
pass over the young generations (the new tab's pages and what building them
left behind) drops the garbage of the build, so that it is not kept frozen.

A closed tab's pages are mostly cycles (a component and the methods attached
to it, a handler and the record it closes over, a script's functions and its
globals), and frozen cycles are freed by no pass.  So, a moment after a tab
goes, its own objects are searched for garbage the way the collector does,
but only among what the tab reaches: the references from inside that set are
counted against each object's reference count, whatever some other object
(another tab, a library, a running task) still holds stays, with what it
reaches, and the rest, unreachable, has its containers emptied, so reference
counting frees it.  That walk costs in proportion to the one tab (about a millisecond
for a tab of the showcase) and runs in slices of two milliseconds, each
followed by a pause three times as long, so a thousand tabs closing together
neither stop the loop nor take more than a quarter of it while they are
searched.

A closed connection is searched the same way, from its protocol object: the
WebSocket library's objects hold one another in cycles (the protocol, its
transport, its tasks and its logger), with the compressor and the buffers
among them, some 60 kB a connection.  They were frozen with the tabs, so no
pass frees them: without the search, every tab ever opened would stay in
memory.

A tab whose objects could not all be freed that way (garbage with a
finalizer, more than ``limit`` objects) and a page built anew in place of an
earlier run are left to a full pass: when they reach a quarter of the tabs
still open (at least one), everything is unfrozen, collected in one pass and
frozen again, a moment (``delay`` seconds) after the count is reached so that
tabs going together are freed by one pass.

What is left to the young passes is what clicks and frames leave behind, and
the reads every open socket has pending: a chain of some twenty-five objects
(coroutines, futures, callbacks) made anew at each frame.  The collector
counts allocations minus deallocations, so a chain that replaces the last one
counts for nothing, and passes come seldom; each then walks every chain made
since the last one: with thousands of tabs clicking, 75,000 objects, a pass
of 80 ms (a hundred milliseconds and more for the middle generation).  So
while tabs are open, what exists is frozen again every ``settle_seconds``
(50 ms): a young pass then walks at most what those last milliseconds made.
Freezing costs nothing (it moves the generations' lists whole), and what
then dies does so by reference counting as before.  Cyclic garbage made
within those milliseconds and frozen with the rest waits for a full pass, as
a closed tab does; clicks, frames and closing connections make none (the
search above frees what a closing connection leaves).
"""
import asyncio
import contextvars
import functools
import gc
import logging
import sys
import time
import types
import uuid
from collections import deque

# What the search enters: plain containers and functions, the objects of this
# package's components and records, and those of classes the app's scripts
# define.  Anything else a tab reaches (its socket, the loop, a library's
# objects, a task) is not the tab's own: the search stops there, and what such
# an object holds counts as held from outside.
_PLAIN = {dict, list, tuple, set, frozenset, deque, types.CellType, types.FunctionType,
          types.MethodType, types.BuiltinFunctionType, types.SimpleNamespace}
_OURS = ("quendal.", "parlune", "qd_core", "qd_ui", "qd_api", "qd_modules", "pages.")
_enterable = {}


def _enters(kind):
    known = _enterable.get(kind)
    if known is None:
        module = getattr(kind, "__module__", None) or ""
        known = kind in _PLAIN or (
            not issubclass(kind, (type, types.ModuleType)) and
            (issubclass(kind, (dict, list)) or module == "main" or module.startswith(_OURS))
            and not module.startswith("quendal.server"))
        _enterable[kind] = known
    return known


# What the search of a closed connection enters: besides plain containers, the
# objects of the WebSocket and HTTP protocol layers, of asyncio (tasks, futures,
# events, streams) and of the loop's transports and timers.  It stops at the loop
# itself, at the server's shared state (its config, the app) and at loggers.
_CONNECTION_PLAIN = {types.CoroutineType, types.FrameType, types.TracebackType,
                     contextvars.Context, functools.partial, logging.LoggerAdapter, uuid.UUID}
_CONNECTION_OWN = ("websockets", "uvicorn.protocols", "asyncio", "_asyncio", "uvloop",
                   "starlette.websockets", "quendal.server.transport")
_connection_enterable = {}


def _enters_connection(kind):
    known = _connection_enterable.get(kind)
    if known is None:
        module = getattr(kind, "__module__", None) or ""
        known = kind in _PLAIN or kind in _CONNECTION_PLAIN or (
            not issubclass(kind, (type, types.ModuleType, asyncio.AbstractEventLoop)) and
            (issubclass(kind, BaseException) or module.startswith(_CONNECTION_OWN)))
        _connection_enterable[kind] = known
    return known


_module_dicts = (None, frozenset())


def module_dicts():
    """The globals of the imported modules: shared by every tab, never searched.
    Made again only when modules come or go: a sweep asks for them at every
    slice.  (A module replaced in place keeps the count; the search then may
    enter its new globals, which the module still holds from outside the tab,
    so nothing of them is freed.)"""
    global _module_dicts
    count, dicts = _module_dicts
    if count != len(sys.modules):
        modules = list(sys.modules.values())
        dicts = frozenset(id(m.__dict__) for m in modules if isinstance(m, types.ModuleType))
        _module_dicts = (len(modules), dicts)
    return dicts


def unreachable(roots, limit, skip=None, enters=_enters):
    """The objects reached from ``roots`` that nothing outside them holds, or
    None when more than ``limit`` objects are reached or when one of the roots
    is still held from outside (a class made by the script, a task still
    running for the tab, another tab's object): then what the tab holds is not
    all garbage, and the search does not say what is.  ``roots`` is emptied:
    the caller's list is not one more reference.  ``enters(kind)`` says which
    objects the search goes into; ``skip`` holds the ids of objects it never
    enters (shared by every tab)."""
    if skip is None:
        skip = module_dicts()
    firsts = {id(o) for o in roots}
    objs = {}
    stack = roots
    o = None
    while stack:
        o = stack.pop()
        k = id(o)
        if k in objs or k in skip or not gc.is_tracked(o) or not enters(type(o)):
            continue
        objs[k] = o
        if len(objs) > limit:
            stack.clear()
            objs.clear()
            return None
        stack.extend(gc.get_referents(o))
    del o
    inner = dict.fromkeys(objs, 0)
    for k in objs:
        for r in gc.get_referents(objs[k]):
            r = id(r)
            if r in inner:
                inner[r] += 1
    held = []
    obj = None
    for k in list(objs):
        obj = objs[k]
        # three references are ours: ``objs``, ``obj`` and getrefcount's argument
        if sys.getrefcount(obj) - 3 > inner[k]:
            held.append(k)
    del obj
    live = set(held)
    while held:
        for r in gc.get_referents(objs[held.pop()]):
            r = id(r)
            if r in objs and r not in live:
                live.add(r)
                held.append(r)
    garbage = None
    if live.isdisjoint(firsts):
        garbage = [o for k, o in objs.items() if k not in live]
    objs.clear()  # this frame may outlive the call: it holds nothing of the tab
    return garbage


def _finalized(obj):
    """Whether freeing ``obj`` runs code that could see its emptied neighbours:
    a finalizer, but for those of a future or task (which only report an
    exception nobody retrieved, or a task destroyed while pending) and of a
    coroutine that has finished (which does nothing)."""
    if isinstance(obj, asyncio.Future):
        return False
    if isinstance(obj, types.CoroutineType):
        return obj.cr_frame is not None
    return getattr(type(obj), "__del__", None) is not None


def break_cycles(garbage):
    """Empties the containers among ``garbage`` (objects nothing else holds),
    so that reference counting frees them all."""
    for obj in garbage:
        if isinstance(obj, dict):
            dict.clear(obj)
        elif isinstance(obj, list):
            list.clear(obj)
        elif isinstance(obj, set):
            set.clear(obj)
        elif isinstance(obj, deque):
            deque.clear(obj)
        elif isinstance(obj, types.CellType):
            try:
                del obj.cell_contents
            except ValueError:  # already empty
                pass
        else:
            try:
                own = object.__getattribute__(obj, "__dict__")
            except (AttributeError, TypeError):
                continue
            if isinstance(own, dict):
                dict.clear(own)


# The collector's own full passes over what is not frozen.  With thousands of tabs
# open, that is mostly what every open socket has pending (a read waiting for the
# next frame, its futures and timers), about a hundred objects a socket, renewed
# at every frame: 3,000 tabs make a few hundred thousand objects, a pass of a few
# hundred milliseconds, and with the default threshold (10 passes of the middle
# generation) such a pass came every few seconds.  A hundred makes it ten times
# rarer; the young passes still free the garbage of clicks and frames.
FULL_PASS_THRESHOLD = 100


def tune():
    """The collector's thresholds for a server with many tabs open."""
    young, middle, _ = gc.get_threshold()
    gc.set_threshold(young, middle, FULL_PASS_THRESHOLD)


class TabHeap:
    def __init__(self, share=0.25, delay=0.5, slice_seconds=0.002, limit=200_000,
                 settle_seconds=0.05):
        self.share = share
        self.delay = delay
        self.slice_seconds = slice_seconds
        self.limit = limit
        self.settle_seconds = settle_seconds
        self.open = 0
        self.closed = 0       # tabs left to a full pass since the last one
        self.pending = None   # the full pass to come, once one is due
        self.gone = deque()  # (roots, what the search enters, ids it skips) not searched yet
        self.sweeping = None  # the next slice of that search, once one is due
        self.settling = None  # the next freeze of what exists, while tabs are open
        self.freed = 0        # closed tabs and connections freed by the search (for benches)

    def built(self):
        """A tab has its pages: collect the young generations (what building them
        left behind), freeze the rest.  Not a pass over all that is not frozen:
        under load that is every open socket's pending read, renewed at every
        frame."""
        gc.collect(1)
        gc.freeze()

    def opened(self):
        self.open += 1
        self._settle_soon()

    def _settle_soon(self):
        if self.settling is not None or not self.settle_seconds:
            return
        try:
            loop = asyncio.get_running_loop()
        except RuntimeError:  # no loop (a script, a test): nothing runs later
            return
        self.settling = loop.call_later(self.settle_seconds, self.settle)

    def settle(self):
        """Freezes what exists (module docstring), and again a moment later
        while tabs are open."""
        self.settling = None
        gc.freeze()
        if self.open > 0:
            self._settle_soon()

    def released(self, roots=None):
        """A tab has gone and its entries are dropped.  ``roots``, what it held
        (its scripts' globals, its records, its state), is searched for garbage
        a moment later; the list is the heap's from now on, and is emptied by
        the search.  Without it, the tab waits for a full pass."""
        self.open = max(0, self.open - 1)
        if roots is None:
            self._dropped()
            return
        self._search_later(roots, _enters, ())

    def connection_closed(self, protocol):
        """A WebSocket connection has ended: its protocol object and what it
        reaches (transport, tasks, buffers, compressor) are searched for
        garbage a moment later, like a closed tab's objects.  The server's
        sets of every connection and task are not entered."""
        shared = [getattr(protocol, name, None) for name in ("connections", "tasks")]
        self._search_later([protocol], _enters_connection,
                           tuple(id(o) for o in shared if o is not None))

    def _search_later(self, roots, enters, shared):
        self.gone.append((roots, enters, shared))
        if self.sweeping is None:
            try:
                loop = asyncio.get_running_loop()
            except RuntimeError:  # no loop (a script, a test): now
                self.sweep(budget=None)
                return
            self.sweeping = loop.call_later(self.delay, self.sweep)

    def sweep(self, budget=...):
        """Searches closed tabs for garbage, for ``slice_seconds`` (None: all of
        them), then yields to the loop and goes on."""
        self.sweeping = None
        if budget is ...:
            budget = self.slice_seconds
        end = None if budget is None else time.perf_counter() + budget
        skip = module_dicts()
        while self.gone:  # at least one tab per slice
            roots, enters, shared = self.gone.popleft()
            garbage = unreachable(roots, self.limit, skip.union(shared) if shared else skip, enters)
            if garbage is None or any(_finalized(o) for o in garbage):
                self._dropped()
            else:
                break_cycles(garbage)
                self.freed += 1
            if garbage is not None:
                garbage.clear()
            if end is not None and time.perf_counter() >= end:
                break
        if self.gone:
            # three times as long before the next slice: while a burst of closed tabs is
            # searched, the search takes at most a quarter of the loop, and the tabs that
            # stay, clicking as usual, never find it saturated
            self.sweeping = asyncio.get_running_loop().call_later(3 * self.slice_seconds,
                                                                  self.sweep)

    def replaced(self):
        """A tab has built a page anew: its earlier run, frozen with the rest, is
        garbage now and counts for a full pass; what is new is frozen."""
        if not self._dropped():
            gc.freeze()

    def _dropped(self):
        """Counts one tab left to a full pass; True when that ran it at once."""
        self.closed += 1
        if self.pending is not None or self.closed < max(1, self.share * self.open):
            return False
        try:
            loop = asyncio.get_running_loop()
        except RuntimeError:  # no loop (a script, a test): now
            self.collect()
            return True
        self.pending = loop.call_later(self.delay, self.collect)
        return False

    def collect(self):
        self.pending = None
        self.closed = 0
        gc.unfreeze()
        gc.collect()
        gc.freeze()
