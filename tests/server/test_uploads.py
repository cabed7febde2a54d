"""Uploads against a served app: whose callback an upload reaches, and how long
a slow client may hold the server's connections and files."""
import asyncio
import json
import os
import socket
import textwrap
import threading
import time

import pytest
import requests

from liveserver import serve
from wsclient import Browser, connect

APP = '''
import quendal as qd
from quendal.qd_core import getcm, update_cm

seen = getcm().add_component("html", {"html": "seen", "got": []})


def got(e):
    # what an app does with the record: open the file at its path
    with open(e.value["path"], "rb") as fh:
        data = fh.read().decode("latin-1")
    seen["content"]["got"].append({"path": e.value["path"], "bytes": data})
    update_cm(seen["id"])


def reset():
    seen["content"]["got"].append("reset")
    update_cm(seen["id"])


qd.upload(onsuccess=got)
qd.audio(onsuccess=got, onreset=reset)
'''

# How each component reports a finished upload: the handler key of the event.
REPORTS = {"upload": "on_uploaded", "audio": "audio-upload-success"}


@pytest.fixture(scope="module")
def live(tmp_path_factory):
    folder = tmp_path_factory.mktemp("uploads_app")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    yield from serve(folder, folder / "app.py", {
        "QUENDAL_UPLOAD_DIR": str(folder / "uploads"),
        "QUENDAL_UPLOAD_IDLE_TIMEOUT": "1.5", "QUENDAL_HEADER_TIMEOUT": "1.5",
        "QUENDAL_MAX_UPLOADS_PER_CLIENT": "2", "QUENDAL_MAX_UPLOADS": "3"})


def needs_dispatcher():
    try:
        import quendal.qd_modules.relaydesk  # noqa: F401
        import quendal.qd_ui.audio  # noqa: F401
        import quendal.qd_ui.upload  # noqa: F401
    except ImportError as exc:
        pytest.skip(f"the dispatcher or the upload component is not importable: {exc}")


class BrowserSide:
    """One browser: its cookie jar, shared by its uploads and its tabs."""

    def __init__(self, live):
        self.live = live
        self.http = requests.Session()
        assert self.http.get(live.base + "/", timeout=5).status_code == 200
        self.cookie = "; ".join(f"{k}={v}" for k, v in self.http.cookies.items())

    def upload(self, name, data):
        r = self.http.post(self.live.base + "/upload", timeout=5, files={"file": (name, data)})
        assert r.status_code == 200, r.text
        return r.json()

    async def tab(self, kind="upload"):
        """A tab of this browser, and the id of its component ``kind``."""
        ws = await connect(self.live.ws_url, extra_headers={"Cookie": self.cookie})
        tab = Browser(ws)
        return tab, component_id(await tab.frame(), kind)


def component_id(page, kind):
    if kind == "audio":
        return [r["id"] for r in page["components"] if r["type"] == "audio"][0]
    return [r["id"] for r in page["components"] if "el-upload" in json.dumps(r["content"])][0]


@pytest.mark.parametrize("kind", REPORTS)
def test_an_upload_reaches_only_its_own_tabs_callback_as_the_servers_record(live, kind):
    needs_dispatcher()
    key = REPORTS[kind]
    logged = live.log().count("upload event naming no upload of this client")
    me, other = BrowserSide(live), BrowserSide(live)
    assert me.cookie != other.cookie and "quendal_uploads=" in me.cookie
    mine = me.upload("notes.txt", b"my bytes")
    theirs = other.upload("theirs.txt", b"their bytes")

    async def go():
        tab, uid = await me.tab(kind)
        async with tab:
            for forged in [
                {"name": "x", "path": "/etc/passwd", "url": "/media/madeup/passwd"},
                "/etc/passwd", {"path": "/etc/passwd"},
                {"url": "/media/" + "0" * 24 + "/notes.txt"},   # a made-up key
                theirs,                                   # another browser's genuine record
                dict(theirs, url=theirs["url"].replace("theirs.txt", "notes.txt")),
            ]:
                await tab.event(uid, key, forged)
                assert await tab.quiet(0.3), forged
            # the genuine event, with its path forged: the server's record is what arrives
            await tab.event(uid, key, dict(mine, path="/etc/passwd"))
            got = (await tab.frame())["components"][0]["content"]["got"]
            assert got == [{"path": mine["path"], "bytes": "my bytes"}]
            # a second tab of the same browser does not get what the first one took
            second, uid2 = await me.tab(kind)
            async with second:
                await second.event(uid2, key, mine)
                assert await second.quiet(0.3)
    asyncio.run(go())
    log = live.log()
    assert log.count("upload event naming no upload of this client") - logged == 7
    assert "Traceback" not in log


