"""input, text_input and textarea."""
import pytest

import quendal as qd
from quendal.qd_core.reactive import State

TEMPLATE = (
    "\n"
    "        <div class=\"input-container\" :style=\"data.block ? 'display: block; margin-bottom: 16px; "
    "width: 100%;' : 'display: block; margin-bottom: 16px;'\"><div v-if=\"data.label\" "
    "style=\"margin-bottom: 8px; font-weight: normal; font-size: smaller; color: #606266;\">\n"
    "                {{ data.label }}\n"
    "            </div>\n"
    "            <el-input v-model=\"data.value\" \n"
    "            :style=\"data.block ? 'width: 100%;' + (data.custom_style || '') : ((data.custom_width ? "
    "'width: ' + data.custom_width + ';' : 'width: 240px;') + (data.custom_style || ''))\" \n"
    "            :placeholder=\"data.placeholder\"\n"
    "            :autosize = \"data.autosize\"\n"
    "            :disabled = \"data.disabled\"\n"
    "            :maxlength = \"data.maxlength\"\n"
    "            :prefix-icon=\"data.prefix_icon\"\n"
    "            :rows = \"data.rows\"\n"
    "            :show-word-limit = \"data.show_word_limit\"\n"
    "            :clearable = \"data.clearable\"\n"
    "            :show-password = \"data.show_password\"\n"
    "            :size = \"data.size\"\n"
    "            :suffix-icon=\"data.suffix_icon\"\n"
    "            :type = \"data.type\"\n"
    "            :word-limit-position = \"data.word_limit_position\"\n"
    "            \\@change=\"(value) => onserver('onchange', value)\"\n"
    "            \\@keyup.enter=\"(e) => onserver('onsubmit', data.value)\"\n"
    "             />\n"
    "        </div>\n"
    "    "
)


def test_template_and_defaults(session, record):
    field = qd.input("ignored", 1)
    assert record(field)["content"]["template"] == TEMPLATE
    assert list(field._data.items()) == [
        ("label", ""), ("block", False), ("autosize", False), ("disabled", False), ("value", ""),
        ("maxlength", ""), ("placeholder", "Please input"), ("prefix_icon", ""), ("rows", 2),
        ("show_password", False), ("show_word_limit", False), ("clearable", True), ("size", ""),
        ("suffix_icon", ""), ("type", "text"), ("word_limit_position", "inside"), ("custom_width", ""),
        ("custom_style", "")]
    assert list(record(field)["handlers"]) == ["onchange", "onsubmit"]


def test_only_data_and_handlers_reach_the_wrapper(session, options):
    field = qd.input(eventData={"k": 1}, css_class="c", visible=False, unknown=3)
    assert "eventData" not in options(field) and "unknown" not in field._data
    assert "_css_class" not in field._data and options(field).get("visible", True) is True


@pytest.mark.parametrize("kwargs, key, expected", [
    ({"label": "A", "title": "B"}, "label", "A"),
    ({"title": "B"}, "label", "B"),
    ({"icon": "x", "prefix_icon": "y"}, "prefix_icon", "x"),
    ({"prefix_icon": "y"}, "prefix_icon", "y"),
    ({"autosize": True, "rows": 4}, "autosize", {"minRows": 4, "maxRows": 9}),
    ({"autosize": [2, 6]}, "autosize", {"minRows": 2, "maxRows": 6}),
    ({"autosize": (2, 6)}, "autosize", (2, 6)),
    ({"autosize": [1, 2, 3]}, "autosize", [1, 2, 3]),
    ({"autosize": 1}, "autosize", 1),
    ({"width": 300}, "custom_width", "300px"),
    ({"width": 300.5}, "custom_width", 300.5),
    ({"width": "50%"}, "custom_width", "50%"),
    ({"width": 0}, "custom_width", 0),
    ({"style": "color: red"}, "custom_style", "color: red"),
])
def test_options(session, kwargs, key, expected):
    assert qd.input(**kwargs)._data[key] == expected


def test_textarea_and_alias(session):
    area = qd.textarea()
    assert (area.type, area.block, area.rows, area.autosize) == ("textarea", True, 3, False)
    assert qd.textarea(type="text", rows=5).type == "text"
    assert qd.text_input(placeholder="P").placeholder == "P"


def test_reactive_options(session):
    s = State(rows=3, size="default", width=120)
    field = qd.input(autosize=True, rows=s.rows, size=s.size, width=s.width)
    assert field._data["autosize"] == {"minRows": 3, "maxRows": 8}
    assert field._data["custom_width"] == "120px"
    assert s.size.value == ""  # "default" is written back as ""
    with pytest.raises(TypeError):
        qd.input(autosize=True, rows="4")


# A field made with a number as its value reads numeric text as a number; every other field keeps
# exactly what was typed (so "0012" is not rewritten as 12 on the next send).
@pytest.mark.parametrize("typed, as_number", [
    ("42", 42), ("3.14", 3.14), ("0012", 12), (" 12 ", 12), ("1_000", 1000), ("1.5e3", 1500.0),
    ("1.2.3", "1.2.3"), ("abc", "abc"), ("1e3", "1e3"), ("", ""),
])
@pytest.mark.parametrize("initial, numeric", [
    (0, True), (2.5, True), ("", False), ("7", False), (True, False), (None, False),
])
def test_stored_value(session, typed, as_number, initial, numeric):
    seen = []
    field = qd.input(value=initial, onchange=seen.append, onsubmit=seen.append)
    for key in ("onchange", "onsubmit"):
        session.event(field, key, typed)
        stored = field._data["value"]
        assert stored == (as_number if numeric else typed) and type(stored) is type(as_number if numeric else typed)
    assert [e.value for e in seen] == [typed, typed]  # the callbacks get the text the browser sent


def test_value_bound_to_a_number_state(session):
    s = State(count=1)
    field = qd.input(value=s.count)
    session.event(field, "onchange", "5")
    assert field._data["value"] == 5 and s.count.value == 5


def test_non_text_values_are_stored_as_sent(session):
    field = qd.input(value=0)
    session.event(field, "onchange", None)
    assert field._data["value"] is None
