import asyncio
import importlib
import os
import time

import pytest
import requests

from wsclient import Browser, connect


def needs_dispatcher():
    try:
        importlib.import_module("quendal.qd_modules.relaydesk")
    except ImportError as exc:
        pytest.skip(f"the event dispatcher is not importable: {exc}")


async def open_tab(live, page=None, **kwargs):
    url = live.ws_url + (f"?page={page}" if page else "")
    ws = await connect(url, **kwargs)
    tab = Browser(ws)
    first = await tab.frame()
    return tab, first


def by_html(frame, html):
    return [r for r in frame["components"] if r["content"].get("html") == html]


def test_http_routes(live):
    r = requests.get(live.base + "/", timeout=5)
    assert r.status_code == 200 and "text/html" in r.headers["content-type"]
    assert requests.get(live.base + "/docs/intro", timeout=5).status_code == 200
    assert requests.get(live.base + "/nothing.js", timeout=5).status_code == 404
    import quendal.server
    static = os.path.join(os.path.dirname(quendal.server.__file__), "static", "index.html")
    built = os.path.isfile(static)
    assert ("front end is not built" in r.text) is not built
    assert requests.get(live.base + "/static/index.html",
                        timeout=5).status_code == (200 if built else 404)


def test_paths_with_a_nul_byte_are_not_found(live):
    for path in ("/static/index.html%00.js", "/x%00.js", "/docs/a%00.html",
                 "/static/%00", "/media/k%00/x.bin"):
        r = requests.get(live.base + path, timeout=5)
        assert r.status_code == 404, (path, r.status_code)
    assert "Traceback" not in live.log()


def test_a_new_tab_receives_its_page_as_one_full_sync(live):
    async def go():
        tab, first = await open_tab(live, "docs___intro")
        async with tab:
            assert first["type"] == "server_mutation" and first["mutations"] == []
            main, intro = by_html(first, "hi"), by_html(first, "intro")
            assert len(main) == 1 and len(intro) == 1
            assert main[0]["page"] == "main" and intro[0]["page"] == "second_docs___intro"
            assert main[0]["parent"] is None and main[0]["handlers"]["bump"] is True
            assert all(r["sent"] is True for r in first["components"])
            # a second tab has its own records, built by its own run of the script
            other, second = await open_tab(live)
            async with other:
                assert by_html(second, "intro") == []
                assert by_html(second, "hi")[0]["id"] != main[0]["id"]
    asyncio.run(go())


def test_unknown_or_hostile_page_names_fall_back_to_main(live):
    async def go():
        for page in ("../../etc/passwd", "..___..___app", "nope"):
            tab, first = await open_tab(live, page)
            async with tab:
                assert [r["page"] for r in first["components"]] == ["main"]
    asyncio.run(go())


def test_events_reach_handlers_and_only_the_own_tab_is_updated(live):
    needs_dispatcher()

    async def go():
        a, fa = await open_tab(live)
        b, fb = await open_tab(live)
        async with a, b:
            rid = by_html(fa, "hi")[0]["id"]
            await a.event(rid, "bump")
            patch = await a.frame()
            assert patch["mutations"] == [{"op": "patch"}]
            assert patch["components"][0]["id"] == rid
            assert patch["components"][0]["content"]["n"] == 1
            await a.event(rid, "add")
            added = await a.frame()
            assert [r["content"]["html"] for r in added["components"]] == ["added"]
            assert await b.quiet()
            # b's own record is untouched
            await b.event(by_html(fb, "hi")[0]["id"], "bump")
            assert (await b.frame())["components"][0]["content"]["n"] == 1
            # a binary payload follows its event frame
            await a.event(rid, "bin", binary=b"abc")
            got = await a.frame()
            assert got["components"][0]["content"]["bytes"] == "abc"
    asyncio.run(go())


