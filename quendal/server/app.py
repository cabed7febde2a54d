"""The Starlette application: pages, WebSocket, upload and media routes."""
import asyncio
import gc
import ipaddress
import json
import logging
import os
import re
import secrets
import sys
from urllib.parse import urlsplit

from starlette.applications import Starlette
from starlette.datastructures import Headers
from starlette.middleware import Middleware
from starlette.responses import FileResponse, HTMLResponse, JSONResponse, PlainTextResponse
from starlette.routing import Mount, Route, WebSocketRoute
from starlette.websockets import WebSocket, WebSocketClose

from quendal.qd_core import main as core
from quendal.qd_core.utils import forget_upload_client, set_upload_owner

from .heap import TabHeap
from .heap import tune as tune_collector
from .media import serve_media
from .runner import MAIN, PageRunner, page_key
from .settings import Settings
from .static import StaticAssets
from .transport import ChannelSocket
from .upload import handle_upload
from .workers import TabShareExecutor

log = logging.getLogger("quendal.server")

NOT_BUILT = """<!doctype html>
<html><head><meta charset="utf-8"><title>quendal</title></head>
<body><h1>quendal</h1>
<p>The front end is not built yet: run <code>scripts/bootstrap</code>
(or <code>make run</code>) to build it into quendal/server/static/.</p>
</body></html>
"""

PAGE_MESSAGES = ("pageLoaded", "activate", "call_python")

# A random name shared by a browser's upload requests and its tabs' sockets:
# a tab is handed only the records of uploads that carried its own cookie.
UPLOAD_COOKIE = "quendal_uploads"
_OWNER = re.compile(r"[A-Za-z0-9_-]{22,64}")


def upload_owner(cookies):
    value = cookies.get(UPLOAD_COOKIE, "")
    return value if _OWNER.fullmatch(value) else None


def owner_cookie(owner):
    return f"{UPLOAD_COOKIE}={owner}; Path=/; HttpOnly; SameSite=Strict"


def _runtime():
    return core.optional_module("quendal.parlune")


def _module(name):
    try:
        return core.optional_module(name)
    except ImportError:
        log.exception("cannot import %s", name)
        return None


def origin_allowed(headers, settings):
    """Same origin (the Origin's host:port is the Host header) or listed."""
    origin = headers.get("origin")
    if origin is None:
        return True  # not a browser: nothing to forge
    origin = origin.rstrip("/")
    if origin in settings.allowed_origins:
        return True
    parts = urlsplit(origin)
    host = headers.get("host", "")
    return parts.scheme in ("http", "https") and bool(host) and \
        parts.netloc.lower() == host.lower()


def is_loopback(name):
    if name == "localhost" or name.endswith(".localhost"):
        return True
    try:
        return ipaddress.ip_address(name).is_loopback
    except ValueError:
        return False


def host_name(header):
    """The host of a Host header, without port or IPv6 brackets."""
    host = header.strip().lower()
    if host.startswith("["):
        return host[1:host.find("]")] if "]" in host else host
    return host.rsplit(":", 1)[0] if host.count(":") == 1 else host


def host_allowed(headers, settings):
    """A server on a loopback address answers only to loopback names (or
    listed ones): a page whose own name was made to resolve to this machine
    must not pass as same-origin."""
    if not is_loopback(host_name(settings.host)):
        return True
    name = host_name(headers.get("host", ""))
    return is_loopback(name) or name in settings.allowed_hosts


class HostGuard:
    def __init__(self, app, settings):
        self.app = app
        self.settings = settings

    async def __call__(self, scope, receive, send):
        if scope["type"] in ("http", "websocket"):
            headers = Headers(scope=scope)
            if not host_allowed(headers, self.settings):
                log.warning("request for host %r refused: a server on a loopback address "
                            "answers only to loopback names and those listed in "
                            "QUENDAL_ALLOWED_HOSTS", headers.get("host"))
                if scope["type"] == "http":
                    response = PlainTextResponse("host not allowed", status_code=403)
                else:
                    response = WebSocketClose(code=1008)
                await response(scope, receive, send)
                return
        await self.app(scope, receive, send)


