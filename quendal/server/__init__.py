"""The web server: app pages over HTTP, one WebSocket per browser tab,
uploads and media.  See PROTOCOL.md for what travels on the wire."""
import logging

from .app import create_app
from .settings import Settings


def serve(app_path, host="127.0.0.1", port=8000, settings=None):
    """Serve an app script until interrupted."""
    import uvicorn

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
    print(f"quendal: serving {app.state.runner.app_path} at http://{shown}:{port}/", flush=True)
    # The WebSocket layer's own limit sits well above ours, so that an
    # oversized frame is dropped by us and the connection lives on.
    ws_max = max(settings.max_frame_bytes * 4, 1024 * 1024)
    uvicorn.run(app, host=host, port=port, ws_max_size=ws_max, log_level="info")


__all__ = ["create_app", "serve", "Settings"]
