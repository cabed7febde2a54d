"""The web server: app pages over HTTP, one WebSocket per browser tab,
uploads and media.  See PROTOCOL.md for what travels on the wire."""
import asyncio
import logging
import os
import sys
import time

from .app import create_app
from .settings import Settings

log = logging.getLogger("quendal.server")


def _server_class():
    import uvicorn

    class Server(uvicorn.Server):
        """Stops within the shutdown timeout whatever the clients do: open
        sockets are closed with 1001 (going away) where they can still take
        it, and connections still open after the timeout are dropped."""

        stopping_since = None
        serving_line = None

        async def startup(self, sockets=None):
            await super().startup(sockets)
            if self.started and self.serving_line:  # said once it listens, never before
                print(self.serving_line, flush=True)

        async def shutdown(self, sockets=None):
            self.stopping_since = time.monotonic()
            app = self.config.app
            timeout = app.state.settings.shutdown_timeout
            try:
                await asyncio.wait_for(app.state.close_clients(1001, "server shutting down"),
                                       timeout / 2)
            except asyncio.TimeoutError:
                pass
            try:
                await asyncio.wait_for(super().shutdown(sockets), timeout / 2)
            except asyncio.TimeoutError:
                for connection in list(self.server_state.connections):
                    transport = getattr(connection, "transport", None)
                    if transport is not None:
                        transport.abort()
                for task in list(self.server_state.tasks):
                    task.cancel()
                log.info("connections still open after %.1f s were dropped", timeout)

    return Server


def serve(app_path, host="127.0.0.1", port=8000, settings=None):
    """Serve an app script until interrupted."""
    import uvicorn

    from .transport import http_protocol, ws_protocol

    settings = settings or Settings()
    settings.host, settings.port = host, port
    logger = logging.getLogger("quendal")
    if not logger.handlers:
        handler = logging.StreamHandler()
        handler.setFormatter(logging.Formatter("%(levelname)s:     %(name)s: %(message)s"))
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        logger.propagate = False
    app = create_app(app_path, settings)
    shown = "localhost" if host in ("127.0.0.1", "::1") else host
    # The WebSocket layer's own limit sits well above ours, so that an
    # oversized frame is dropped by us and the connection lives on.
    ws_max = max(settings.max_frame_bytes * 4, 1024 * 1024)
    config = uvicorn.Config(
        app, host=host, port=port, http=http_protocol(settings),
        ws=ws_protocol(settings, on_closed=app.state.heap.connection_closed),
        ws_max_size=ws_max,
        ws_ping_interval=settings.ws_ping_interval or None,
        ws_ping_timeout=settings.ws_ping_timeout or None, log_level="info")
    server = _server_class()(config)
    server.serving_line = f"quendal: serving {app.state.runner.app_path} at http://{shown}:{port}/"
    try:
        server.run()
    except SystemExit:
        if not server.started:  # uvicorn has logged why it could not listen
            sys.exit(f"quendal: could not listen on {host}:{port} (the error is above): if another "
                     "program has that port, stop it or choose another port with --port")
        raise
    _leave_workers(app, server)


def _leave_workers(app, server):
    """Workers still running when the shutdown timeout has passed do not keep
    the process alive: it exits without them (their threads cannot be stopped,
    and the interpreter would wait for them at exit)."""
    workers = app.state.workers
    if workers is None:
        return
    since = server.stopping_since or time.monotonic()
    left = since + app.state.settings.shutdown_timeout - time.monotonic()
    if workers.wait_idle(left):
        return
    log.warning("%d worker(s) still running after the shutdown timeout: exiting without them",
                workers.running)
    logging.shutdown()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)


__all__ = ["create_app", "serve", "Settings"]