def test_a_dropped_page_is_rebuilt_for_that_tab_only(live):
    needs_dispatcher()

    async def go():
        a, fa = await open_tab(live, "docs___intro")
        b, fb = await open_tab(live, "docs___intro")
        async with a, b:
            old = by_html(fa, "intro")[0]["id"]
            await a.event(by_html(fa, "hi")[0]["id"], "drop")
            await a.page("pageLoaded", "docs___intro")
            sync = await a.frame()
            while sync["mutations"] != []:
                sync = await a.frame()
            intro = by_html(sync, "intro")
            assert len(intro) == 1 and intro[0]["id"] != old
            assert await b.quiet()
            # b keeps its page: a page message builds nothing new there
            await b.page("pageLoaded", "docs___intro")
            while not await b.quiet():
                pass
    asyncio.run(go())


def test_bad_frames_are_ignored_and_the_session_goes_on(live):
    async def go():
        tab, first = await open_tab(live)
        other, _ = await open_tab(live)
        async with tab, other:
            rid = by_html(first, "hi")[0]["id"]
            for bad in ("not json", "[1, 2]", '{"type": "nope"}',
                        '{"type": "event", "id": "c0000", "key": "bump", "data": {}}',
                        {"type": "event", "id": rid, "key": "bump", "data": 5},
                        {"type": "page", "msg": "pageLoaded", "pagename": "../../x"},
                        {"type": "page", "msg": "explode", "pagename": "main"},
                        "x" * 70000,
                        "[" * 60000,
                        b"\x00\x01 stray bytes"):
                await tab.send(bad)
            # an announced binary payload that never comes
            await tab.send({"type": "event", "id": rid, "key": "bin", "data": {},
                            "binary": True})
            await tab.send("not json either")
            await tab.ws.ping()
            await other.ws.ping()
            assert tab.ws.open and other.ws.open
            expected = ("not JSON", "unknown type", "unknown component",
                        "not an object", "over the limit",
                        "binary frame with no event", "never came", "unknown page",
                        "page message 'explode'")
            for _ in range(50):
                log = live.log()
                if all(text in log for text in expected):
                    break
                await asyncio.sleep(0.1)
            assert [t for t in expected if t not in log] == []
            try:
                importlib.import_module("quendal.qd_modules.relaydesk")
            except ImportError:
                return
            await tab.event(rid, "bump")
            assert (await tab.frame())["components"][0]["content"]["n"] == 1
    asyncio.run(go())


@pytest.mark.parametrize("origin, allowed", [
    ("http://evil.example", False),
    ("http://127.0.0.1:1", False),
    ("null", False),
    ("http://friend.example", True),
    (None, True),
    ("same", True),
])
def test_websocket_origin_check(live, origin, allowed):
    if origin == "same":
        origin = live.base

    async def go():
        kwargs = {"origin": origin} if origin else {}
        try:
            tab, first = await open_tab(live, **kwargs)
        except Exception as exc:
            assert "403" in str(exc)
            return False
        async with tab:
            assert first["type"] == "server_mutation"
        return True
    assert asyncio.run(go()) is allowed


@pytest.mark.parametrize("host, allowed", [
    ("localhost:{port}", True), ("127.0.0.1:{port}", True), ("[::1]:{port}", True),
    ("friend.local:{port}", True),            # listed in QUENDAL_ALLOWED_HOSTS
    ("evil.example:{port}", False), ("127.0.0.1.evil.example", False), ("", False),
])
def test_a_loopback_server_answers_only_to_loopback_host_names(live, host, allowed):
    # A page on a name that was made to resolve to 127.0.0.1 sends its own name
    # as Host: it must reach neither the pages, the files nor the WebSocket.
    host = host.format(port=live.port)
    upgrade = {"connection": "Upgrade", "upgrade": "websocket",
               "sec-websocket-version": "13", "sec-websocket-key": "dGhlIHNhbXBsZSBub25jZQ=="}
    for path, extra, ok in [("/", {}, 200), ("/ws", upgrade, 101)]:
        r = requests.get(live.base + path, headers={"host": host, **extra}, timeout=5,
                         stream=True)
        assert (r.status_code == ok) is allowed, (path, r.status_code)
        r.close()


