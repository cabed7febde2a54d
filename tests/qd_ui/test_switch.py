"""Switch: template, data, colours and the change handler (its width rule: test_form_conventions.py)."""
import pytest

import quendal as qd

# every component is made for a client of its own, never in the template context
pytestmark = pytest.mark.usefixtures("session")

TEMPLATE = "\n" + "\n".join([
    '        <el-switch v-model="data.value" ',
    '        :active-text = "data.active_text"',
    '        :disabled = "data.disabled"',
    '        :inactive-text = "data.inactive_text"',
    '        :inline-prompt = "data.inline_prompt"',
    '        :size = "data.size"',
    '        :style="data.style"',
    '        :width = "data.width"',
    "        \\@change=\"(value) => onserver('onchange', value)\"",
    "        />",
]) + "\n    "


def test_template_and_defaults(record, options):
    s = qd.switch()
    assert record(s)["content"]["template"] == TEMPLATE
    assert list(s._data.items()) == [
        ("style", "--el-switch-on-color: ; --el-switch-off-color: "), ("width", ""), ("active_text", ""),
        ("disabled", False), ("inactive_text", ""), ("inline_prompt", False), ("size", ""), ("value", False)]
    assert options(s)["style"] == s._data["style"]
    with pytest.raises(TypeError):
        qd.switch(True)


def test_colours_reach_data_and_style_option(options):
    s = qd.switch(active_color="#13ce66", inactive_color="#ff4949")
    style = "--el-switch-on-color: #13ce66; --el-switch-off-color: #ff4949"
    assert s._data["style"] == style and options(s)["style"] == style


def test_change_stores_and_passes_the_dispatchers_event(session):
    seen = []
    given = {"value": "old", "mine": 1}
    s = qd.switch(data=given, value=None, onchange=seen.append)
    assert given["value"] is None and s._data["mine"] == 1
    session.flush()
    session.event(s, "onchange", True)
    assert s._data["value"] is True
    (event,) = seen
    assert type(event).__name__ == "Event" and event.value is True and not hasattr(event, "event_data")
