"""The script components: the message box and the timer.

Their browser side is a single-file component shipped as text; the tests read
it back from the record and check its distinctive fragments, run the timer's
pure parts in node where it is installed, and drive the server side through
the event dispatcher.
"""
import asyncio
import base64
import copy
import json
import shutil
import subprocess

import pytest

import quendal as qd
import quendal.qd_core as core
from quendal.testing import Session, run


@pytest.fixture
def session():
    with Session() as s:
        yield s


def script_of(session, handle):
    url = session.components[handle.id]["content"]["vuefile"]
    prefix = "data:text/plain;base64,"
    assert url.startswith(prefix)
    return base64.b64decode(url[len(prefix):]).decode("utf-8")


@pytest.fixture
def sent(monkeypatch):
    """What was handed to send_message, copied at the moment it was handed over."""
    frames = []
    original = core.send_message

    def record(func, data):
        frames.append((func, copy.deepcopy(data)))
        return original(func, data)

    monkeypatch.setattr(core, "send_message", record)
    return frames


# -------------------------------------------------------------- message box

def test_messagebox_record(session):
    box = qd.messagebox()
    rec = session.components[box.id]
    assert rec["type"] == "vue_file"
    assert rec["content"]["data"] == {"title": "title", "message": "this is a message", "type": ""}
    assert list(rec["handlers"]) == ["onclose"]
    mine = qd.messagebox('Say "hi"', "<b>bold</b>", "Confirm")
    assert session.components[mine.id]["content"]["data"] == {
        "title": 'Say "hi"', "message": "<b>bold</b>", "type": "Confirm"}   # travels as data, unescaped
    assert 'Say "hi"' not in script_of(session, mine)
    with pytest.raises(TypeError):
        qd.messagebox(1, 2, 3, 4, 5)


def test_messagebox_script(session):
    script = script_of(session, qd.messagebox())
    assert script.startswith("\n    <template>\n    </template>\n    <script>\n\n    module.exports = {")
    assert script.endswith("    }\n    </script>\n    ")
    # mounted: an answered box stays shut; the kinds by exact comparison
    mounted = script[script.index("mounted:"):script.index("methods:")]
    assert mounted.index("if (data.answered) return;") < mounted.index('if (data.type == "confirm")')
    assert 'else if (data.type == "prompt")' in mounted
    methods = script[script.index("methods:"):]
    for kind in ("alert", "confirm", "prompt"):
        body = methods[methods.index(kind + "() {"):]
        body = body[:body.index("\n            }")]
        assert f"ElMessageBox.{kind}(data.message, data.title, {{" in body
        # every way out answers once, marking the box first; dismissing reports false
        assert body.count("data.answered = true;") == 2
        assert 'this.wirestage.forwardData(this, eventname="onclose", false)' in body
    assert '.then(({ value }) => {' in methods
    assert "cancelButtonText: 'Cancel',\n" in methods


def one(event):
    calls.append(("one", event.value))


def none_():
    calls.append(("none",))


def two(state, value):
    calls.append(("two", value))


async def later(event):
    calls.append(("async", event.value))


calls = []


@pytest.mark.parametrize("callback, expected", [
    (one, [("one", True)]),
    (none_, [("none",)]),
    (two, [("two", True)]),
    (later, [("async", True)]),
    (None, []),
])
def test_an_answer_reaches_the_callback_as_the_dispatcher_calls_it(session, callback, expected):
    calls.clear()
    box = qd.messagebox(msg_type="confirm", onclose=callback)
    session.event(box, "onclose", True)
    assert calls == expected


def test_a_box_is_answered_once(session, sent):
    calls.clear()
    box = qd.messagebox(msg_type="prompt", onclose=one)
    session.flush()
    sent.clear()
    session.event(box, "onclose", "abc")
    assert session.components[box.id]["content"]["data"]["answered"] is True
    pushed = [d for f, d in sent if f == "server_mutation"]
    assert pushed and pushed[0]["components"][0]["content"]["data"]["answered"] is True
    session.event(box, "onclose", False)            # a box opened again before the mark arrived
    assert calls == [("one", "abc")]


# -------------------------------------------------------------- timer

def test_timer_record(session):
    clock = qd.timer()
    rec = session.components[clock.id]
    assert rec["type"] == "vue_file"
    assert rec["content"]["data"] == {"minutes": 1, "mode": "forward"}
    assert rec["handlers"] == {}

    def ended(event):
        return None

    assert session.components[qd.timer(minutes=3, mode="countdown", ontimerend=ended, style="x").id][
        "handlers"] == {"ontimerend": ended}
    assert qd.timer(ontimerend=None).start.__qualname__ == "timer.<locals>.start"
    with pytest.raises(TypeError):
        qd.timer(1)


