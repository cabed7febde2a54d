"""Colour picker: template, data and the change handler."""
import importlib

import pytest

import quendal as qd

# every component is made for a client of its own, never in the template context
pytestmark = pytest.mark.usefixtures("session")

mod = importlib.import_module("quendal.qd_ui.colorpicker")

TEMPLATE = "\n" + "\n".join([
    '        <div style="display: contents">',
    '        <el-color-picker v-model="data.color"',
    '        :size="data.size"',
    '        :show-alpha="data.show_alpha"',
    '        :predefine="data.predefine"',
    "        \\@change=\"(value) => onserver('onchange', value)\"",
    "         />",
    "         </div>",
]) + "\n    "


def test_template_defaults_and_options(record):
    c = qd.colorpicker(style="x")
    assert record(c)["content"]["template"] == TEMPLATE
    assert list(c._data.items()) == [("color", ""), ("size", ""), ("show_alpha", False), ("predefine", [])]
    assert qd.colorpicker()._data["predefine"] is not c._data["predefine"]
    c = qd.colorpicker(color="#409eff", predefine=["#409eff", "#f7ba2a"], show_alpha=True)
    assert (c.color, c._data["predefine"], c._data["show_alpha"]) == ("#409eff", ["#409eff", "#f7ba2a"], True)
    assert mod.colorpicker.__doc__.strip().startswith("创建一个颜色选择器组件")
    assert mod.props.__name__ == "props"
    with pytest.raises(TypeError):
        qd.colorpicker("#fff")


@pytest.mark.parametrize("value", ["#f7ba2a", None])
def test_change_stores_the_colour(session, value):
    seen = []
    c = qd.colorpicker(data={"color": "#000"}, onchange=seen.append)
    session.event(c, "onchange", value)
    assert c._data["color"] == value and [e.value for e in seen] == [value]
