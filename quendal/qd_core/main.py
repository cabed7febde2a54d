"""Component managers, client contexts and the per-client pools.

Every browser client has one component manager, found through the context
variable ``ctx_clientid``; code that runs with no client id set (the app's main
script at start-up) works on the template manager ``cm``.  Everything that is
kept per client here (managers, session states, the current page, the store,
the session attributes) is keyed by that client id, so nothing one client does
shows up in another client's page.
"""
import collections
import contextlib
import contextvars
import importlib
import inspect
import json
import logging
import os
import secrets
import sys
import threading
import warnings
from collections.abc import Mapping, MutableMapping

log = logging.getLogger("quendal")

# --------------------------------------------------------------------------
# context variables


class ContextDictVar:
    """A context variable whose value defaults to a fresh dict per context.

    ``contextvars.ContextVar`` shares one default object between every
    context; the keyword arguments kept for ``mywrapper2`` must not leak from
    one task or worker thread into another, so each context gets its own dict
    the first time it asks.
    """

    def __init__(self, name):
        self.name = name
        self._var = contextvars.ContextVar(name)

    def get(self, *default):
        try:
            return self._var.get()
        except LookupError:
            if default:
                return default[0]
            value = {}
            self._var.set(value)
            return value

    def set(self, value):
        return self._var.set(value)

    def reset(self, token):
        self._var.reset(token)

    def __repr__(self):
        return f"<ContextDictVar name={self.name!r}>"


ctx_clientid = contextvars.ContextVar("ctx_clientid", default=None)
context_page = contextvars.ContextVar("context_page", default="main")
context_kwargs = ContextDictVar("context_kwargs")


def get_context_var(var, *default):
    """``var.get(*default)``: the value of a context variable in the current context."""
    return var.get(*default)


def set_context_var(var, value):
    """``var.set(value)``: set a context variable; returns the reset token."""
    return var.set(value)


def current_clientid():
    return ctx_clientid.get()


def new_clientid():
    """A fresh client id: 128 random bits, never derived from another id."""
    return secrets.token_hex(16)


def new_component_id():
    # A letter first and only [0-9a-f] after it: usable as a DOM id and in a
    # CSS selector without escaping.
    return "c" + secrets.token_hex(8)


# --------------------------------------------------------------------------
# pools

socket_pools = {}   # client id -> socket (awaitable send_text / send_bytes)
tasks = {}          # id(asyncio task) -> client id
_tasks_of = {}      # client id -> the keys of ``tasks`` registered for it
cm_pools = {}       # client id -> ComponentManager
_states = {}        # client id -> SessionState
_pages = {}         # client id -> current page key
_stores = {}        # client id -> store dict
_session_attrs = {}  # client id -> attributes set on ``session``

# Ids of clients that have been released, oldest first (a dict used as an
# ordered set), kept for the last RELEASED_LIMIT clients.  A worker thread that
# outlives its client still acts under that client's id; for such an id the
# pools above get no new entries, the worker works on detached objects instead.
RELEASED_LIMIT = 4096
_released = {}


def register_task(task, clientid):
    """Record which client an asyncio task serves, until the task ends."""
    key = id(task)
    tasks[key] = clientid
    _tasks_of.setdefault(clientid, set()).add(key)

    def _done(_task, key=key):
        owner = tasks.pop(key, None)
        keys = _tasks_of.get(owner)
        if keys is not None:
            keys.discard(key)
            if not keys:
                del _tasks_of[owner]

    task.add_done_callback(_done)
    return key


# --------------------------------------------------------------------------
# records and managers


class ComponentList(list):
    """The records a page refresh sends, in mounting order.

    It goes on the wire as a JSON list; the event dispatcher also looks
    records up in it by component id (``id in lst``, ``lst[id]``), through
    the manager's dict of records when the list was made from one.
    """

    def __init__(self, records=(), index=None):
        super().__init__(records)
        self._index = index

    def _by_id(self, key):
        index = self._index
        if index is not None:
            try:
                return index.get(key)
            except TypeError:  # an unhashable key names no record
                return None
        for rec in list.__iter__(self):
            if isinstance(rec, Mapping) and rec.get("id") == key:
                return rec
        return None

    def __contains__(self, key):
        if isinstance(key, str):
            return self._by_id(key) is not None
        return list.__contains__(self, key)

    def __getitem__(self, key):
        if isinstance(key, str):
            rec = self._by_id(key)
            if rec is None:
                raise KeyError(key)
            return rec
        return list.__getitem__(self, key)

    def get(self, key, default=None):
        rec = self._by_id(key)
        return default if rec is None else rec


