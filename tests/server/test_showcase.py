"""The app that ``make run`` serves: every page of it reaches a browser tab."""
import asyncio
import os

import pytest
import requests

from liveserver import ROOT, serve_example
from quendal.server.runner import page_key
from wsclient import Browser, connect

SHOWCASE = os.path.join(ROOT, "examples", "showcase", "app.py")


@pytest.fixture(scope="module")
def showcase(tmp_path_factory):
    yield from serve_example(tmp_path_factory, "showcase", "app.py")


def test_every_page_of_the_showcase_is_served(showcase):
    r = requests.get(showcase.base + "/", timeout=5)
    assert r.status_code == 200 and "text/html" in r.headers["content-type"]
    pages_dir = os.path.join(os.path.dirname(SHOWCASE), "pages")
    names = ["main"] + sorted(
        os.path.relpath(os.path.join(folder, f), pages_dir)[:-3].replace(os.sep, "/")
        for folder, _, files in os.walk(pages_dir) for f in files
        if f.endswith(".py") and not f.startswith(("_", ".")))
    assert len(names) > 1

    async def visit(name):
        async with Browser(await connect(f"{showcase.ws_url}?page={name}")) as tab:
            first = await tab.frame()
            await tab.page("pageLoaded", name.replace("/", "___"))
            while not await tab.quiet(0.3):
                pass
            return {r["page"] for r in first["components"]}

    for name in names:
        pages = asyncio.run(visit(name))
        assert "main" in pages and page_key(name) in pages, name
    log = showcase.log()
    assert "Traceback" not in log and "ERROR:" not in log, log


def test_no_showcase_page_writes_a_file_the_browser_names(showcase, tmp_path):
    target = tmp_path / "written.wav"

    async def go():
        async with Browser(await connect(f"{showcase.ws_url}?page=media")) as tab:
            await tab.frame()
            for func in ("tone", "_tone"):
                await tab.page("call_python", "media",
                               {"func": func, "args": [str(target)], "kwargs": {"seconds": 2}})
            while not await tab.quiet(0.3):
                pass
        # and a tab that never opened the page reaches nothing of it
        async with Browser(await connect(showcase.ws_url)) as other:
            await other.frame()
            await other.page("call_python", "media", {"func": "tone", "args": [str(target)]})
            assert await other.quiet(0.3)
    asyncio.run(go())
    assert not target.exists()
    assert "not opened by this client" in showcase.log()
