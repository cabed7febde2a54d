"""Test harness: a browser client without a browser.

    from quendal.testing import Session

    with Session() as s:
        b = qd.button("OK", onclick=...)
        s.flush()                      # frames the page got so far
        s.event(b, "click")            # the user clicks; frames it caused

``Session()`` makes a fresh client (id, component manager, session state and a
recording socket) and makes it the current client while the block runs.
``event``, ``page_message`` and ``flush`` always act as that session's own
client, so two nested sessions behave as two tabs.
Every Session of the process shares one event loop, so the runtime's
module-level message queue always belongs to a live loop.
"""
import asyncio
import contextvars
import importlib
import json
import os
import types

from quendal.qd_core import main as _main


class RecordingSocket:
    """A socket that keeps what it is sent: JSON text frames decoded, bytes as bytes.

    ``frames`` lists everything received, in order; ``closed``, ``close_code``
    and ``close_reason`` tell whether and how the server closed it.  A Session
    makes one for its client; you rarely make one yourself.

    Example:
        sock = RecordingSocket()
        run(sock.send_text('{"type": "ping"}')); sock.frames   # [{'type': 'ping'}]
    """

    def __init__(self):
        """An open socket that has received nothing yet."""
        self.frames = []
        self.closed = False
        self.close_code = None
        self.close_reason = None

    async def send_text(self, text):
        """Receive one JSON text frame: it is decoded into ``frames``.
        Returns None; RuntimeError once the socket is closed."""
        if self.closed:
            raise RuntimeError("socket closed")
        self.frames.append(json.loads(text))  # NaN/Infinity are accepted

    async def send_bytes(self, data):
        """Receive one binary frame, kept in ``frames`` as bytes.
        Returns None; RuntimeError once the socket is closed."""
        if self.closed:
            raise RuntimeError("socket closed")
        self.frames.append(bytes(data))

    async def close(self, code=1000, reason=None):
        """Close the socket, recording ``code`` (default 1000) and ``reason``
        (default None). Returns None."""
        self.closed = True
        self.close_code = code
        self.close_reason = reason


_loop = None
_sender = None


def get_loop():
    """The one event loop of the harness, made on first use.

    Returns the loop; every Session of the process runs on it.

    Example:
        loop = get_loop()
    """
    global _loop
    if _loop is None or _loop.is_closed():
        _loop = asyncio.new_event_loop()
    return _loop


def _runtime():
    return _main.optional_module("quendal.parlune")


def run(coro, context=None):
    """Run a coroutine to completion on the harness loop (the sender task
    runs alongside), in ``context`` when one is given.

    Options:
      coro            the coroutine
      context=None    a contextvars.Context to run it in

    Returns what the coroutine returns.

    Example:
        result = run(my_async_handler(event))
    """
    loop = get_loop()
    # The harness loop is the thread's current loop, also between runs, so
    # that code asking for the current loop outside a run finds this one.
    asyncio.set_event_loop(loop)
    _ensure_sender(loop)
    if context is not None:
        return loop.run_until_complete(context.run(loop.create_task, coro))
    return loop.run_until_complete(coro)


def _ensure_sender(loop):
    global _sender
    runtime = _runtime()
    if _sender is None or _sender.done():
        async def start():
            if runtime is None:
                return asyncio.ensure_future(_main.fallback_channel.run())
            return asyncio.ensure_future(runtime.background_send_task())
        _sender = loop.run_until_complete(start())


async def _drain(timeout):
    runtime = _runtime()
    if runtime is not None:
        queue = runtime.message_queue
    else:
        queue = _main.fallback_channel.queue
    # Let puts handed over from worker threads reach the queue first.
    for _ in range(3):
        await asyncio.sleep(0)
    if queue is not None:
        await asyncio.wait_for(queue.join(), timeout)
    # Then every frame routed to a client's outbox is written.
    if runtime is not None:
        await asyncio.wait_for(runtime.outboxes_drained(), timeout)
    else:
        await asyncio.wait_for(_main.fallback_channel.drained(), timeout)
    await asyncio.sleep(0)