def page_key_for_record():
    """The page key a new record gets: the current client's page."""
    cp = config.cp
    if not isinstance(cp, str) or not cp:
        return "main"
    return cp.replace("/", "___")


class Record(dict):
    """A component record.  Writing False under "sent" (whoever writes it)
    notes the record in its manager as still to be sent, so that sending the
    unsent records never has to look through all of them."""

    __slots__ = ("_unsent",)

    def __init__(self, *args, **kwargs):
        dict.__init__(self, *args, **kwargs)
        self._unsent = None

    def __setitem__(self, key, value):
        dict.__setitem__(self, key, value)
        if key == "sent" and value is False:
            unsent = self._unsent
            if unsent is not None:
                unsent[dict.get(self, "id")] = None

    def update(self, *args, **kwargs):
        for key, value in dict(*args, **kwargs).items():
            self[key] = value

    def setdefault(self, key, default=None):
        if key not in self:
            self[key] = default
        return dict.__getitem__(self, key)

    # Copies are records of no manager until one is given them.
    def __copy__(self):
        return Record(self)

    def __deepcopy__(self, memo):
        import copy
        new = Record()
        memo[id(self)] = new
        for key, value in dict.items(self):
            dict.__setitem__(new, copy.deepcopy(key, memo), copy.deepcopy(value, memo))
        return new

    def __reduce__(self):
        return (Record, (dict(self),))


class Records(dict):
    """A manager's records by id.  It keeps, beside them, the order in which
    ids arrived and the ids of the records marked unsent since the last send
    (a record put in from elsewhere is adopted, a plain dict watched)."""

    def __init__(self):
        super().__init__()
        self.unsent = {}     # ids, in the order they were marked
        self.watched = {}    # ids of plain-dict records, checked at every send
        self.order = {}      # id -> arrival number
        self._next = 0

    def __setitem__(self, key, record):
        if key not in self:
            self.order[key] = self._next
            self._next += 1
        dict.__setitem__(self, key, record)
        if isinstance(record, Record):
            record._unsent = self.unsent
            self.watched.pop(key, None)
            if dict.get(record, "sent") is False:
                self.unsent[key] = None
        else:
            self.watched[key] = None

    def __delitem__(self, key):
        dict.__delitem__(self, key)
        self.order.pop(key, None)
        self.watched.pop(key, None)
        self.unsent.pop(key, None)

    def pop(self, key, *default):
        if key in self:
            record = dict.__getitem__(self, key)
            del self[key]
            return record
        return dict.pop(self, key, *default)

    def clear(self):
        dict.clear(self)
        self.order.clear()
        self.watched.clear()
        self.unsent.clear()

    def update(self, *args, **kwargs):
        for key, value in dict(*args, **kwargs).items():
            self[key] = value

    def setdefault(self, key, default=None):
        if key not in self:
            self[key] = default
        return dict.__getitem__(self, key)

    def take_unsent(self):
        """The records still to be sent, in arrival order; the marks go."""
        ids = list(self.unsent)
        self.unsent.clear()
        ids.extend(k for k in self.watched if k not in ids)
        found = []
        for key in ids:
            record = dict.get(self, key)
            # a dict first: the abstract class's check is a call of its own
            if (isinstance(record, dict) or isinstance(record, MutableMapping)) \
                    and record.get("sent") is False:
                found.append(record)
        if len(found) > 1:
            order = self.order
            found.sort(key=lambda r: order.get(r.get("id"), 0))
        return found

    def __deepcopy__(self, memo):
        import copy
        new = Records()
        memo[id(self)] = new
        for key, value in dict.items(self):
            new[copy.deepcopy(key, memo)] = copy.deepcopy(value, memo)
        return new

    def __reduce__(self):
        return (_records_from, (dict(self),))


def _records_from(items):
    records = Records()
    records.update(items)
    return records


class ComponentManager:
    """The records of one client (or of the template) and its mount stack."""

    def __init__(self, clientid=None):
        self.clientid = clientid
        self.components = Records()
        self.container_stack = []
        # Conditioners of "when" records: kept beside the records so that
        # they never travel to the browser.
        self.conditions = {}
        # While a page script runs for this client its page has not been sent
        # yet: updates wait for the sync that follows the build.
        self.building = 0

    def add_component(self, kind, content=None, handlers=None, *extra, **options):
        cid = new_component_id()
        while cid in self.components:
            cid = new_component_id()
        stack = self.container_stack
        parent = stack[-1] if len(stack) else None
        record = Record(
            id=cid,
            type=kind,
            content=content,
            handlers=handlers,
            page=page_key_for_record(),
            sent=False,
            parent=parent,
        )
        for key, value in options.items():
            if key not in record:
                dict.__setitem__(record, key, value)
        if kind == "when" and extra:
            self.conditions[cid] = extra[0]
        self.components[cid] = record
        return record

    def __repr__(self):
        return (f"<ComponentManager client={self.clientid!r} "
                f"components={len(self.components)}>")


