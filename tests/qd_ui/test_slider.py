"""Slider: template, data, the size rule, the change handler and the `change` chain."""
import importlib

import pytest

import quendal as qd
from quendal.qd_core.base import Event

# every component is made for a client of its own, never in the template context
pytestmark = pytest.mark.usefixtures("session")

mod = importlib.import_module("quendal.qd_ui.slider")

TEMPLATE = "\n" + "\n".join([
    '        <div style="display: block;">',
    '            <div v-if="data.label" style="font-weight: normal; font-size: smaller; color: #606266;'
    ' margin: 0; padding: 0;">',
    "                {{ data.label }}",
    "            </div>",
    '            <div :style="{ width: data.width, margin: 0, padding: 0 }">',
    '                <el-slider v-model="data.value" ',
    '                :disabled = "data.disabled"',
    '                :height = "data.height"',
    '                :marks = "data.marks"',
    '                :max = "data.max"',
    '                :min = "data.min"',
    '                :placement = "data.placement"',
    '                :range = "data.range"',
    '                :show-input = "data.show_input"',
    '                :show-tooltip = "data.show_tooltip"',
    '                :show-stops = "data.show_stops"',
    '                :size = "data.size"',
    '                :step = "data.step"',
    '                :vertical = "data.vertical"',
    "                \\@change=\"(value) => onserver('onchange', value)\"",
    "                />",
    "            </div>",
    "        </div>",
]) + "\n    "

DEFAULTS = [
    ("label", ""), ("disabled", False), ("marks", {}), ("max", 100), ("min", 0), ("placement", "top"),
    ("range", False), ("show_input", False), ("show_tooltip", True), ("show_stops", False), ("size", ""),
    ("step", 1), ("value", 0), ("vertical", False), ("height", ""), ("width", ""),
]


def test_template_and_defaults(record):
    s = qd.slider()
    assert record(s)["content"]["template"] == TEMPLATE
    assert list(s._data.items()) == DEFAULTS
    assert qd.slider()._data["marks"] is not s._data["marks"]
    assert set(record(s)["handlers"]) == {"onchange"}


@pytest.mark.parametrize("args, kwargs, label", [
    (("Volume",), {"label": "L", "title": "T"}, "Volume"),
    ((), {"label": "L", "title": "T"}, "L"),
    ((), {"title": "T"}, "T"),
    (("Volume", "ignored"), {}, "Volume"),
    ((), {"label": None}, None),
])
def test_label(args, kwargs, label):
    assert qd.slider(*args, **kwargs)._data["label"] == label


@pytest.mark.parametrize("given, stored", [
    (300, "300px"), (0, ""), ("", ""), (None, ""), (False, ""), ("50%", "50%"), (250.5, 250.5),
])
def test_size_rule_for_width_and_height(given, stored):
    s = qd.slider(width=given, height=given)
    assert s._data["width"] == stored and s._data["height"] == stored


def test_options_and_a_given_data_dictionary():
    given = {"value": 99, "mine": 1}
    s = qd.slider(data=given, min=10, max=20, step=None, marks={0: "a"}, style="x", onchange=print)
    assert given["value"] == 0 and given["min"] == 10 and given["step"] is None
    assert s._data["mine"] == 1 and "style" not in s._data and "onchange" not in s._data
    given["max"] = 1000
    assert s._data["max"] == 20


def test_change_event_hands_on_first_and_stores_through_data(session, monkeypatch):
    seen = []
    s = qd.slider(value=5, onchange=seen.append, eventData={"k": 1})
    session.flush()

    def processed(event, event_data):
        out = Event()
        out.value = event.value * 10
        out.event_data = event_data
        return out

    monkeypatch.setattr(mod, "handle_event_data", processed)
    session.event(s, "onchange", 7)
    assert s._data["value"] == 70
    assert [(e.value, e.event_data) for e in seen] == [(70, {"k": 1})]

    quiet = qd.slider()
    session.event(quiet, "onchange", 3)
    assert quiet._data["value"] == 30

    def fails(event, event_data):
        raise RuntimeError("no")

    monkeypatch.setattr(mod, "handle_event_data", fails)
    with pytest.raises(RuntimeError):
        session.components[s.id]["handlers"]["onchange"](Event())
    assert s._data["value"] == 70 and len(seen) == 1


def test_change_chain(session):
    calls = []
    s = qd.slider(onchange=lambda e: calls.append(("onchange", e.value)))
    chain = s.change(fn=lambda a, b: calls.append(("fn", a, b)), inputs=[1, 2])
    assert chain is not s and type(chain).__name__ == "Linkstep"
    s.change(lambda e: calls.append(("g", e.value)))
    session.event(s, "onchange", 4)
    assert calls == [("onchange", 4), ("fn", 1, 2), ("g", 4)]
    assert s._data["value"] == 4
    assert s.change.__doc__.strip().startswith("绑定滑块变化事件处理函数")


def test_change_without_a_handler_installs_on_the_first_then(session, record):
    calls = []
    s = qd.slider()
    installed = record(s)["handlers"]["onchange"]
    chain = s.change()
    assert chain.queue == [] and record(s)["handlers"]["onchange"] is installed
    chain.then(lambda e: calls.append(e.value))
    session.event(s, "onchange", 9)
    assert calls == [9] and s._data["value"] == 9
