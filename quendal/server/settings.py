"""Server settings, with safe defaults; each can be set from the environment."""
import os
from dataclasses import dataclass, field


def _int_env(name, default):
    value = os.environ.get(name, "")
    try:
        return int(value) if value.strip() else default
    except ValueError:
        raise SystemExit(f"{name} must be an integer, not {value!r}")


def _float_env(name, default):
    value = os.environ.get(name, "")
    try:
        return float(value) if value.strip() else default
    except ValueError:
        raise SystemExit(f"{name} must be a number, not {value!r}")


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
    # Per-client delivery: frames and bytes a client may have waiting behind the
    # frame being written to it; a client over either bound is disconnected
    # (0: no bound). One frame larger than the byte bound still goes out whole.
    outbox_max_bytes: int = field(default_factory=lambda: _int_env("QUENDAL_OUTBOX_MAX_BYTES", 16 * 1024 * 1024))
    outbox_max_frames: int = field(default_factory=lambda: _int_env("QUENDAL_OUTBOX_MAX_FRAMES", 16384))
    # Seconds one send to a client may take before that client is disconnected.
    send_timeout: float = field(default_factory=lambda: _float_env("QUENDAL_SEND_TIMEOUT", 30.0))
    # Seconds a close may take before the connection is dropped.
    close_timeout: float = field(default_factory=lambda: _float_env("QUENDAL_CLOSE_TIMEOUT", 2.0))
    # WebSocket keep-alive: ping every ws_ping_interval seconds, give up after
    # ws_ping_timeout seconds without the answer.
    ws_ping_interval: float = field(default_factory=lambda: _float_env("QUENDAL_WS_PING_INTERVAL", 20.0))
    ws_ping_timeout: float = field(default_factory=lambda: _float_env("QUENDAL_WS_PING_TIMEOUT", 20.0))
    # Compression of WebSocket frames (permessage-deflate): the server's window
    # (2**bits bytes of history, 8..15) and zlib's memory level (1..9); 0 bits
    # turns compression off.
    ws_deflate_window_bits: int = field(default_factory=lambda: _int_env("QUENDAL_WS_DEFLATE_WINDOW_BITS", 12))
    ws_deflate_mem_level: int = field(default_factory=lambda: _int_env("QUENDAL_WS_DEFLATE_MEM_LEVEL", 5))
    # Messages shorter than this many bytes go uncompressed (the extension allows
    # either, message by message): a click's answer of a few hundred bytes costs
    # more to compress than it saves on the wire. 0 compresses every message.
    ws_compress_min_bytes: int = field(default_factory=lambda: _int_env("QUENDAL_WS_COMPRESS_MIN_BYTES", 1024))
    # What the localStorage answers of one tab's storage component may put on
    # the server (its mirror and the store), counted as browsers count their
    # localStorage quota: characters of keys and values. An answer that would
    # pass it is logged and dropped (0: no bound).
    local_storage_max_chars: int = field(default_factory=lambda: _int_env("QUENDAL_LOCAL_STORAGE_MAX_CHARS", 5 * 1024 * 1024))
    # Seconds SIGINT/SIGTERM wait for open connections before they are dropped;
    # workers still running then do not keep the process alive.
    shutdown_timeout: float = field(default_factory=lambda: _float_env("QUENDAL_SHUTDOWN_TIMEOUT", 3.0))
    # Threads of the serving loop's default executor, where @qd.thread workers
    # run, and how many of them one tab may hold at once (its further calls
    # wait their turn; 0: no share).
    worker_threads: int = field(default_factory=lambda: _int_env("QUENDAL_WORKER_THREADS", 64))
    worker_threads_per_tab: int = field(default_factory=lambda: _int_env("QUENDAL_WORKER_THREADS_PER_TAB", 8))

    def outbox_limits(self):
        return {"max_bytes": self.outbox_max_bytes, "max_frames": self.outbox_max_frames,
                "send_timeout": self.send_timeout, "close_timeout": self.close_timeout}