def test_a_command_travels_once_and_is_never_stored(session, sent):
    clock = qd.timer(minutes=2, mode="countdown")
    session.flush()
    for method in ("start", "stop", "reset"):
        sent.clear()
        assert getattr(clock, method)() is None
        (func, frame), = sent
        assert func == "server_mutation" and frame["mutations"] == [{"op": "patch"}]
        (rec,) = frame["components"]
        assert rec["id"] == clock.id
        assert rec["content"]["data"] == {"minutes": 2, "mode": "countdown", "command": {"method": method}}
        assert clock.data == {"minutes": 2, "mode": "countdown"}
    # a later push brings the data as it stands, without any command
    sent.clear()
    clock.data["minutes"] = 5
    clock.update()
    assert sent[0][1]["components"][0]["content"]["data"] == {"minutes": 5, "mode": "countdown"}
    assert session.components[clock.id]["sent"] is True
    frames = session.flush()
    assert [f["components"][0]["content"]["data"].get("command") for f in frames] == [
        {"method": "start"}, {"method": "stop"}, {"method": "reset"}, None]


def test_a_command_given_while_the_page_is_built_follows_the_page(session, sent):
    from quendal.qd_core import main
    with main.building(session.manager):
        clock = qd.timer()
        clock.start()
        dropped = qd.timer()
        dropped.stop()
    session.flush()
    assert sent == []                  # nothing goes out ahead of the page
    del session.components[dropped.id]
    # the page goes out as the server's page sync sends it: marked sent, then queued
    page = [session.components[clock.id]]
    page[0]["sent"] = True
    core.send_message("server_mutation", {"mutations": [], "components": page})
    run(asyncio.sleep(0.2))            # the command looks again a moment later
    frames = session.flush()
    assert [f["mutations"] for f in frames] == [[], [{"op": "patch"}]]
    assert "command" not in frames[0]["components"][0]["content"]["data"]
    assert frames[1]["components"][0]["content"]["data"]["command"] == {"method": "start"}
    assert "command" not in session.components[clock.id]["content"]["data"]


TIMER_HARNESS = """
const module = { exports: {} };
new Function('module', SCRIPT)(module);
const def = module.exports;
const vm = Object.assign({}, def.data(), def.methods);
for (const [k, f] of Object.entries(def.computed)) Object.defineProperty(vm, k, { get: f.bind(vm) });
vm.fetchData = () => (DATA);
def.mounted.call(vm);
console.log(JSON.stringify({
  mounted: vm.timeText, mode: vm.mode,
  formats: [65, 6000, 0, 59].map((s) => vm.formatTime(s)),
  colour: vm.displayStyle.color,
}));
"""


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node")
@pytest.mark.parametrize("options, mounted, mode, colour", [
    ({"minutes": 2, "mode": "countdown"}, "02:00", "countdown", "#409eff"),
    ({"minutes": 2}, "00:00", "forward", "#409eff"),
    # the last ten seconds of a countdown are red
    ({"minutes": 0.1, "mode": "countdown"}, "00:06", "countdown", "#f56c6c"),
])
def test_timer_script_reads_its_data_before_the_first_reset(session, options, mounted, mode, colour):
    script = script_of(session, qd.timer(**options))
    body = script[script.index("<script>") + len("<script>"):script.index("</script>")]
    harness = TIMER_HARNESS.replace("SCRIPT", json.dumps(body)).replace("DATA", json.dumps(options))
    run = subprocess.run(["node", "-e", harness], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-2000:]
    out = json.loads(run.stdout)
    assert (out["mounted"], out["mode"]) == (mounted, mode)
    assert out["formats"] == ["01:05", "100:00", "00:00", "00:59"]
    assert out["colour"] == colour


def test_timer_script_fragments(session):
    script = script_of(session, qd.timer())
    assert "⏱️ {{ timeText }}" in script
    assert '<span v-if="mode === \'forward\'" style="font-size: 12px; margin-left: 10px; color: #666;">' in script
    assert 'this.wirestage.forwardData(this, eventname="ontimerend", value="countdown_end");' in script
    assert 'this.wirestage.forwardData(this, eventname="ontimerend", value="forward_end");' in script
    updated = script[script.index("data_updated()"):script.index("containerStyle()")]
    assert updated.index("delete data.command;") < updated.index("this.wirestage.consume_command(this.componentId);")
    assert updated.index("this.startTimer();") < updated.index("this.setMinutes = data.minutes;")
