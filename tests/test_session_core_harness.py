"""The test harness driving the real dispatcher and page handler."""
import pytest

from quendal.qd_core import main
from quendal.testing import Session


def test_event_reaches_the_handler_and_returns_the_frames_it_caused():
    pytest.importorskip("quendal.qd_modules.relaydesk")
    seen = []

    with Session() as s:
        def on_click(event):
            seen.append((event.value, event.data, event.bytes_len))
            rec["content"]["n"] += 1
            main.update_cm(rec["id"])

        def on_two(state, value):
            seen.append((state is s.state, value))
            main.getcm().add_component("html", {"html": "new"})

        rec = main.getcm().add_component(
            "html", {"html": "x", "n": 0}, {"click": on_click, "two": on_two})
        s.flush()
        frames = s.event(rec, "click", value=5, data={"a": 1}, binary=b"xyz")
        assert seen == [(5, {"a": 1}, 3)]
        assert [f["components"][0]["content"]["n"] for f in frames] == [1]
        assert frames[0]["mutations"] == [{"op": "patch"}]

        frames = s.event(rec["id"], "two", value="v")
        assert seen[-1] == (True, "v")
        # the record made by the handler is sent once, marked sent
        assert [r["content"]["html"] for f in frames for r in f["components"]] == ["new"]
        assert all(r["sent"] for r in s.components.values() if r["content"]["html"] == "new")
        assert s.event(rec, "no-such-key") == []
        assert s.event("c-unknown", "click") == []


def test_page_message_runs_call_python(monkeypatch):
    pytest.importorskip("quendal.qd_modules.pages")
    import types
    page = types.ModuleType("main")
    exec("hits = []\ndef ping(x):\n    hits.append(x)\n", page.__dict__)
    monkeypatch.setitem(main.page_modules, "main", page)
    registry = getattr(main.optional_module("quendal.parlune"), "modules", None)
    if registry is not None:
        monkeypatch.setitem(registry._data, "main", page)
    with Session() as s:
        s.page_message("call_python", "main", {"func": "ping", "args": [3]})
        assert s.last_result == 0 and page.hits == [3]


def test_two_nested_sessions_each_act_as_their_own_tab():
    pytest.importorskip("quendal.qd_modules.relaydesk")

    def make_counter():
        rec = main.getcm().add_component("html", {"n": 0})

        def bump():
            rec["content"]["n"] += 1
            main.update_cm(rec["id"])
        rec["handlers"] = {"bump": bump}
        return rec

    with Session() as a:
        ra = make_counter()
        a.flush()
        with Session() as b:
            rb = make_counter()
            b.flush()
            # the outer tab acts while the inner one is current, and the other way round
            (fa,) = a.event(ra, "bump")
            assert b.flush() == []
            (fb,) = b.event(rb, "bump")
            assert a.flush() == []
            assert fa["components"][0]["id"] == ra["id"] and fb["components"][0]["id"] == rb["id"]
            assert ra["content"]["n"] == rb["content"]["n"] == 1
            # an event for a component of the other tab finds nothing
            assert a.event(rb, "bump") == [] and rb["content"]["n"] == 1
            assert main.ctx_clientid.get() == b.clientid
        assert main.ctx_clientid.get() == a.clientid


BUILT_APP = '''
import quendal as qd
from quendal.qd_core import getcm, update_cm

note = getcm().add_component("html", {"html": "first"})
note["content"]["html"] = "changed while building"
update_cm(note["id"])                 # waits for the page
qd.notify("Hi", "there")
box = getcm().add_component("html", {"html": "box"})
getcm().container_stack.append(box["id"])
qd.html("inside")
'''


def test_load_builds_the_page_in_the_tab_and_the_next_flush_gives_it_whole(tmp_path):
    pytest.importorskip("quendal.parlune")
    app = tmp_path / "app.py"
    app.write_text(BUILT_APP)
    with Session() as s:
        module = s.load(app)
        assert module.__name__ == "main" and module.note["id"] in s.components
        assert main.getcm().container_stack == []    # what the script left open is closed
        note, page = s.flush()
        assert (note["type"], note["func"]) == ("server_command", "notify")
        assert page["type"] == "server_mutation" and page["mutations"] == []
        assert [(r["content"]["html"], r["sent"]) for r in page["components"]] == [
            ("changed while building", True), ("box", True), ("inside", True)]
        assert page["components"][2]["parent"] == module.box["id"]
        assert s.flush() == []
        # later pushes are patches again
        main.update_cm(module.note["id"])
        assert [f["mutations"] for f in s.flush()] == [[{"op": "patch"}]]


def test_a_failing_script_fails_load_and_queues_no_page(tmp_path):
    app = tmp_path / "app.py"
    app.write_text(BUILT_APP + "raise ValueError('the app is broken')\n")
    with Session() as s:
        with pytest.raises(ValueError, match="the app is broken"):
            s.load(app)
        assert [f["type"] for f in s.flush()] == ["server_command"]   # the notification alone
        assert main.getcm().container_stack == [] and main.ctx_clientid.get() == s.clientid