cm = ComponentManager(None)


# --------------------------------------------------------------------------
# released clients


class _DetachedStack(list):
    """The mount stack of a detached manager: a worker that entered a
    container while its client was still there leaves it here, so popping
    an empty stack is not an error."""

    def pop(self, *index):
        if not self:
            return None
        return list.pop(self, *index)


class _DetachedClient:
    """What a late worker of a released client works on: a manager, a session
    state, a store, session attributes and a page, none of them in a pool."""

    def __init__(self, clientid):
        self.clientid = clientid
        self.manager = ComponentManager(clientid)
        self.manager.container_stack = _DetachedStack()
        self.state = None
        self.store = {}
        self.attrs = {}
        self.page = "main"


# One detached client per context (a worker thread, an asyncio task), so
# that the calls of one late job see the same objects; it goes with that
# context, or is replaced when the context next acts for another released
# client.
_detached_var = contextvars.ContextVar("detached_client", default=None)


def is_released(clientid):
    return clientid is not None and clientid in _released


def _mark_released(clientid):
    if clientid is None:
        return
    _released.pop(clientid, None)
    _released[clientid] = None
    while len(_released) > RELEASED_LIMIT:
        del _released[next(iter(_released))]


def _detached(clientid):
    detached = _detached_var.get()
    if detached is None or detached.clientid != clientid:
        detached = _DetachedClient(clientid)
        _detached_var.set(detached)
    return detached


def _client_entry(pool, clientid, make):
    """The entry of ``pool`` for a client, made on first use; None for a
    released client, whose entry is never made again."""
    entry = pool.get(clientid)
    if entry is not None:
        return entry
    if is_released(clientid):
        return None
    entry = pool.setdefault(clientid, make())
    # release_client marks the id before it empties the pools: an entry made
    # while it ran is taken out again here.
    if is_released(clientid):
        pool.pop(clientid, None)
        return None
    return entry


def getcm():
    """The current client's component manager (the template manager ``cm``
    when no client is current)."""
    cid = ctx_clientid.get()
    if cid is None:
        return cm
    manager = _client_entry(cm_pools, cid, lambda: ComponentManager(cid))
    if manager is None:
        return _detached(cid).manager
    return manager


def _send_message(func, data):
    # Through the qd_core initialiser, looked up at call time, so that every
    # message shares parlune's one queue and one order.
    pkg = sys.modules.get("quendal.qd_core")
    if pkg is None or not hasattr(pkg, "send_message"):
        pkg = importlib.import_module("quendal.qd_core")
    return pkg.send_message(func, data)


class NoClientWarning(UserWarning):
    """A component or a State was written where no browser client is known,
    so no page shows the change."""


NO_CLIENT_MESSAGE = (
    "a component or State was written from a thread that serves no browser "
    "client, so no page shows this change; start the thread with a function "
    "decorated with @qd.thread, which carries the client over to the thread")

_PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + os.sep
_warned_sites = set()


def _outside_thread():
    """Whether the running code is a thread of its own that no client was
    handed to: not the main thread, no event loop running in it (the serving
    side runs one), and no client id set in its context.  A ``@qd.thread``
    worker always sets one, None for a job of the template's run."""
    if ctx_clientid.get() is not None:
        return False
    if threading.current_thread() is threading.main_thread():
        return False
    if ctx_clientid in contextvars.copy_context():
        return False
    try:
        import asyncio
        asyncio.get_running_loop()
    except RuntimeError:
        return True
    return False


def warn_no_client():
    """Warn, once per line of the application's code, that a write made in
    a thread without a client goes to no page."""
    frame = sys._getframe(1)
    site = frame
    # past the package's own frames, and the generated functions' ("<quendal>")
    while site is not None and site.f_code.co_filename.startswith((_PACKAGE_DIR, "<quendal>")):
        site = site.f_back
    if site is None:
        site = frame
    key = (site.f_code.co_filename, site.f_lineno)
    if key in _warned_sites:
        return
    _warned_sites.add(key)
    module = site.f_globals.get("__name__", "<unknown>")
    registry = site.f_globals.setdefault("__warningregistry__", {})
    warnings.warn_explicit(NO_CLIENT_MESSAGE, NoClientWarning, key[0], key[1],
                           module=module, registry=registry)


