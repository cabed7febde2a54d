"""Server settings, with safe defaults; each can be set from the environment."""
import os
from dataclasses import dataclass, field


def _int_env(name, default):
    value = os.environ.get(name, "")
    try:
        return int(value) if value.strip() else default
    except ValueError:
        raise SystemExit(f"{name} must be an integer, not {value!r}")


def _list_env(name):
    return [v.strip().rstrip("/") for v in os.environ.get(name, "").split(",") if v.strip()]


@dataclass
class Settings:
    host: str = "127.0.0.1"
    port: int = 8000
    # Origins allowed besides the page's own, e.g. "http://localhost:5173".
    allowed_origins: list = field(default_factory=lambda: _list_env("QUENDAL_ALLOWED_ORIGINS"))
    # Host names the server answers to besides the loopback names, while it
    # listens on a loopback address (a guard against DNS rebinding).
    allowed_hosts: list = field(default_factory=lambda: [h.lower() for h in _list_env("QUENDAL_ALLOWED_HOSTS")])
    # Largest browser -> server WebSocket frame that is handled (bytes).
    max_frame_bytes: int = field(default_factory=lambda: _int_env("QUENDAL_MAX_FRAME_BYTES", 4 * 1024 * 1024))
    # Largest accepted upload (bytes).
    max_upload_bytes: int = field(default_factory=lambda: _int_env("QUENDAL_MAX_UPLOAD_BYTES", 64 * 1024 * 1024))
    # Where uploads go; default: "uploads" beside the app script.
    upload_dir: str = field(default_factory=lambda: os.environ.get("QUENDAL_UPLOAD_DIR", ""))
    static_dir: str = field(default_factory=lambda: os.path.join(os.path.dirname(os.path.abspath(__file__)), "static"))