def test_a_tab_that_comes_without_the_cookie_is_given_one(live):
    needs_dispatcher()

    async def go():
        ws = await connect(live.ws_url)
        async with Browser(ws) as tab:
            uid = component_id(await tab.frame(), "upload")
            given = ws.response_headers["set-cookie"]
            assert "HttpOnly" in given and "SameSite=Strict" in given
            cookie = given.split(";")[0]
            r = requests.post(live.base + "/upload", timeout=5, headers={"Cookie": cookie},
                              files={"file": ("late.bin", b"late")})
            await tab.event(uid, "on_uploaded", r.json())
            got = (await tab.frame())["components"][0]["content"]["got"]
            assert got[-1]["bytes"] == "late"
    asyncio.run(go())


def test_the_audio_players_reset_needs_no_upload_record(live):
    needs_dispatcher()

    async def go():
        tab, uid = await BrowserSide(live).tab("audio")
        async with tab:
            await tab.event(uid, "audio-upload-reset", None)
            assert (await tab.frame())["components"][0]["content"]["got"] == ["reset"]
    asyncio.run(go())


# -- slow clients

BOUNDARY = "XyZ"
PART = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
        f"filename=\"slow.bin\"\r\n\r\n").encode()


def stored(live):
    folder = os.path.join(live.folder, "uploads")
    return set(os.listdir(folder)) if os.path.isdir(folder) else set()


def slow_upload(live, source="127.0.0.1"):
    """An upload that sends its headers and a little of its body, then waits."""
    sock = socket.create_connection(("127.0.0.1", live.port), timeout=5, source_address=(source, 0))
    sock.sendall((f"POST /upload HTTP/1.1\r\nHost: 127.0.0.1:{live.port}\r\n"
                  f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                  f"Content-Length: 90000\r\n\r\n").encode() + PART + b"x" * 1000)
    return sock


def answer(sock, timeout=5):
    """The status of what the server answers, and whether it then closed."""
    sock.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                return int(data.split()[1]) if data else None, True
            data += chunk
    except socket.timeout:
        return (int(data.split()[1]) if data else None), False


def wait_for(condition, timeout=5):
    deadline = time.time() + timeout
    while not condition() and time.time() < deadline:
        time.sleep(0.05)
    return condition()