def update_cm(component_id):
    """Send the current client's record of ``component_id`` to its browser."""
    cid = ctx_clientid.get()
    if cid is None and _outside_thread():
        warn_no_client()
    # what getcm() gives, without its calls for a client that has its manager
    manager = cm_pools.get(cid) if cid is not None else None
    if manager is None:
        manager = getcm()
    record = manager.components.get(component_id)
    if record is None:
        return None
    if component_id in manager.conditions:
        refresh_conditions(manager)
    if manager.building:
        record["sent"] = False
        return None
    if manager.clientid is not None and manager.clientid in socket_pools:
        record["sent"] = True
    _send_message("server_mutation",
                  {"mutations": [{"op": "patch"}], "components": [record]})
    return None


@contextlib.contextmanager
def building(manager):
    """Hold ``update_cm`` frames of ``manager`` back while a page is built:
    the records it touches are marked unsent, and go out whole with the
    sync that follows the build instead of as patches ahead of the page."""
    manager.building += 1
    try:
        yield manager
    finally:
        manager.building -= 1


def clear_components_by_clientid(clientid):
    """Drop every record of a client (its manager stays registered)."""
    manager = cm_pools.get(clientid)
    if manager is not None:
        manager.components.clear()
        manager.container_stack.clear()
        manager.conditions.clear()


def release_client(clientid):
    """Forget everything kept for a client that has gone away.

    The id is remembered as released, so that a worker still running for
    the client makes no new entries for it.
    """
    _mark_released(clientid)
    clear_components_by_clientid(clientid)
    cm_pools.pop(clientid, None)
    _states.pop(clientid, None)
    _pages.pop(clientid, None)
    _stores.pop(clientid, None)
    _session_attrs.pop(clientid, None)
    page_modules.forget_client(clientid)
    socket_pools.pop(clientid, None)
    # the client's own tasks, not a walk through every task of every client
    for key in _tasks_of.pop(clientid, ()):
        if tasks.get(key) == clientid:
            tasks.pop(key, None)
    runtime = sys.modules.get("quendal.parlune")
    batches = getattr(runtime, "batch_data", None) if runtime else None
    if isinstance(batches, MutableMapping):
        batches.pop(clientid, None)


def client_roots(clientid):
    """What a client holds, for the search of its garbage once it has gone: its
    scripts' globals, its records, its manager, state, store and session
    attributes."""
    roots = [module.__dict__ for module in page_modules.by_client.get(clientid, {}).values()]
    manager = cm_pools.get(clientid)
    if manager is not None:
        roots.extend(manager.components.values())
        roots.append(manager)
    for table in (_states, _stores, _session_attrs):
        if clientid in table:
            roots.append(table[clientid])
    return roots


def get_active_components(state=None, taskid=None, *, clientid=None):
    """Every record of the client (all pages it has visited), in order.

    The client is the ``clientid`` keyword, else the one the session state
    belongs to, else the one the task ``taskid`` serves, else the current one.

    Options:
      state=None       a session state (a mapping with "clientid")
      taskid=None      the id of a task started for a client
      clientid=None    the client's id (keyword only)

    Returns a list of component records (dicts with "id", "type", "content",
    ...) that can also be indexed by component id.

    Example:
        records = qd.get_active_components()
        kinds = [r["type"] for r in records]
    """
    manager = _manager_of(state, taskid, clientid)
    if manager is None:
        return ComponentList()
    refresh_conditions(manager)
    return ComponentList(manager.components.values(), manager.components)


def component_of(state, component_id):
    """The record ``component_id`` of the client the session state belongs to
    (else the current one), or None: one look-up in its manager's dict, for
    the event dispatcher, which needs one record and not the list of all."""
    manager = _manager_of(state, None, None)
    if manager is None:
        return None
    try:
        record = manager.components.get(component_id)
    except TypeError:  # an unhashable id names no record
        return None
    return record if isinstance(record, dict) or isinstance(record, MutableMapping) else None


def _manager_of(state, taskid, clientid):
    cid = clientid
    if cid is None and isinstance(state, Mapping):
        cid = state.get("clientid")
    if cid is None and taskid is not None:
        try:
            cid = tasks.get(taskid)
        except TypeError:
            cid = None
    if cid is None:
        cid = ctx_clientid.get()
    return cm if cid is None else cm_pools.get(cid)