def test_a_refused_host_or_origin_is_logged_with_the_setting_that_admits_it(live):
    assert requests.get(live.base + "/", headers={"host": "public.example"},
                        timeout=5).status_code == 403

    async def foreign():
        with pytest.raises(Exception, match="403"):
            await open_tab(live, origin="https://public.example:8443")
    asyncio.run(foreign())
    deadline = time.time() + 5
    while "public.example:8443" not in live.log() and time.time() < deadline:
        time.sleep(0.05)
    log = live.log()
    assert "host 'public.example' refused" in log and "QUENDAL_ALLOWED_HOSTS" in log
    assert (f"origin 'https://public.example:8443' refused: it is not the Host header "
            f"'127.0.0.1:{live.port}'") in log
    assert "--allow-origin" in log and "QUENDAL_ALLOWED_ORIGINS" in log


def test_upload_keeps_the_file_inside_the_upload_folder(live):
    folder = os.path.join(live.folder, "uploads")
    r = requests.post(live.base + "/upload", timeout=5,
                      files={"file": ("../../x", b"hello", "text/plain")})
    assert r.status_code == 200, r.text
    rec = r.json()
    assert rec["name"] == "../../x" and rec["size"] == 5
    assert rec["content_type"] == "text/plain"
    assert os.path.dirname(rec["path"]) == os.path.realpath(folder)
    assert open(rec["path"], "rb").read() == b"hello"
    assert not os.path.exists(os.path.join(live.folder, "..", "x"))
    served = requests.get(live.base + rec["url"], timeout=5)
    assert served.status_code == 200 and served.content == b"hello"
    # what a browser uploaded never runs as a page of the site
    page = requests.post(live.base + "/upload", timeout=5, files={
        "file": ("x.html", b"<script>alert(1)</script>", "text/html")}).json()
    assert page["path"].endswith(".html")
    served = requests.get(live.base + page["url"], timeout=5)
    assert served.headers["content-security-policy"] == "sandbox"
    assert served.headers["content-disposition"] == "attachment"
    assert served.headers["x-content-type-options"] == "nosniff"


@pytest.mark.parametrize("kwargs, status", [
    ({"files": {"file": ("big.bin", b"x" * 200000)}}, 413),
    ({"files": {"file": ("big.bin", b"x" * 120000)}}, 413),     # caught while streaming
    ({"data": iter([b"--zz\r\nContent-Disposition: form-data; name=\"file\"; "
                    b"filename=\"a\"\r\n\r\n", b"y" * 150000, b"\r\n--zz--\r\n"]),
      "headers": {"content-type": "multipart/form-data; boundary=zz"}}, 413),  # chunked
    ({"files": {"other": ("a.txt", b"x")}}, 400),
    ({"data": iter([b"--zz\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n",
                    *[b"n" * 50000] * 4, b"\r\n--zz--\r\n"]),
      "headers": {"content-type": "multipart/form-data; boundary=zz"}}, 413),  # no file, endless field
    ({"data": b"--zz\r\nbroken", "headers": {"content-type": "multipart/form-data; boundary=zz"}}, 400),
    ({"data": b"plain", "headers": {"content-type": "text/plain"}}, 400),
    ({"files": {"file": ("a.txt", b"x")}, "headers": {"origin": "http://evil.example"}}, 403),
])
def test_refused_uploads_store_nothing(live, kwargs, status):
    folder = os.path.join(live.folder, "uploads")
    before = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    r = requests.post(live.base + "/upload", timeout=10, **kwargs)
    assert r.status_code == status
    after = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    assert after == before


