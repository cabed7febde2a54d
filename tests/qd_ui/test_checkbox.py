"""Checkbox and checkbox group: templates, data, item records and the change handlers."""
import pytest

import quendal as qd
from quendal.qd_core.reactive import State
import importlib

mod = importlib.import_module("quendal.qd_ui.checkbox")

CHECKBOX_TEMPLATE = (
    "\n"
    "        <el-checkbox\n"
    '          :label="data.label"\n'
    '          v-model="data.checked"\n'
    '          :disabled="data.disabled"\n'
    '          :border="data.border"\n'
    '          :indeterminate="data.indeterminate"\n'
    "          \\@change=\"(value) => onserver('onchange', value)\"\n"
    "        />\n"
    "    "
)

GROUP_TEMPLATE = (
    "\n"
    "        <el-checkbox-group\n"
    '          v-model="data.model_value"\n'
    '          :disabled="data.disabled"\n'
    '          :min="data.min"\n'
    '          :max="data.max"\n'
    "          \\@change=\"(value) => onserver('onchange', value)\"\n"
    "        >\n"
    "          <el-checkbox\n"
    '            v-for="(option, index) in data.options_list"\n'
    '            :key="index"\n'
    '            :label="option.label"\n'
    '            :value="option.value"\n'
    '            :disabled="option.disabled || data.disabled"\n'
    "          />\n"
    "        </el-checkbox-group>\n"
    "    "
)


def test_templates(record):
    assert record(qd.checkbox())["content"]["template"] == CHECKBOX_TEMPLATE
    assert record(qd.checkboxes())["content"]["template"] == GROUP_TEMPLATE


def test_checkbox_data_and_handed_on_options(options):
    c = qd.checkbox()
    assert list(c._data.items()) == [
        ("label", ""), ("checked", False), ("disabled", False), ("border", False), ("indeterminate", False)]
    assert qd.checkbox("Accept", True).checked is True

    given = {"kept": 1}
    c = qd.checkbox("A", data=given, style="color: red", eventData={"k": 1})
    assert given["kept"] == 1 and given["label"] == "A"
    assert c._data["kept"] == 1 and c._data["style"] == "color: red"
    kept = options(c)
    assert kept["style"] == "color: red" and kept["eventData"] == {"k": 1}


def test_checkbox_call_errors(session):
    before = len(session.components)
    with pytest.raises(TypeError, match="multiple values for keyword argument 'handlers'"):
        qd.checkbox("A", handlers={})
    with pytest.raises(TypeError):
        qd.checkbox("A", True, "third")
    assert len(session.components) == before


@pytest.mark.parametrize("item, expected", [
    ("a", {"value": "a", "label": "a", "disabled": False}),
    (1, {"value": 1, "label": "1", "disabled": False}),
    (2.5, {"value": 2.5, "label": "2.5", "disabled": False}),
    (True, {"value": True, "label": "True", "disabled": False}),
    (("Apple", "apple"), {"value": "apple", "label": "Apple", "disabled": False}),
    (("a", "b", "c"), {"value": "('a', 'b', 'c')", "label": "('a', 'b', 'c')", "disabled": False}),
    ({"value": 3}, {"value": 3, "label": "3", "disabled": False}),
    ({"label": "Only"}, {"value": "", "label": "Only", "disabled": False}),
    ({"value": "x", "label": 7, "disabled": True}, {"value": "x", "label": 7, "disabled": True}),
    (["l", "v"], {"value": "['l', 'v']", "label": "['l', 'v']", "disabled": False}),
    (None, {"value": "None", "label": "None", "disabled": False}),
])
def test_group_item_records(session, item, expected):
    assert qd.checkboxes([item])._data["options_list"] == [expected]


def test_group_data(session):
    g = qd.checkboxes(["a", "b"], "ignored", data={"x": 1}, style="s")
    assert list(g._data.items()) == [
        ("options_list", [{"value": "a", "label": "a", "disabled": False},
                          {"value": "b", "label": "b", "disabled": False}]),
        ("model_value", []), ("disabled", False), ("min", 0), ("max", 2)]
    g = qd.checkboxes(options_list=["only"], model_value=None)
    assert g._data["options_list"][0]["value"] == "only" and g._data["model_value"] == []
    g = qd.checkboxes([], model_value=["a"], min=1)
    assert (g._data["options_list"], g._data["max"], g._data["min"], g._data["model_value"]) == ([], 0, 1, ["a"])


def test_checkbox_change_stores_then_calls_with_converted_event(session):
    got = []
    c = qd.checkbox("A", onchange=got.append, eventData={"k": 1})
    session.flush()
    frames = session.event(c, "onchange", True)
    assert c._data["checked"] is True
    (event,) = got
    assert event.value is True and event.event_data == {"k": 1}
    assert event.data == {"k": 1}  # the record's eventData, merged by the dispatcher
    assert frames  # the dispatcher's follow-up sends the now-changed record


def test_group_change_writes_bind_and_model_value(session):
    state = State(picked=["z"])
    got = []
    g = qd.checkboxes(["a", "b"], bind=state.picked, onchange=got.append)
    assert g._data["model_value"] == []  # the state's value does not preselect
    session.event(g, "onchange", ["b"])
    assert g._data["model_value"] == ["b"] and state.picked.value == ["b"]
    assert got[0].value == ["b"]

    plain = qd.checkboxes(["a"])
    session.event(plain, "onchange", ["a"])
    assert plain._data["model_value"] == ["a"]


def test_group_bind_without_value_is_skipped(session):
    g = qd.checkboxes(["a"], bind=object())
    session.event(g, "onchange", ["a"])
    assert g._data["model_value"] == ["a"]


def test_module_names_are_late_bound(session, monkeypatch):
    seen = []

    def fake(event, data):
        seen.append(data)
        return event

    monkeypatch.setattr(mod, "handle_event_data", fake)
    c = qd.checkbox("A", eventData="ed")
    session.event(c, "onchange", True)
    assert seen == ["ed"]