# --------------------------------------------------------------------------
# conditional containers


def condition_value(conditioner):
    """Whether a "when" block shows now.

    A reactive binding gives its state's current value, a callable is called
    with no arguments, anything else counts by its truth.
    """
    if hasattr(conditioner, "_state") and hasattr(conditioner, "_attr_name"):
        conditioner = conditioner.value
    elif callable(conditioner):
        conditioner = conditioner()
    return bool(conditioner)


def refresh_conditions(manager):
    """Write the current value of every "when" condition of a manager into
    its record's "when_condition"; the records whose value changed are
    marked unsent and returned."""
    if not manager.conditions:
        return []
    changed = []
    token = ctx_clientid.set(manager.clientid)
    try:
        for cid, conditioner in list(manager.conditions.items()):
            record = manager.components.get(cid)
            if record is None:
                manager.conditions.pop(cid, None)
                continue
            content = record.get("content")
            if not isinstance(content, MutableMapping):
                continue
            try:
                value = condition_value(conditioner)
            except Exception:
                log.exception("the condition of %s failed; it keeps its value", cid)
                continue
            if content.get("when_condition") is not value:
                content["when_condition"] = value
                record["sent"] = False
                changed.append(record)
    finally:
        ctx_clientid.reset(token)
    return changed


# --------------------------------------------------------------------------
# configuration, session state, store


class _Config:
    """Page configuration; ``cp`` is the current client's page key."""

    @property
    def cp(self):
        cid = ctx_clientid.get()
        if is_released(cid):
            return _detached(cid).page
        return _pages.get(cid, "main")

    @cp.setter
    def cp(self, value):
        cid = ctx_clientid.get()
        if is_released(cid):
            _detached(cid).page = value
            return
        _pages[cid] = value


config = _Config()


class SessionState(dict):
    """One client's state: "socket", "cid" (the last event's component id)
    and "clientid"."""

    def __init__(self, clientid=None, socket=None):
        super().__init__(socket=socket, cid=None, clientid=clientid)

    def mutations(self):
        """The changes a page refresh carries besides its records: none, since
        every change travels in the records themselves (a fresh list each
        call)."""
        return []


def get_state_copy(clientid):
    """The session state (a dict) of the client ``clientid``, made on first use."""
    state = _client_entry(
        _states, clientid,
        lambda: SessionState(clientid, socket_pools.get(clientid)))
    if state is None:
        detached = _detached(clientid)
        if detached.state is None:
            detached.state = SessionState(clientid, None)
        state = detached.state
    return state


def _session_attrs_of(clientid, create=False):
    if is_released(clientid):
        return _detached(clientid).attrs
    if create:
        return _session_attrs.setdefault(clientid, {})
    return _session_attrs.get(clientid, {})


class _Session:
    """``qd.session``: the current client's state and free attributes.

    Attributes set on it are kept per client: each browser tab sees its own.
    ``qd.session.getclientid()`` gives the current client's id and
    ``qd.session.get_session_state()`` its session state.

    Example:
        qd.session.user = "ana"          # only this tab sees it
        qd.text(f"Hello {qd.session.user}")
    """

    _defaults = {"__current_row": None}

    def get_session_state(self):
        return get_state_copy(ctx_clientid.get())

    def getclientid(self):
        return ctx_clientid.get()

    def __getattr__(self, name):
        attrs = _session_attrs_of(ctx_clientid.get())
        if name in attrs:
            return attrs[name]
        if name in self._defaults:
            return self._defaults[name]
        raise AttributeError(f"'session' object has no attribute '{name}'")

    def __setattr__(self, name, value):
        _session_attrs_of(ctx_clientid.get(), create=True)[name] = value

    def __delattr__(self, name):
        attrs = _session_attrs_of(ctx_clientid.get())
        if name not in attrs:
            raise AttributeError(name)
        del attrs[name]


session = _Session()


def _current_store():
    cid = ctx_clientid.get()
    store = _client_entry(_stores, cid, dict)
    if store is None:
        store = _detached(cid).store
    return store


class _QD:
    """The object the runtime writes the browser's localStorage into."""

    @property
    def store(self):
        return _current_store()


qd = _QD()


