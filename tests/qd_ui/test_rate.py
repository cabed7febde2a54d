"""Rating: template, data and the change handler."""
import importlib

import pytest

import quendal as qd

# every component is made for a client of its own, never in the template context
pytestmark = pytest.mark.usefixtures("session")

mod = importlib.import_module("quendal.qd_ui.rate")

TEMPLATE = "\n" + "\n".join([
    '        <el-rate v-model="data.value" ',
    '        :allow-half = "data.allow_half"',
    '        :clearable = "data.clearable"',
    '        :colors = "data.colors"',
    '        :disabled = "data.disabled"',
    '        :disabled-void-icon = "data.disabled_void_icon"',
    '        :icons = "data.icons"',
    '        :show-text = "data.show_text"',
    '        :show-score = "data.show_score"',
    '        :score-template = "data.score_template"',
    '        :size = "data.size"',
    '        :text-color = "data.text_color"',
    '        :texts = "Array.isArray(data.texts) ? data.texts : []"',
    '        :void-icon = "data.void_icon"',
    "        \\@change=\"(value) => onserver('onchange', value)\"",
    "        />",
]) + "\n    "

DEFAULTS = [
    ("allow_half", False), ("clearable", False), ("disabled", False), ("disabled_void_icon", "StarFilled"),
    ("colors", ["#f7ba2a"] * 3), ("icons", ["StarFilled"] * 3), ("size", ""), ("show_text", False),
    ("show_score", False), ("score_template", "{value} points"), ("text_color", ""), ("texts", []),
    ("void_icon", "Star"), ("value", 0),
]


def test_template_defaults_and_fresh_lists(record):
    r = qd.rate(style="color: red", css_class="x")
    assert record(r)["content"]["template"] == TEMPLATE
    assert list(r._data.items()) == DEFAULTS
    other = qd.rate()
    assert all(other._data[k] is not r._data[k] for k in ("colors", "icons", "texts"))
    assert mod.rate.__doc__.strip().startswith("创建评分组件")
    with pytest.raises(TypeError):
        qd.rate(3)


def test_options_and_change(session):
    seen = []
    given = {"value": 1, "mine": 1}
    r = qd.rate(data=given, value=3, texts="bad", text_color="#409eff", onchange=seen.append)
    assert given["value"] == 3 and given["texts"] == "bad" and r._data["text_color"] == "#409eff"
    session.event(r, "onchange", 4)
    assert r._data["value"] == 4 and [e.value for e in seen] == [4]