_sender = {"task": None}


def apply_limits(settings):
    """Hand the per-client delivery bounds to the channel in use."""
    limits = settings.outbox_limits()
    runtime = _runtime()
    if runtime is not None and isinstance(getattr(runtime, "outbox_limits", None), dict):
        runtime.outbox_limits.update(limits)
    if runtime is not None and hasattr(runtime, "local_storage_max_chars"):
        runtime.local_storage_max_chars = settings.local_storage_max_chars
    core.fallback_channel.limits.update(limits)


def start_sender():
    """Start the runtime's sender task once on the serving loop."""
    runtime = _runtime()
    task = _sender["task"]
    if task is None or task.done():
        if runtime is not None:
            task = asyncio.ensure_future(runtime.background_send_task())
        else:
            log.warning("the runtime (parlune) is not built yet: sending without it; "
                        "run scripts/bootstrap to build the compiled modules")
            task = asyncio.ensure_future(core.fallback_channel.run())
        _sender["task"] = task
    return task


def full_sync(clientid):
    """Queue the client's whole page state as one frame; mark it sent."""
    state = core.get_state_copy(clientid)
    records = core.get_active_components(state)
    for record in records:
        record["sent"] = True
    token = core.ctx_clientid.set(clientid)
    try:
        core._send_message("server_mutation",
                           {"mutations": state.mutations(), "components": records})
    finally:
        core.ctx_clientid.reset(token)


