"""Storage answers in a served app: what one tab's forged answers can put on the
server is bounded by the setting, and the tab goes on working."""
import asyncio
import textwrap

import pytest

from liveserver import serve
from wsclient import Browser, connect

pytest.importorskip("quendal.qd_modules.relaydesk")
pytest.importorskip("quendal.parlune")

APP = '''
import quendal.parlune as parlune
from quendal.qd_core import getcm, update_cm

view = parlune.testit()


def count():
    rec["content"]["keys"] = sorted(view.keys())
    update_cm(rec["id"])


rec = getcm().add_component("html", {"html": "count", "keys": []}, {"count": count})
'''


def test_forged_storage_answers_stop_at_the_bound(tmp_path_factory):
    folder = tmp_path_factory.mktemp("storage")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    gen = serve(folder, folder / "app.py", {"QUENDAL_LOCAL_STORAGE_MAX_CHARS": "100000"})
    live = next(gen)
    try:
        async def go():
            async with Browser(await connect(live.ws_url)) as tab:
                first = await tab.frame()
                store = next(r["id"] for r in first["components"] if r["type"] == "testit")
                counter = next(r["id"] for r in first["components"]
                               if r["content"].get("html") == "count")
                for i in range(5):                   # 40,000 characters each
                    answer = {"type": "localStorage_set", "data": {f"k{i}": "x" * 39_998}}
                    await tab.event(store, "localStorage_set", answer, answer)
                await tab.event(counter, "count")
                while True:
                    frame = await tab.frame()
                    for r in frame.get("components", []):
                        if r["id"] == counter:
                            return r["content"]["keys"]
        assert asyncio.run(go()) == ["k0", "k1"]
        assert live.log().count("localStorage set dropped") == 3
    finally:
        for _ in gen:
            pass