class LocalStorage(Mapping):
    """Read view of what the browser reported of its localStorage.

    Bound to the client that is current when the view is read, unless a
    client id is given.

    Options:
      clientid=None    the client whose storage it shows; None: the current one

    A read-only mapping of key to text (``storage["theme"]``, ``.get(key,
    default=None)``, ``len``, iteration).

    Example:
        theme = qd.LocalStorage().get("theme", "light")
    """

    def __init__(self, clientid=None):
        self._clientid = clientid

    def _data(self):
        if self._clientid is not None:
            return _stores.get(self._clientid, {})
        return _current_store()

    def __getitem__(self, key):
        return self._data()[key]

    def __iter__(self):
        return iter(list(self._data()))

    def __len__(self):
        return len(self._data())

    def get(self, key, default=None):
        return self._data().get(key, default)

    def __repr__(self):
        return f"LocalStorage({dict(self._data())!r})"


def get_storage():
    """A LocalStorage view of the current client's browser storage."""
    return LocalStorage()


# --------------------------------------------------------------------------
# calls from the page ("call_python")


class _Util:
    def event_handle(self, options):
        """Run a function of the current page's script that the page asked for.

        ``options``: {"func": name, "args": [...], "kwargs": {...}}.  Only
        public functions defined in the page script itself can be called.
        """
        if not isinstance(options, Mapping):
            log.warning("call_python: options must be an object, got %r",
                        type(options).__name__)
            return None
        name = options.get("func") or options.get("name")
        if not isinstance(name, str) or not name or name.startswith("_"):
            log.warning("call_python: no callable name given")
            return None
        module = _current_page_module()
        func = getattr(module, name, None) if module is not None else None
        if (func is None or not inspect.isfunction(func)
                or func.__module__ != getattr(module, "__name__", None)):
            log.warning("call_python: the page offers no function %r", name)
            return None
        args = options.get("args") or []
        kwargs = options.get("kwargs") or {}
        if not isinstance(args, list) or not isinstance(kwargs, Mapping):
            log.warning("call_python: bad arguments for %r", name)
            return None
        result = func(*args, **dict(kwargs))
        if inspect.iscoroutine(result):
            # Runs on its own; the task is handed back for a caller that waits.
            import asyncio
            result = asyncio.ensure_future(result)
            cid = ctx_clientid.get()
            if cid is not None:
                register_task(result, cid)
        return result


class PageModules(MutableMapping):
    """The page registry's store: registry key ("main", "pages.docs.intro")
    to page module.

    Entries written through the mapping are the modules of the start-up run,
    seen by every client.  A client whose pages were built by its own runs of
    the page scripts sees its own modules under those keys, so a page hook or
    a "call_python" call acts on that client's component objects.
    """

    def __init__(self):
        self.shared = {}
        self.by_client = {}  # client id -> {registry key: module}

    def _own(self):
        return self.by_client.get(ctx_clientid.get())

    def set_client_module(self, clientid, key, module):
        if is_released(clientid):
            return
        self.by_client.setdefault(clientid, {})[key] = module
        if is_released(clientid):
            self.by_client.pop(clientid, None)

    def forget_client(self, clientid):
        self.by_client.pop(clientid, None)

    def __getitem__(self, key):
        own = self._own()
        if own is not None and key in own:
            return own[key]
        return self.shared[key]

    def __contains__(self, key):
        own = self._own()
        return (own is not None and key in own) or key in self.shared

    def __setitem__(self, key, value):
        self.shared[key] = value

    def __delitem__(self, key):
        del self.shared[key]

    def __iter__(self):
        return iter(list(self.shared))

    def __len__(self):
        return len(self.shared)

    def __repr__(self):
        return f"<PageModules {sorted(self.shared)!r}>"


page_modules = PageModules()


def _current_page_module():
    key = config.cp
    if key == "main" or not key:
        name = "main"
    else:
        name = key[len("second_"):] if key.startswith("second_") else key
        name = "pages." + name.replace("___", ".").replace("/", ".")
    own = page_modules.by_client.get(ctx_clientid.get())
    if own is not None:
        # A client whose pages were built by its own runs calls only into
        # those runs, never into the start-up run of a page it did not open.
        return own.get(name)
    runtime = sys.modules.get("quendal.parlune")
    registry = getattr(runtime, "modules", None)
    if registry is None:
        registry = page_modules
    return registry.get(name)


util = _Util()


def optional_module(name):
    """Import ``name`` if it is built; None when it does not exist.

    A module that exists but cannot be imported (it needs a module that is not
    built yet) is reported with a warning and treated as absent, so that the
    rest of the package stays usable.
    """
    module = sys.modules.get(name)
    if module is not None:
        return module
    if name in _unusable:
        return None
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as exc:
        if exc.name == name:
            return None
        _report_unusable(name, exc)
    except ImportError as exc:
        _report_unusable(name, exc)
    return None