def test_media_route_serves_registered_files_with_ranges(live):
    async def media_urls():
        tab, first = await open_tab(live)
        async with tab:
            content = by_html(first, "hi")[0]["content"]
            return content["media"], content["keys"]
    url, keys = asyncio.run(media_urls())
    body = bytes(range(256)) * 4
    full = requests.get(live.base + url, timeout=5)
    assert full.status_code == 200 and full.content == body
    assert full.headers["accept-ranges"] == "bytes"
    for header, part, content_range in [
            ("bytes=10-19", body[10:20], "bytes 10-19/1024"),
            ("bytes=1000-", body[1000:], "bytes 1000-1023/1024"),
            ("bytes=-4", body[-4:], "bytes 1020-1023/1024"),
            ("bytes=1000-5000", body[1000:], "bytes 1000-1023/1024")]:
        r = requests.get(live.base + url, headers={"range": header}, timeout=5)
        assert r.status_code == 206 and r.content == part
        assert r.headers["content-range"] == content_range
    huge = "9" * 5000
    for header, status, part in [
            ("bytes=2000-", 416, b""), ("bytes=abc", 416, b""), ("bytes=5-2", 416, b""),
            (f"bytes={huge}-", 416, b""), (f"bytes=0-{huge}", 206, body),
            (f"bytes=-{huge}", 206, body), ("items=0-3", 200, body),
            ("bytes=0-1,4-5", 200, body)]:
        r = requests.get(live.base + url, headers={"range": header}, timeout=5)
        assert (r.status_code, r.content if status != 416 else b"") == (status, part), header
    if keys:   # the file-key map's keys are served until they expire
        live_key, expired = keys
        r = requests.get(f"{live.base}/media/{live_key}", headers={"range": "bytes=0-3"},
                         timeout=5)
        assert r.status_code == 206 and r.content == body[:4]
        assert requests.get(f"{live.base}/media/{expired}", timeout=5).status_code == 404
    key = url.split("/")[2]
    for bad in ("/media/unregistered", "/media/" + key[:-1] + "/clip.bin",
                "/media/..%2F..%2Fapp.py", "/media/%2e%2e/app.py"):
        assert requests.get(live.base + bad, timeout=5).status_code == 404


def needs_runtime():
    needs_dispatcher()
    for name in ("quendal.parlune", "quendal.qd_modules.pages"):
        try:
            importlib.import_module(name)
        except ImportError as exc:
            pytest.skip(f"{name} is not importable: {exc}")


async def frames_until_quiet(tab):
    got = []
    while True:
        try:
            got.append(await tab.frame(timeout=0.5))
        except asyncio.TimeoutError:
            return got


def test_openpage_with_reload_rebuilds_the_page_on_its_next_load(live):
    needs_runtime()

    async def go():
        a, fa = await open_tab(live, "docs___intro")
        b, fb = await open_tab(live, "docs___intro")
        async with a, b:
            old = by_html(fa, "intro")[0]["id"]
            await a.event(by_html(fa, "hi")[0]["id"], "reload")
            command = await a.frame()
            assert command == {"type": "server_command", "func": "openpage",
                               "data": {"pagename": "docs/intro", "pagetitle": "",
                                        "reload": True}}
            await a.page("pageLoaded", "docs___intro")
            syncs = [f for f in await frames_until_quiet(a)
                     if f.get("type") == "server_mutation" and f["mutations"] == []]
            assert syncs, "no full sync after the reload"
            intro = by_html(syncs[-1], "intro")
            assert len(intro) == 1 and intro[0]["id"] != old
            assert await b.quiet()
    asyncio.run(go())


