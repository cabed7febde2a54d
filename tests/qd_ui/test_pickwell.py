"""pickwell: options, width, value and value label, the handlers, bound options and assignments."""
import gc

import pytest

import quendal as qd
from quendal.qd_core.reactive import State


def test_data_without_options(session, record):
    p = qd.pickwell()
    assert list(p._data) == ["options", "el_select_options", "label", "select_options", "value",
                             "is_all_selected", "width", "container_style", "_css", "value_label"]
    assert (p.select_options, p.value, p.value_label) == ([], "", {"value": "", "label": ""})
    assert p.el_select_options == {
        "clearable": False, "collapse-tags": False, "collapse-tags-tooltip": True, "disabled": False,
        "filterable": False, "max-collapse-tags": 1, "multiple": False, "size": "", "all-selectable": False,
        "all-text": "All"}
    assert p.width == "240px" and p.container_style == "margin-right:16px; display: block; margin-bottom: 16px;"
    assert "* > .pickwell-container:last-child" in p._data["_css"]
    assert list(record(p)["handlers"]) == ["onchange", "handle_all_select"]


def test_template(record):
    text = record(qd.pickwell())["content"]["template"]
    parts = [
        '<div class="pickwell-container" :style="data.container_style">',
        '<div v-if="data.label" style="margin-bottom: 8px; font-weight: normal; font-size: smaller; '
        'color: #606266;">',
        "{{ data.label }}",
        '<el-select', 'v-model="data.value"', 'placeholder="Select"', ':style="{width: data.width}"',
        'v-bind="data.el_select_options"', "\\@change=\"(value) => {", "// 只返回value，不返回label",
        "onserver('onchange', value);",
        "<template #header v-if=\"data.el_select_options['all-selectable'] && "
        "data.el_select_options['multiple']\">",
        '<el-checkbox v-model="data.is_all_selected" '
        "\\@change=\"(checked) => onserver('handle_all_select', {checked: checked})\">",
        "{{data.el_select_options['all-text'] || 'All'}}",
        '<el-option', 'v-for="(option, index) in data.select_options"', ':key="index"',
        ":label=\"typeof option === 'object' ? option.label : option\"",
        ":value=\"typeof option === 'object' ? option.value : option\"",
        ":selectable=\"typeof option === 'object' ? option.selectable !== false : true\"",
        "</el-select>",
    ]
    at = 0
    for part in parts:
        found = text.find(part, at)
        assert found >= 0, part
        at = found + len(part)


@pytest.mark.parametrize("source, expected", [
    (["a", "b"], [{"value": "a", "label": "a"}, {"value": "b", "label": "b"}]),
    ([1, 2.5, True], [{"value": 1, "label": "1"}, {"value": 2.5, "label": "2.5"},
                      {"value": True, "label": "True"}]),
    ([("Apple", 1), ("Pear", 2)], [{"value": 1, "label": "Apple"}, {"value": 2, "label": "Pear"}]),
    ([{"value": 1, "label": "One", "selectable": False}], [{"value": 1, "label": "One", "selectable": False}]),
    (("a", "b"), []),
    ({"a": 1}, []),
    ("", []),
    ([], []),
])
def test_option_normalisation(session, source, expected):
    assert qd.pickwell(source).select_options == expected


def test_a_list_of_dictionaries_is_used_itself(session):
    options = [{"value": 1, "label": "One"}]
    assert qd.pickwell(options)._data["select_options"] is options


def test_option_sources_and_unknown_keywords(session):
    p = qd.pickwell(select_options=["s"], options=["o"])
    assert p.select_options == [{"value": "s", "label": "s"}] and p.options == {}
    assert qd.pickwell(options=["o"]).select_options == [{"value": "o", "label": "o"}]
    p = qd.pickwell(["pos"], select_options=["s"], options=["o"], all_text="Every", label="L", placeholder="Pick")
    assert p.select_options == [{"value": "pos", "label": "pos"}]
    assert p.options == {"select-options": ["s"], "options": ["o"], "all-text": "Every", "label": "L"}
    assert p.el_select_options["placeholder"] == "Pick" and p.el_select_options["all-text"] == "Every"
    assert p.label == "L"


@pytest.mark.parametrize("kwargs, width", [
    ({"width": 300}, "300px"),
    ({"width": "300"}, "300px"),
    ({"width": 240.5}, "240.5px"),
    ({"width": "50%"}, "50%"),
    ({"width": 300, "block": True}, "100%"),
])
def test_width(session, kwargs, width):
    p = qd.pickwell(**kwargs)
    assert p.width == width
    if kwargs.get("block"):
        assert p.container_style == "display: block; margin-bottom: 16px;"


@pytest.mark.parametrize("kwargs, value, label", [
    ({"value": "b", "index": 0}, "b", "B"),
    ({"index": 0}, 0, 0),  # the index is taken as the value itself
    ({"value": 0}, 0, 0),
    ({"value": False}, False, False),
    ({"value": "zz"}, "zz", "zz"),  # no option has it: the value is its own label
    ({"value": None}, None, ""),
    ({"value": [2, 9], "multiple": True}, [2, 9], ["Pear", 9]),
    ({"value": [], "multiple": True}, [], []),
])
def test_initial_value_and_label(session, kwargs, value, label):
    p = qd.pickwell([("B", "b"), ("Apple", 1), ("Pear", 2)], **kwargs)
    assert p._data["value"] == value
    assert p._data["value_label"]["label"] == label