class Client:
    """One browser tab: its WebSocket, client id, pages and pending binary event."""

    def __init__(self, ws, runner, settings, registry=None, heap=None):
        self.ws = ws
        self.heap = heap if heap is not None else TabHeap()
        self.runner = runner
        self.settings = settings
        self.clientid = core.new_clientid()
        self.state = None
        self.awaiting_binary = None
        self.registry = registry if registry is not None else set()

    async def serve(self):
        cid = self.clientid
        core.set_context_var(core.ctx_clientid, cid)
        core.register_task(asyncio.current_task(), cid)
        core.socket_pools[cid] = self.ws
        self.state = core.get_state_copy(cid)
        self.state["socket"] = self.ws
        core.getcm()
        self.registry.add(self)
        self.heap.opened()
        try:
            self.open_page(self.ws.query_params.get("page", MAIN))
            full_sync(cid)
            self.heap.built()
            while True:
                message = await self.ws.receive()
                if message["type"] == "websocket.disconnect":
                    break
                try:
                    await self.on_frame(message.get("text"), message.get("bytes"))
                except Exception:  # one bad frame never ends the session
                    log.exception("frame could not be handled: ignored")
        finally:
            self.registry.discard(self)
            roots = core.client_roots(cid)
            self.runner.forget(cid)
            core.release_client(cid)
            self.state = None
            self.heap.released(roots)

    def open_page(self, requested):
        name = self.runner.resolve(requested)
        if name is None:
            log.warning("unknown page %r asked for; showing the main page", requested)
            name = MAIN
        self.runner.build(self.clientid, MAIN)
        if name != MAIN:
            self.runner.build(self.clientid, name)
        page = page_key(name)
        core.config.cp = page
        core.set_context_var(core.context_page, page)
        return name

    # -- frames from the browser
    async def on_frame(self, text, data):
        limit = self.settings.max_frame_bytes
        if data is not None:
            pending, self.awaiting_binary = self.awaiting_binary, None
            if pending is None:
                log.warning("binary frame with no event: ignored")
            elif len(data) > limit:
                log.warning("binary frame of %d bytes over the limit: event dropped", len(data))
            else:
                await self.on_event(pending, bytes(data))
            return
        if text is None:
            return
        if self.awaiting_binary is not None:
            log.warning("event %r announced binary data that never came: dropped",
                        self.awaiting_binary.get("key"))
            self.awaiting_binary = None
        if len(text) > limit or (len(text) * 4 > limit and len(text.encode("utf-8")) > limit):
            log.warning("text frame of %d characters over the limit: ignored", len(text))
            return
        try:
            msg = json.loads(text)
        except (ValueError, RecursionError):  # RecursionError: nested too deep
            log.warning("frame that is not JSON: ignored")
            return
        kind = msg.get("type") if isinstance(msg, dict) else None
        if kind == "event":
            if msg.get("binary") is True:
                self.awaiting_binary = msg
            else:
                await self.on_event(msg, None)
        elif kind == "page":
            await self.on_page(msg)
        else:
            log.warning("frame of unknown type %r: ignored", kind)

    async def on_event(self, msg, binary):
        cid, key = msg.get("id"), msg.get("key")
        data = msg.get("data")
        if data is None:
            data = {}
        if not isinstance(cid, str) or not isinstance(key, str):
            log.warning("event without a component id and handler key: ignored")
            return
        if not isinstance(data, dict):
            log.warning("event data that is not an object: ignored")
            return
        record = core.getcm().components.get(cid)
        if record is None:
            log.warning("event for unknown component %r: ignored", cid)
            return
        relaydesk = (sys.modules.get("quendal.qd_modules.relaydesk")
                     or _module("quendal.qd_modules.relaydesk"))
        if relaydesk is None:
            log.warning("the event dispatcher is not built: event %r ignored", key)
            return
        try:
            await relaydesk.handle_component_event(
                self.state, cid, key, msg.get("value"), data, binary)
        except Exception:
            log.exception("event %r of %s failed", key, cid)
        core.send_unsent(self.clientid)

    async def on_page(self, msg):
        what, pagename = msg.get("msg"), msg.get("pagename", MAIN)
        options = msg.get("options")
        if what not in PAGE_MESSAGES or not isinstance(pagename, str):
            log.warning("page message %r: ignored", what)
            return
        name = self.runner.resolve(pagename)
        if name is None:
            log.warning("page message for unknown page %r: ignored", pagename)
            return
        if what == "call_python" and not self.runner.has_built(self.clientid, name):
            # Only the functions of this tab's own run of a page it opened.
            log.warning("page message for unknown page %r: ignored (not opened by this client)",
                        pagename)
            return
        rebuilt = replacing = False
        if what in ("pageLoaded", "activate"):
            replacing = self.runner.has_built(self.clientid, name)
            rebuilt = self.runner.build(self.clientid, name)
        pages = _module("quendal.qd_modules.pages")
        if pages is None:
            log.info("the page handler is not built: %s for %r not handled", what, name)
        else:
            wire_name = MAIN if name == MAIN else name.replace("/", "___")
            try:
                await pages.front_notify(self.state, self.clientid, {
                    "pagename": wire_name, "msg": what,
                    "options": options if isinstance(options, dict) else {}})
            except Exception:
                log.exception("page message %s for %r failed", what, name)
        if rebuilt:
            full_sync(self.clientid)
            if replacing:  # the page's earlier run for this tab is garbage now
                self.heap.replaced()
            else:
                self.heap.built()
        else:
            core.send_unsent(self.clientid)