_unusable = {}


def _report_unusable(name, exc):
    import warnings
    _unusable[name] = exc
    warnings.warn(f"{name} is built but cannot be imported: {exc}",
                  RuntimeWarning, stacklevel=3)


class _PackageModule(type(sys)):
    """A package whose functions are not replaced by same-named submodules.

    Importing ``pkg.button`` makes the import system set the package
    attribute ``button`` to the submodule; the package binds that name to
    the function of the same name, which must stay.
    """

    def __setattr__(self, name, value):
        current = self.__dict__.get(name)
        if (isinstance(value, type(sys)) and current is not None
                and not isinstance(current, type(sys))):
            return
        super().__setattr__(name, value)


def keep_package_attributes(module_name):
    """Make the package ``module_name`` keep attributes that name its submodules."""
    sys.modules[module_name].__class__ = _PackageModule


def unsent_records(clientid):
    """The client's records not sent yet, in mounting order.  Reading them
    clears their marks: the caller sends them."""
    manager = cm_pools.get(clientid)
    if manager is None:
        return []
    components = manager.components
    if isinstance(components, Records):
        return components.take_unsent()
    return [r for r in list(components.values())
            if isinstance(r, MutableMapping) and r.get("sent") is False]


def send_unsent(clientid):
    """Send, as one patch frame, every record of the client not sent yet
    (a "when" record whose condition changed among them)."""
    manager = cm_pools.get(clientid)
    if manager is not None:
        refresh_conditions(manager)
    records = unsent_records(clientid)
    if not records:
        return 0
    token = ctx_clientid.set(clientid)
    try:
        for record in records:
            record["sent"] = True
        _send_message("server_mutation",
                      {"mutations": [{"op": "patch"}], "components": records})
    finally:
        ctx_clientid.reset(token)
    return len(records)


class _Outbox:
    """The frames still to be written to one socket, and their writer."""

    def __init__(self, socket):
        self.socket = socket
        self.frames = collections.deque()
        self.bytes = 0
        self.task = None
        self.timer = None
        self.started = None
        self.dead = False


