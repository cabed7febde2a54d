"""The README's nginx block, run by Debian's nginx in front of as many served app processes as
it names: the page, a tab clicking over the WebSocket, an upload and media, all through the
proxy on a public name and a port other than 80."""
import asyncio
import os
import re
import shutil
import socket
import subprocess
import textwrap
import time

import pytest
import requests
import websockets

from liveserver import free_port, serve
from wsclient import Browser, connect

NGINX = shutil.which("nginx") or next(
    (p for p in ("/usr/sbin/nginx",) if os.access(p, os.X_OK)), None)
pytestmark = pytest.mark.skipif(
    NGINX is None, reason="nginx is not installed (scripts/bootstrap installs Debian's nginx)")

APP = '''
import os

import quendal as qd
from quendal.qd_core.utils import convertPath2Url

count = qd.State(n=0)


def clicked():
    count.n = count.n.value + 1


clip = convertPath2Url(os.path.join(os.path.dirname(os.path.abspath(__file__)), "clip.bin"))
qd.template('<el-button @click="onserver(\\'click\\')">{{ data.n }}</el-button>',
            n=count.n, clip=clip, handlers={"click": clicked})
'''

# Everything nginx writes goes to the test's folder; one process, in the foreground.
MAIN_CONF = """\
daemon off;
master_process off;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log info;
events {{ worker_connections 256; }}
http {{
    access_log {tmp}/access.log;
    client_body_temp_path {tmp}/client_body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
{block}
}}
"""

UPSTREAM = re.compile(r"^(\s*server\s+)127\.0\.0\.1:\d+;", re.M)


def local_block(block, port, upstreams):
    """The README's block on a loopback port, without TLS, proxying to ``upstreams``."""
    ports = iter(upstreams)
    block = UPSTREAM.sub(lambda m: f"{m.group(1)}127.0.0.1:{next(ports)};", block)
    block = re.sub(r"^\s*ssl_\w+ .*\n", "", block, flags=re.M)
    return re.sub(r"^(\s*)listen .*;", rf"\g<1>listen 127.0.0.1:{port};", block, flags=re.M)


@pytest.fixture(scope="module")
def proxy(tmp_path_factory, readme_blocks):
    (block,) = readme_blocks("Deploying", "nginx")
    settings = dict(re.findall(r"^export (QUENDAL_\w+)=(\S+)$",
                               "".join(readme_blocks("Deploying", "sh")), re.M))
    name = re.search(r"^\s*server_name\s+(\S+);", block, re.M).group(1)
    app = tmp_path_factory.mktemp("proxied_app")
    (app / "app.py").write_text(textwrap.dedent(APP))
    (app / "clip.bin").write_bytes(bytes(range(256)) * 4)

    servers, running = [], []
    for _ in UPSTREAM.findall(block):
        run = serve(tmp_path_factory.mktemp("process"), app / "app.py", settings)
        servers.append(next(run))
        running.append(run)
    tmp = tmp_path_factory.mktemp("nginx")
    port = free_port()
    conf = tmp / "nginx.conf"
    conf.write_text(MAIN_CONF.format(
        tmp=tmp, block=textwrap.indent(local_block(block, port, [s.port for s in servers]), "    ")))
    proc = subprocess.Popen([NGINX, "-p", str(tmp), "-c", str(conf), "-e", str(tmp / "error.log")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 10
        while True:
            assert proc.poll() is None, (tmp / "error.log").read_text()
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                assert time.time() < deadline, "nginx did not start"
                time.sleep(0.05)
        yield {"port": port, "host": f"{name}:{port}", "servers": servers, "tmp": tmp}
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        for run in running:
            next(run, None)


def fetch(proxy, method, path, **kwargs):
    headers = {"Host": proxy["host"], **kwargs.pop("headers", {})}
    return requests.request(method, f"http://127.0.0.1:{proxy['port']}{path}",
                            headers=headers, timeout=10, **kwargs)


def tab(proxy, origin=None):
    """A browser tab on the public name, its socket going through the proxy."""
    sock = socket.create_connection(("127.0.0.1", proxy["port"]), timeout=5)
    return connect(f"ws://{proxy['host']}/ws?page=", sock=sock,
                   origin=origin or f"http://{proxy['host']}")


def test_the_page_and_its_assets_come_through(proxy):
    page = fetch(proxy, "GET", "/")
    assert page.status_code == 200 and "text/html" in page.headers["content-type"]
    assets = re.findall(r'(?:src|href)="(/static/assets/[^"]+)"', page.text)
    for asset in assets:
        assert fetch(proxy, "GET", asset).status_code == 200, asset


def test_a_tab_clicks_through_the_proxy_and_a_foreign_page_is_refused(proxy):
    async def go():
        async with Browser(await tab(proxy)) as browser:
            first = await browser.frame()
            button = next(r for r in first["components"] if r["type"] == "vuetify")
            seen = []
            for _ in range(3):
                await browser.event(button["id"], "click")
                update = await browser.frame()
                seen.append(update["components"][0]["content"]["options"]["data"]["n"])
            assert seen == [1, 2, 3]
        with pytest.raises(websockets.InvalidStatusCode) as refused:
            await tab(proxy, origin="http://elsewhere.example")
        assert refused.value.status_code == 403

    asyncio.run(go())


def test_uploads_and_media_reach_the_tab_s_own_process(proxy):
    async def media_of_a_tab():
        async with Browser(await tab(proxy)) as browser:
            first = await browser.frame()
            record = next(r for r in first["components"] if r["type"] == "vuetify")
            url = record["content"]["options"]["data"]["clip"]
            got = fetch(proxy, "GET", url, headers={"range": "bytes=0-3"})
            assert got.status_code == 206 and got.content == bytes(range(4))

    asyncio.run(media_of_a_tab())
    # Larger than nginx's default body bound, well within the app's.
    body = os.urandom(3 * 1024 * 1024)
    origin = {"origin": f"http://{proxy['host']}"}
    sent = fetch(proxy, "POST", "/upload", headers=origin,
                 files={"file": ("take.bin", body, "application/octet-stream")})
    assert sent.status_code == 200, sent.text
    back = fetch(proxy, "GET", sent.json()["url"])
    assert back.status_code == 200 and back.content == body
    for server in proxy["servers"]:
        assert "Traceback" not in server.log()


@pytest.mark.parametrize("routing", ["ip_hash;", "hash $cookie_session consistent;"])
def test_the_whole_block_with_tls_passes_nginx_s_own_check(tmp_path, readme_blocks, routing):
    """Its TLS lines too, which the tests above leave out, and the cookie routing it offers
    in place of ip_hash."""
    openssl = shutil.which("openssl")
    if openssl is None:
        pytest.skip("no openssl to make the test's certificate")
    (block,) = readme_blocks("Deploying", "nginx")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=app.example.com", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=60)
    paths = iter([cert, key])
    block = re.sub(r"^(\s*ssl_certificate(?:_key)?\s+)\S+;",
                   lambda m: f"{m.group(1)}{next(paths)};", block, flags=re.M)
    assert next(paths, None) is None, "the block names no certificate and key"
    block = re.sub(r"^(\s*)ip_hash;", lambda m: m.group(1) + routing, block, flags=re.M)
    conf = tmp_path / "nginx.conf"
    conf.write_text(MAIN_CONF.format(tmp=tmp_path, block=textwrap.indent(block, "    ")))
    done = subprocess.run([NGINX, "-t", "-p", str(tmp_path), "-c", str(conf),
                           "-e", str(tmp_path / "error.log")],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0 and "test is successful" in done.stderr, done.stderr