def test_page_load_hook_runs_for_the_tab_and_refreshes_it(live):
    needs_runtime()

    def mine(frames):
        return [(r["id"], r["content"]["n"]) for f in frames
                if f.get("type") == "server_mutation" for r in by_html(f, "mine")]

    async def go():
        tab, first = await open_tab(live, "hooks")
        other, other_first = await open_tab(live, "hooks")
        async with tab, other:
            assert by_html(first, "loaded") == []
            [(own_id, n)] = mine([first])
            assert n == 0 and mine([other_first])[0][0] != own_id
            await tab.page("pageLoaded", "hooks")
            frames = await frames_until_quiet(tab)
            loaded = [r for f in frames if f.get("type") == "server_mutation"
                      for r in by_html(f, "loaded")]
            assert loaded and all(r["page"] == "second_hooks" for r in loaded)
            # the hook and the page's functions act on this tab's own objects
            assert mine(frames) and set(mine(frames)) == {(own_id, 1)}
            await tab.page("call_python", "hooks", {"func": "count", "args": [5]})
            assert mine(await frames_until_quiet(tab)) == [(own_id, 6)]
            assert await other.quiet()
            await other.page("call_python", "hooks", {"func": "count", "args": [2]})
            assert mine(await frames_until_quiet(other)) == [(mine([other_first])[0][0], 2)]
    asyncio.run(go())


def test_static_assets_are_compressed_and_cached_for_good(live):
    import quendal.server
    static = os.path.join(os.path.dirname(quendal.server.__file__), "static")
    if not os.path.isfile(os.path.join(static, "index.html")):
        pytest.skip("the front end is not built")
    folder = os.path.join(static, "assets")
    biggest = max((f for f in os.listdir(folder) if f.endswith(".js")),
                  key=lambda f: os.path.getsize(os.path.join(folder, f)))
    url = f"{live.base}/static/assets/{biggest}"
    raw = open(os.path.join(folder, biggest), "rb").read()
    r = requests.get(url, headers={"accept-encoding": "gzip"}, timeout=10)
    assert r.status_code == 200 and r.content == raw  # requests undoes the gzip
    assert r.headers["content-encoding"] == "gzip"
    assert int(r.headers["content-length"]) < len(raw) / 2
    assert r.headers["cache-control"] == "public, max-age=31536000, immutable"
    plain = requests.get(url, headers={"accept-encoding": "identity"}, timeout=10)
    assert "content-encoding" not in plain.headers and plain.content == raw
    for page in ("/", "/static/index.html"):
        r = requests.get(live.base + page, timeout=5)
        assert r.headers["cache-control"] == "no-cache", page


def test_a_disconnect_in_the_middle_of_an_upload_stores_nothing(live):
    import socket
    import time
    folder = os.path.join(live.folder, "uploads")
    before = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    boundary = "XyZ"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", live.port)) as sock:
        sock.sendall((f"POST /upload HTTP/1.1\r\nHost: 127.0.0.1:{live.port}\r\n"
                      f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                      f"Content-Length: 90000\r\n\r\n").encode() + head + b"x" * 30000)
        time.sleep(0.3)
    deadline = time.time() + 5
    while "client disconnected; nothing stored" not in live.log() and time.time() < deadline:
        time.sleep(0.1)
    log = live.log()
    assert log.count("client disconnected; nothing stored") == 1
    assert "Exception in ASGI application" not in log
    after = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    assert after == before


def test_call_python_reaches_only_this_tabs_own_run_of_an_opened_page(live):
    needs_runtime()

    async def go():
        stranger, _ = await open_tab(live)            # never opened "hooks"
        owner, first = await open_tab(live, "hooks")
        async with stranger, owner:
            await stranger.page("call_python", "hooks", {"func": "count", "args": [5]})
            assert await stranger.quiet() and await owner.quiet()
            for hostile in ({"func": "count", "args": [1], "kwargs": {"by": 2}},
                            {"func": "__import__", "args": ["os"]},
                            {"func": "getcm"}):
                await owner.page("call_python", "hooks", hostile)
            assert await owner.quiet(0.6)
            await owner.page("call_python", "hooks", {"func": "count", "args": [2]})
            [(own_id, n)] = [(r["id"], r["content"]["n"]) for f in await frames_until_quiet(owner)
                             if f.get("type") == "server_mutation" for r in by_html(f, "mine")]
            assert n == 2
    asyncio.run(go())
    assert "not opened by this client" in live.log()
