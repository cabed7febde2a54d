"""The README's first app, served for real: clicks count up and the third one notifies."""
import asyncio
import json
import os

import pytest

from liveserver import ROOT, serve_example
from wsclient import Browser, connect


@pytest.fixture(scope="module")
def hello(tmp_path_factory):
    yield from serve_example(tmp_path_factory, "hello", "app.py")


def test_clicks_count_and_the_third_notifies(hello):
    async def run():
        async with Browser(await connect(f"{hello.ws_url}?page=")) as tab:
            records = {}
            notes = []

            async def take(frame):
                if frame["type"] == "server_mutation":
                    records.update({r["id"]: r for r in frame["components"]})
                elif frame["func"] == "notify":
                    notes.append(frame["data"])

            first = await tab.frame()
            # The page arrives whole first: the state binding's pushes made while the
            # script ran for this tab do not go ahead of it as patches.
            assert {"op": "patch"} not in first["mutations"]
            assert sorted(r["type"] for r in first["components"]) == ["html", "vuetify"]
            await take(first)
            while not await tab.quiet_into(take):
                pass
            kinds = sorted(r["type"] for r in records.values())
            assert kinds == ["html", "vuetify"]
            button = next(r for r in records.values() if r["type"] == "vuetify")
            assert button["content"]["options"]["data"]["n"] == 0
            for clicks in (1, 2, 3):
                await tab.event(button["id"], "click")
                while not await tab.quiet_into(take):
                    pass
                assert records[button["id"]]["content"]["options"]["data"]["n"] == clicks
            assert [(n["title"], n["msg"]) for n in notes] == [("Three", "You clicked three times.")]

    asyncio.run(run())


def test_the_harness_gives_the_page_the_server_sends_first(hello):
    pytest.importorskip("quendal.parlune")
    from quendal.testing import Session

    async def first():
        async with Browser(await connect(hello.ws_url)) as tab:
            return await tab.frame()

    def ids_by_place(frame):
        text = json.dumps(frame)
        for n, record in enumerate(frame["components"]):
            text = text.replace(record["id"], f"#{n}")
        return json.loads(text)

    served = asyncio.run(first())
    with Session() as tab:
        tab.load(os.path.join(ROOT, "examples", "hello", "app.py"))
        (loaded,) = tab.flush()
    assert ids_by_place(loaded) == ids_by_place(served)