def create_app(app_path, settings=None):
    settings = settings or Settings()
    runner = PageRunner(app_path)
    upload_dir = os.path.abspath(settings.upload_dir or os.path.join(runner.app_dir, "uploads"))
    static_dir = settings.static_dir
    index_html = os.path.join(static_dir, "index.html")

    async def index(request):
        last = request.url.path.rstrip("/").rsplit("/", 1)[-1]
        if "\0" in last:  # no file has such a name (and os.path refuses it)
            return PlainTextResponse("not found", status_code=404)
        if "." in last:
            candidate = os.path.realpath(os.path.join(static_dir, last))
            if os.path.dirname(candidate) == os.path.realpath(static_dir) and os.path.isfile(candidate):
                return FileResponse(candidate)
            return PlainTextResponse("not found", status_code=404)
        if os.path.isfile(index_html):
            response = FileResponse(index_html, headers={"cache-control": "no-cache"})
        else:
            response = HTMLResponse(NOT_BUILT)
        if upload_owner(request.cookies) is None:
            response.headers.append("set-cookie", owner_cookie(secrets.token_urlsafe(24)))
        return response

    clients = set()
    heap = TabHeap()

    class SocketEndpoint:
        """The /ws endpoint, as a plain ASGI app so the socket is a ChannelSocket."""

        async def __call__(self, scope, receive, send):
            ws = ChannelSocket(scope, receive=receive, send=send)
            if not origin_allowed(ws.headers, settings):
                log.warning("WebSocket from origin %r refused: it is not the Host header %r; "
                            "a proxy must pass Host as the browser sent it (nginx: $http_host), or "
                            "name the origin with --allow-origin or QUENDAL_ALLOWED_ORIGINS",
                            ws.headers.get("origin"), ws.headers.get("host"))
                await ws.close(code=1008)
                return
            owner = upload_owner(ws.cookies)
            if owner is None:  # a page not served by us (a dev server), or cookies cleared
                owner = secrets.token_urlsafe(24)
                await ws.accept(headers=[(b"set-cookie", owner_cookie(owner).encode())])
            else:
                await ws.accept()
            client = Client(ws, runner, settings, clients, heap)
            set_upload_owner(client.clientid, owner)
            try:
                await client.serve()
            finally:
                forget_upload_client(client.clientid)

    async def close_clients(code, reason):
        """Close every open socket (used at shutdown)."""
        sockets = [c.ws for c in list(clients)]
        await asyncio.gather(*(core.close_socket(ws, code, reason, settings.close_timeout)
                               for ws in sockets), return_exceptions=True)

    in_flight = {}   # client address -> uploads being received from it

    async def upload(request):
        if not origin_allowed(request.headers, settings):
            return JSONResponse({"error": "cross-origin upload refused"}, status_code=403)
        peer = request.client.host if request.client else ""
        total, mine = sum(in_flight.values()), in_flight.get(peer, 0)
        if (0 < settings.max_uploads <= total
                or 0 < settings.max_uploads_per_client <= mine):
            log.warning("upload refused: %d uploads in flight, %d from %s", total, mine, peer)
            return JSONResponse({"error": "too many uploads in flight; try again later"},
                                status_code=503, headers={"connection": "close", "retry-after": "5"})
        in_flight[peer] = mine + 1
        try:
            return await handle_upload(request, upload_dir, settings.max_upload_bytes,
                                       owner=upload_owner(request.cookies),
                                       idle_timeout=settings.upload_idle_timeout)
        finally:
            left = in_flight[peer] - 1
            if left:
                in_flight[peer] = left
            else:
                del in_flight[peer]

    async def startup():
        workers = TabShareExecutor(settings.worker_threads, settings.worker_threads_per_tab)
        asyncio.get_running_loop().set_default_executor(workers)
        app.state.workers = workers
        apply_limits(settings)
        start_sender()
        runner.start()
        # What exists now (the libraries, the start-up run) lives as long as the server: the
        # collector need not look through it again at every full pass, whose pauses grow
        # with the heap and show as latency for every tab (see heap.py for the tabs).
        gc.collect()
        gc.freeze()
        tune_collector()

    routes = [
        WebSocketRoute("/ws", SocketEndpoint()),
        Route("/upload", upload, methods=["POST"]),
        Route("/media/{key}", serve_media, methods=["GET", "HEAD"]),
        Route("/media/{key}/{name:path}", serve_media, methods=["GET", "HEAD"]),
        Mount("/static", app=StaticAssets(static_dir), name="static"),
        Route("/", index),
        Route("/{page:path}", index),
    ]
    app = Starlette(routes=routes, on_startup=[startup],
                    middleware=[Middleware(HostGuard, settings=settings)])
    app.state.runner = runner
    app.state.settings = settings
    app.state.upload_dir = upload_dir
    app.state.clients = clients
    app.state.heap = heap
    app.state.close_clients = close_clients
    app.state.workers = None
    return app