@pytest.mark.parametrize("name, status", [
    ("n" * 200 + ".txt", 200),             # a long name a file system allows
    ("n" * (1024 * 1024) + ".txt", 400),   # megabytes of name: refused, nothing kept
], ids=["long-name", "megabyte-name"])
def test_a_parts_headers_are_bounded(live, name, status):
    before = stored(live)
    body = (f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="file"; '
            f'filename="{name}"\r\n\r\nhello\r\n--{BOUNDARY}--\r\n').encode()
    r = requests.post(live.base + "/upload", data=body, timeout=10,
                      headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
    assert r.status_code == status, r.text[:200]
    if status == 200:
        assert r.json()["name"] == name and len(stored(live) - before) == 1
    else:
        assert r.json() == {"error": "part headers too large"}
        assert wait_for(lambda: stored(live) == before)


def test_a_stalled_upload_is_aborted_and_its_partial_file_removed(live):
    before = stored(live)
    started = time.time()
    with slow_upload(live) as sock:
        assert wait_for(lambda: len(stored(live) - before) == 1)   # the partial file
        status, closed = answer(sock)
        assert status == 408 and closed and 1.0 < time.time() - started < 8
    assert wait_for(lambda: stored(live) == before)
    assert "nothing received for 1.5 s; nothing stored" in live.log()


def test_uploads_in_flight_are_bounded_per_client_and_in_all(live):
    before = stored(live)
    held = []
    stop = threading.Event()

    def trickle():   # a byte now and then: never idle long enough to be aborted
        while not stop.wait(0.3):
            for sock in list(held):
                try:
                    sock.sendall(b"x")
                except OSError:
                    pass
    feeder = threading.Thread(target=trickle, daemon=True)
    feeder.start()
    try:
        for source in ("127.0.0.1", "127.0.0.1", "127.0.0.2"):
            held.append(slow_upload(live, source))
            assert wait_for(lambda: len(stored(live) - before) == len(held))
        for source in ("127.0.0.1", "127.0.0.3"):   # over the bound per client, then in all
            with slow_upload(live, source) as sock:
                assert answer(sock, timeout=3) == (503, True), source
        assert len(stored(live) - before) == 3
    finally:
        stop.set()
        feeder.join()
        for sock in held:
            sock.close()
    # once those are gone, uploads are taken again
    assert wait_for(lambda: stored(live) == before)
    r = requests.post(live.base + "/upload", timeout=5, files={"file": ("a.txt", b"a")})
    assert r.status_code == 200
    assert "Traceback" not in live.log()


@pytest.mark.parametrize("first", [b"", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "])
def test_a_connection_slow_to_send_its_headers_is_closed(live, first):
    with socket.create_connection(("127.0.0.1", live.port), timeout=5) as sock:
        started = time.time()
        sock.sendall(first)
        for _ in range(3):        # a byte now and then does not extend the deadline
            time.sleep(0.4)
            try:
                sock.sendall(b"a")
            except OSError:
                break
        status, closed = answer(sock)
        assert closed and status is None and 1.0 < time.time() - started < 8


def test_the_header_deadline_runs_again_after_each_response(live):
    with socket.create_connection(("127.0.0.1", live.port), timeout=5) as sock:
        request = f"GET /x.js HTTP/1.1\r\nHost: 127.0.0.1:{live.port}\r\n\r\n".encode()
        sock.sendall(request[:10])
        time.sleep(0.5)
        sock.sendall(request[10:])      # complete within the deadline: answered
        assert sock.recv(4096).startswith(b"HTTP/1.1 404")
        sock.sendall(b"GET / HT")       # the next request stalls
        started = time.time()
        status, closed = answer(sock)
        assert closed and status is None and time.time() - started < 8


@pytest.mark.parametrize("request_head", [
    "POST / HTTP/1.1\r\nContent-Length: 100000000",        # answered 405, body never read
    "GET / HTTP/1.1\r\nContent-Length: 100000000",         # answered with the page
    "POST /media/x HTTP/1.1\r\nTransfer-Encoding: chunked",
])
def test_the_rest_of_a_body_no_route_reads_runs_against_the_header_deadline(live, request_head):
    with socket.create_connection(("127.0.0.1", live.port), timeout=5) as sock:
        head = request_head.replace("\r\n", f"\r\nHost: 127.0.0.1:{live.port}\r\n", 1)
        sock.sendall(f"{head}\r\n\r\n".encode())
        started = time.time()
        assert sock.recv(4096).startswith(b"HTTP/1.1 ")
        closed = False
        for _ in range(20):        # a byte of the body now and then, for up to 8 s
            time.sleep(0.4)
            try:
                sock.sendall(b"1")
            except OSError:
                closed = True
                break
        if not closed:
            closed = answer(sock, timeout=0.5)[1]
        assert closed and time.time() - started < 8