def test_falsy_option_value_has_its_label(session):
    p = qd.pickwell([("Zero", 0), ("No", False)], value=0)
    assert p.value_label == {"value": 0, "label": "Zero"}


def test_binding_as_value_is_labelled_by_its_value(session):
    s = State(choice="b")
    p = qd.pickwell([("B", "b")], value=s.choice)
    assert p._data["value"] == "b" and p.value_label == {"value": "b", "label": "B"}


def test_change_handler(session):
    got = []
    bound = State(chosen=None)
    p = qd.pickwell([("Apple", 1), ("Pear", 2)], onchange=got.append, bind=bound.chosen, eventData="ed")
    session.event(p, "onchange", 2)
    assert p._data["value"] == 2 and p._data["value_label"] == {"value": 2, "label": "Pear"}
    assert bound.chosen.value == 2
    assert got[0].value == 2 and got[0].event_data == "ed"

    session.event(p, "onchange", {"value": 1, "label": "Apple"})
    assert p._data["value"] == 1 and p._data["value_label"]["label"] == "Apple"
    session.event(p, "onchange", {"other": 5})
    assert p._data["value"] == {"other": 5}


def test_select_all(session):
    p = qd.pickwell([{"value": 1, "label": "A"}, {"value": 2, "label": "B", "disabled": True},
                     {"value": 3, "label": "C"}], multiple=True, all_selectable=True, onchange=pytest.fail)
    session.event(p, "handle_all_select", {"checked": True})
    assert p._data["value"] == [1, 3] and p._data["is_all_selected"] is True
    assert p._data["value_label"] == {"value": [1, 3], "label": ["A", "C"]}
    session.event(p, "handle_all_select", {"checked": False})
    assert p._data["value"] == [] and p._data["is_all_selected"] is False
    assert p._data["value_label"] == {"value": [], "label": []}


@pytest.mark.parametrize("value", [{}, {"check": True}, None, [True], "checked"])
def test_a_malformed_select_all_event_is_answered_with_what_was_expected(session, value):
    p = qd.pickwell([1, 2], multiple=True, all_selectable=True, value=[2])
    frames = session.event(p, "handle_all_select", value)
    notes = [f["data"] for f in frames if f.get("func") == "notify"]
    assert [n["title"] for n in notes] == ["App Error"]
    assert 'expected a value {"checked": true or false}' in notes[0]["msg"]
    assert p._data["value"] == [2] and p._data["is_all_selected"] is False


def test_options_bound_to_state(session, pushes):
    s = State(fruits=["apple"])
    p = qd.pickwell(s.fruits)
    assert p.select_options == [{"value": "apple", "label": "apple"}]
    p.prop
    pushes.clear()
    s.fruits = ["pear", "plum"]
    assert p._data["select_options"] == [{"value": "pear", "label": "pear"}, {"value": "plum", "label": "plum"}]
    assert [cid for cid, _ in pushes] == [p.id]
    assert pushes[0][1]["select_options"][0]["value"] == "pear"
    pushes.clear()
    s.fruits = ["pear", "plum"]  # equal: no change
    assert pushes == []


def test_watcher_of_a_removed_drop_down_does_nothing(session, pushes):
    s = State(fruits=["apple"])
    p = qd.pickwell(s.fruits)
    del session.components[p.id]
    pushes.clear()
    s.fruits = ["pear"]
    assert p._data["select_options"] == [{"value": "apple", "label": "apple"}] and pushes == []

    del p
    gc.collect()
    s.fruits = ["plum"]  # the watcher held the drop-down weakly: nothing left to update


def test_assignments(session, pushes):
    p = qd.pickwell([("Apple", 1), ("Pear", 2)], value=1)
    other = qd.pickwell(["x"])
    button = qd.button("B")
    p.prop
    pushes.clear()
    p.options = [("Plum", 3)]
    assert p._data["select_options"] == [{"value": 3, "label": "Plum"}] and p.id in [c for c, _ in pushes]
    p.select_options = ["q"]
    assert p._data["select_options"] == [{"value": "q", "label": "q"}]
    assert other.select_options == [{"value": "x", "label": "x"}]

    pushes.clear()
    p.value = "q"
    assert p._data["value_label"] == {"value": "q", "label": "q"}
    assert pushes[-1][1]["value"] == "q" and pushes[-1][1]["value_label"]["value"] == "q"

    button.options = [1]
    assert button._data["options"] == [1]
    p.width = 100
    assert p._data["width"] == 100


def test_failures(session):
    with pytest.raises(AttributeError):
        qd.pickwell([[1, 2]], value=5)  # a list of lists is no option list
    with pytest.raises((TypeError, IndexError)):
        qd.pickwell([("a", 1), 5])
