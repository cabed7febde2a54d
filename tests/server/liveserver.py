"""Runs ``python3 -m quendal run`` on a free loopback port for the server tests."""
import os
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LiveServer:
    def __init__(self, folder, port, proc):
        self.folder = folder
        self.port = port
        self.proc = proc
        self.base = f"http://127.0.0.1:{port}"
        self.ws_url = f"ws://127.0.0.1:{port}/ws"

    def log(self):
        return open(os.path.join(self.folder, "server.log"), encoding="utf-8").read()


def serve(folder, app, settings, command=None):
    """Run ``python3 -m quendal run app`` (or ``command run app``, an installed
    command, found without PYTHONPATH) on a free port until the caller is done;
    its output goes to ``folder``/server.log."""
    port = free_port()
    if command is None:
        command = [sys.executable, "-m", "quendal"]
        env = dict(os.environ, PYTHONPATH=ROOT, **settings)
    else:
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        env.update(settings)
    log = open(os.path.join(folder, "server.log"), "w")
    proc = subprocess.Popen(
        [*command, "run", str(app), "--port", str(port)], cwd=str(folder), env=env,
        stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server exited:\n" + open(log.name).read())
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                break
        except OSError:
            time.sleep(0.1)
    else:
        proc.kill()
        raise RuntimeError("server did not start")
    server = LiveServer(str(folder), port, proc)
    yield server
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    log.close()


def serve_example(tmp_path_factory, *path):
    """Serve one of the repository's example apps (``examples/<path>``), logging
    and uploading into a fresh folder of its own."""
    folder = tmp_path_factory.mktemp(path[0])
    app = os.path.join(ROOT, "examples", *path)
    yield from serve(folder, app, {"QUENDAL_UPLOAD_DIR": str(folder / "uploads")})