class Session:
    """A browser tab without a browser, for testing an app's components and handlers.

    ``with Session() as s:`` makes a fresh client (its id, component manager,
    session state and a RecordingSocket) and makes it the current client inside
    the block, so ``qd.button(...)`` and friends build that client's page.

    Options:
      page="main"    the page the client is on

    Attributes: ``clientid``, ``socket``, ``frames`` (everything the socket got),
    ``components`` ({id: record} of the client's page) and ``manager``.
    Methods: ``load(script)`` opens an app script in the tab as the server
    does, ``event(component, key, value=None, data=None, binary=None)`` acts
    as the user, ``page_message(msg, pagename="main", options=None)`` as the
    page, and ``flush(timeout=5.0)`` delivers what is queued; the last three
    return the frames the client received since the last call.

    Example:
        with Session() as s:
            b = qd.button("Save", onclick=lambda: qd.message("Saved"))
            frames = s.event(b, "click")    # the user clicks "Save"
            assert any(f.get("func") == "message" for f in frames)
    """

    def __init__(self, page="main"):
        """A client on ``page`` (default "main"); it starts in ``with``."""
        self.clientid = None
        self.socket = RecordingSocket()
        self.state = None
        self.page = page
        self._seen = 0
        self._tokens = []

    # -- context manager
    def __enter__(self):
        asyncio.set_event_loop(get_loop())
        self.clientid = _main.new_clientid()
        _main.socket_pools[self.clientid] = self.socket
        self.state = _main.get_state_copy(self.clientid)
        self.state["socket"] = self.socket
        self._tokens.append(_main.ctx_clientid.set(self.clientid))
        self._tokens.append(_main.context_page.set(self.page))
        _main.config.cp = self.page
        _main.getcm()
        return self

    def __exit__(self, *exc):
        _main.context_page.reset(self._tokens.pop())
        _main.ctx_clientid.reset(self._tokens.pop())
        _main.release_client(self.clientid)
        return None

    # -- what the client holds and received
    @property
    def manager(self):
        return _main.cm_pools.setdefault(
            self.clientid, _main.ComponentManager(self.clientid))

    @property
    def components(self):
        return self.manager.components

    @property
    def frames(self):
        return self.socket.frames

    def _context(self):
        """A context in which this session is the current client."""
        context = contextvars.copy_context()

        def enter():
            _main.ctx_clientid.set(self.clientid)
            _main.context_page.set(self.page)
        context.run(enter)
        return context

    def flush(self, timeout=5.0):
        """Deliver everything queued; return the frames received since the
        last flush.

        ``timeout`` (default 5.0 seconds) bounds the wait; asyncio.TimeoutError
        when the queue does not drain in time.

        Example:
            qd.text("hello"); frames = s.flush()
        """
        run(_drain(timeout), self._context())
        new = self.socket.frames[self._seen:]
        self._seen = len(self.socket.frames)
        return new

    # -- what a browser opens
    def load(self, script):
        """Open the app script at ``script`` (a path) in this tab, as the
        server does when a browser opens the page; returns the script's
        module.

        The script runs in this session's client context, building its page
        (``Session(page=...)``, "main" by default) for this tab alone.  While
        it builds, ``update_cm`` pushes wait for the page, as on the server;
        then the whole page is queued as the server's first frame on a new
        socket: one ``server_mutation`` frame that is a full page sync (its
        ``mutations`` hold no ``{"op": "patch"}``) listing every record of
        the tab, each marked sent.  The next ``flush()`` returns it, with the
        commands the script gave while it ran, in the order the server sends
        them.  An error of the script propagates to the caller (the server
        would show it in the page), and then nothing is queued.

        Running the script yourself (``runpy.run_path``) builds the same
        records, but the frames then hold only what a push carried: the rest
        travels in the patch after the next event.

        Example:
            with Session() as tab:
                app = tab.load("app.py")           # the app's module: app.count, ...
                (page,) = tab.flush()              # the page as a browser first gets it
                heading, button = page["components"]
                frames = tab.event(button["id"], "click")
        """
        path = os.path.abspath(os.fspath(script))
        with open(path, encoding="utf-8") as fh:
            code = compile(fh.read(), path, "exec")
        page = self.page
        name = "main" if page == "main" else \
            "pages." + page.removeprefix("second_").replace("___", ".")
        module = types.ModuleType(name)
        module.__file__ = path
        manager = self.manager
        tokens = (_main.ctx_clientid.set(self.clientid), _main.context_page.set(page))
        old_cp, _main.config.cp = _main.config.cp, page
        old_dir = os.environ.get("userscript_dir")
        # where the menu looks for the pages folder
        os.environ["userscript_dir"] = os.path.dirname(path)
        depth = len(manager.container_stack)
        try:
            with _main.building(manager):
                exec(code, module.__dict__)
        finally:
            del manager.container_stack[depth:]
            if old_dir is None:
                os.environ.pop("userscript_dir", None)
            else:
                os.environ["userscript_dir"] = old_dir
            _main.config.cp = old_cp
            _main.context_page.reset(tokens[1])
            _main.ctx_clientid.reset(tokens[0])
        from quendal.server.app import full_sync
        full_sync(self.clientid)
        return module

    # -- what a browser sends
    def event(self, component_or_id, handler_key, value=None, data=None,
              binary=None):
        """The user acts on a component: await the dispatcher, then flush.

        Options:
          component_or_id    the component object (or its id, or its record)
          handler_key        the handler's key, as the component reports it
                             ("click" for a button, "onchange" for most inputs)
          value=None         the event's value (what the user chose or typed)
          data=None          the event's extra data ({} by default)
          binary=None        bytes sent with the event (uploads, recordings)

        Returns the frames the client received: the updates the handler made.

        Example:
            frames = s.event(slider, "onchange", value=7)
        """
        relaydesk = importlib.import_module("quendal.qd_modules.relaydesk")
        cid = _component_id(component_or_id)
        run(relaydesk.handle_component_event(
            self.state, cid, handler_key, value,
            {} if data is None else data, binary), self._context())
        _main.send_unsent(self.clientid)
        return self.flush()

    def page_message(self, msg, pagename="main", options=None):
        """The page reports it was loaded, activated, or calls Python.

        Options:
          msg                "pageLoaded", "activate" or "call_python"
          pagename="main"    the page that sends it
          options=None       the notification's options ({} by default)

        Returns the frames the client received; the handler's own result is
        kept as ``last_result``.

        Example:
            frames = s.page_message("activate", pagename="reports")
        """
        pages = importlib.import_module("quendal.qd_modules.pages")
        data = {"pagename": pagename, "msg": msg,
                "options": {} if options is None else options}
        result = run(pages.front_notify(self.state, self.clientid, data), self._context())
        _main.send_unsent(self.clientid)
        self.last_result = result
        return self.flush()


def _component_id(obj):
    if isinstance(obj, str):
        return obj
    if isinstance(obj, dict):
        return obj["id"]
    cid = getattr(obj, "id", None)
    if cid is None:
        raise TypeError(f"not a component: {obj!r}")
    return cid


__all__ = ["Session", "RecordingSocket", "get_loop", "run"]
