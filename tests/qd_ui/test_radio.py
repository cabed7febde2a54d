"""Radio group: template, the choice list, the selected value and the change handler."""
import importlib

import pytest

import quendal as qd

# every component is made for a client of its own, never in the template context
pytestmark = pytest.mark.usefixtures("session")

mod = importlib.import_module("quendal.qd_ui.radio")

TEMPLATE = "\n" + "\n".join([
    '        <el-radio-group v-model="data.value" :options="data.options"',
    '        :border = "data.border"',
    '        :disabled = "data.disabled"',
    '        :size = "data.size"',
    "        \\@change=\"(value) => onserver('onchange', value)\"",
    "        />",
]) + "\n    "

OPTION_DICTS = [{"value": 1, "label": "One", "disabled": True}, {"value": 2, "label": "Two"}]


def choices(*values):
    return [{"value": v, "label": v} for v in values]


def test_template_and_defaults(record):
    r = qd.radio()
    assert record(r)["content"]["template"] == TEMPLATE
    assert list(r._data.items()) == [
        ("options", []), ("value", ""), ("border", False), ("disabled", False), ("size", "")]
    assert mod.radio.__doc__.strip().startswith("创建一个单选框组件")


@pytest.mark.parametrize("given, expected", [
    (["a", "b", "c"], choices("a", "b", "c")),
    (["a", 1], choices("a", 1)),
    ([1, 2, 3], choices(1, 2, 3)),       # numbers are wrapped as text is
    ([0.5, "x"], choices(0.5, "x")),
    (("a", "b"), []),
    ({"a": 1}, []),
    ("abc", []),
])
def test_choice_list(given, expected):
    assert qd.radio(given)._data["options"] == expected


@pytest.mark.parametrize("given", [OPTION_DICTS, []])
def test_a_list_of_option_mappings_or_an_empty_list_is_used_itself(given):
    assert qd.radio(given)._data["options"] is given


@pytest.mark.parametrize("args, kwargs, value", [
    ((["a", "b", "c"], "b"), {}, "b"),
    ((["a", "b", "c"], "b"), {"value": "c"}, "c"),
    ((["a", "b", "c"], "b"), {"value": None}, None),
    ((["a", "b", "c"], "b", "ignored"), {}, "b"),
    ((["a", "b", "c"],), {}, ""),
])
def test_selected_value(args, kwargs, value):
    assert qd.radio(*args, **kwargs)._data["value"] == value


def test_change_stores_then_hands_on(session, options):
    seen = []
    given = {"mine": 1}
    r = qd.radio(["a", "b"], data=given, onchange=seen.append, eventData={"k": 2})
    assert list(given) == ["mine", "options", "value", "border", "disabled", "size"]
    assert "eventData" not in options(r)
    session.event(r, "onchange", "b")
    assert r._data["value"] == "b"
    (event,) = seen
    assert event.value == "b" and event.event_data == {"k": 2}