class FallbackChannel:
    """Sends to the browser while the runtime (parlune) is not built yet.

    The same frames and the same delivery rules as the runtime's channel:
    one queue, drained by one task on the serving loop (puts from other
    threads are handed to that loop), then one bounded outbox per socket with
    its own writer, so that no client waits for another.  A client over its
    bound, or whose send does not finish within the send timeout, is
    disconnected and its backlog dropped.
    """

    def __init__(self):
        self.queue = None
        self.loop = None
        self.thread = None
        self.outboxes = {}   # id(socket) -> _Outbox
        self.closed = {}     # id(socket) -> weak reference, for sockets it disconnected
        self.closing = set()
        self.limits = {"max_bytes": 16 * 1024 * 1024, "max_frames": 16384,
                       "send_timeout": 30.0, "close_timeout": 2.0}

    def _put(self, item):
        if self.queue is None:
            import asyncio
            self.queue = asyncio.Queue()
        self.queue.put_nowait(item)

    def send(self, func, data):
        socket = socket_pools.get(ctx_clientid.get())
        if socket is None:
            log.debug("no socket for the current client: %s dropped", func)
            return None
        item = (socket, func, data)
        loop = self.loop
        if loop is not None and loop.is_running():
            import threading
            if self.thread != threading.get_ident():
                loop.call_soon_threadsafe(self._put, item)
                return None
        self._put(item)
        return None

    async def run(self):
        import asyncio
        import threading
        self.loop = asyncio.get_running_loop()
        self.thread = threading.get_ident()
        if self.queue is None:
            self.queue = asyncio.Queue()
        encode = json.JSONEncoder(default=lambda o: True).encode
        queue = self.queue
        while True:
            item = await queue.get()
            n = 0
            while True:
                try:
                    socket, func, data = item
                    if func == "binary":
                        frame = data
                    elif func == "server_mutation":
                        frame = encode({"type": func, "mutations": data["mutations"],
                                        "components": data["components"]})
                    else:
                        frame = encode({"type": "server_command", "func": func, "data": data})
                    self._deliver(socket, frame)
                except Exception as exc:
                    log.debug("send failed (connection may be closed): %s", exc)
                finally:
                    queue.task_done()
                n += 1
                if queue.empty():
                    break
                if n >= 1000:
                    await asyncio.sleep(0)
                    if queue.empty():
                        break
                    n = 0
                item = queue.get_nowait()

    def _is_closed(self, socket):
        ref = self.closed.get(id(socket))
        return ref is not None and ref() is socket

    def _deliver(self, socket, frame):
        key = id(socket)
        if self.closed and self._is_closed(socket):
            return  # what is still queued for a disconnected client goes
        outbox = self.outboxes.get(key)
        if outbox is None:
            outbox = self.outboxes[key] = _Outbox(socket)
        outbox.frames.append(frame)
        outbox.bytes += len(frame)
        if self._over_bound(outbox):
            self._disconnect(outbox, 1008, "outbox over its bound",
                             f"{len(outbox.frames)} frames, {outbox.bytes} bytes pending")
        elif outbox.task is None or outbox.task.done():
            outbox.task = self.loop.create_task(self._write(outbox))

    def _over_bound(self, outbox):
        """Whether what waits behind the frame being written passes a bound; with
        no send in progress, the first frame waiting is the one written next, so
        one frame larger than the byte bound goes out whole."""
        limits = self.limits
        waiting, count = outbox.bytes, len(outbox.frames)
        if outbox.started is None and outbox.frames:
            waiting -= len(outbox.frames[0])
            count -= 1
        return bool((limits["max_bytes"] and waiting > limits["max_bytes"])
                    or (limits["max_frames"] and count > limits["max_frames"]))

    async def _write(self, outbox):
        import asyncio
        timer = None
        timeout = self.limits["send_timeout"]
        if timeout:
            timer = self.loop.call_later(timeout, self._check, outbox)
            outbox.timer = timer
        try:
            while outbox.frames and not outbox.dead:
                frame = outbox.frames.popleft()
                outbox.bytes -= len(frame)
                outbox.started = self.loop.time()
                try:
                    if isinstance(frame, str):
                        await outbox.socket.send_text(frame)
                    else:
                        await outbox.socket.send_bytes(frame)
                except asyncio.CancelledError:
                    raise
                except Exception as exc:
                    log.debug("send failed (connection may be closed): %s", exc)
                finally:
                    outbox.started = None
        finally:
            if outbox.timer is not None:
                outbox.timer.cancel()
                outbox.timer = None
            if self.outboxes.get(id(outbox.socket)) is outbox and not outbox.frames:
                del self.outboxes[id(outbox.socket)]

    def _check(self, outbox):
        outbox.timer = None
        if outbox.dead or outbox.task is None or outbox.task.done():
            return
        timeout = self.limits["send_timeout"]
        left = timeout if outbox.started is None else outbox.started + timeout - self.loop.time()
        if left <= 0:
            self._disconnect(outbox, 1011, "send timed out",
                             f"no send finished within {timeout} s")
        else:
            outbox.timer = self.loop.call_later(left, self._check, outbox)

    def _disconnect(self, outbox, code, reason, detail):
        import asyncio
        if outbox.dead:
            return
        outbox.dead = True
        outbox.frames.clear()
        outbox.bytes = 0
        if self.outboxes.get(id(outbox.socket)) is outbox:
            del self.outboxes[id(outbox.socket)]
        try:
            import weakref
            self.closed = {k: r for k, r in self.closed.items() if r() is not None}
            self.closed[id(outbox.socket)] = weakref.ref(outbox.socket)
        except TypeError:
            pass  # a socket without weak references: nothing to remember it by
        if outbox.task is not None and outbox.task is not asyncio.current_task():
            outbox.task.cancel()
        logging.getLogger("quendal.channel").warning(
            "client disconnected (%s): %s", reason, detail)
        task = self.loop.create_task(close_socket(
            outbox.socket, code, reason, self.limits["close_timeout"]))
        self.closing.add(task)
        task.add_done_callback(self.closing.discard)

    async def drained(self):
        """Wait until every frame routed so far is written."""
        import asyncio
        while True:
            tasks = [o.task for o in self.outboxes.values() if o.task is not None]
            tasks += list(self.closing)
            if not tasks:
                return
            await asyncio.wait(tasks)


async def close_socket(socket, code, reason, timeout):
    """Close a socket with a code and reason; abort its connection when the
    close does not get through within ``timeout`` seconds."""
    import asyncio
    try:
        await asyncio.wait_for(socket.close(code, reason), timeout)
        return
    except asyncio.CancelledError:
        raise
    except Exception:
        pass
    abort = getattr(socket, "abort", None)
    if abort is not None:
        try:
            abort()
        except Exception:
            log.exception("could not abort a connection")


fallback_channel = FallbackChannel()
