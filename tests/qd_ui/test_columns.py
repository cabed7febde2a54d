"""The column grid: spans, markup, style, and the slot objects it hands out."""
import importlib
import re

import pytest

import quendal as qd
from layout_support import attributes, data, mount_parent, only_record, records, template, visible_data

columns_module = importlib.import_module("quendal.qd_ui.columns")


def spans_of(tpl):
    return [int(s) for s in re.findall(r":span='(-?\d+)'", tpl)]


@pytest.mark.parametrize("cols, expected", [
    (2, [12, 12]),
    (5, [5, 5, 5, 5, 4]),
    (7, [4, 4, 4, 3, 3, 3, 3]),
    (24, [1] * 24),
    (True, [24]),
    ([4, 6], [9, 15]),
    ([1, 1, 1], [8, 8, 8]),
    ([1, 1, 1, 1, 1], [4, 4, 4, 4, 8]),
    ([3], [24]),
    ([0], [24]),
    ([2, -1], [48, -24]),
    ([0.5, 1.5], [6, 18]),
    ([], []),
    (-2, []),
])
def test_span_table(session, cols, expected):
    slots = qd.columns(cols)
    assert spans_of(template(only_record(session))) == expected
    assert len(slots) == len(expected)


@pytest.mark.parametrize("cols, error", [
    (0, ZeroDivisionError),
    ([0, 0], ZeroDivisionError),
    (2.0, TypeError),
    (None, TypeError),
    (["a", "b"], TypeError),
    (25, ValueError),
    (10**30, ValueError),
])
def test_bad_cols_raise_before_anything_is_registered(session, cols, error):
    session.manager.container_stack.append("outer")
    with pytest.raises(error):
        qd.columns(cols)
    assert records(session) == [] and session.manager.container_stack == ["outer"]


def test_more_columns_than_spans_name_the_limit(session):
    with pytest.raises(ValueError, match="at most 24"):
        qd.columns(30)


def test_default_grid_template_data_and_slots(session):
    left, right = qd.columns()
    rec = only_record(session)
    prefix = left.sec_id.split("-column-")[0]
    assert re.fullmatch(r"[0-9a-f]{8}", prefix)
    c0, c1 = f"{prefix}-column-0", f"{prefix}-column-1"
    divider = "<div class='column-divider' style='width: 1px; background-color: #dcdfe6;'></div>"
    assert template(rec) == (
        '\n    <div class="column-container" data-show-divider="true" style="border: 1px solid #dcdfe6;">\n'
        '        <el-row type="flex" justify="start" :gutter="0">\n            '
        f"<el-col class='mycol' :span='12' style='min-width:0;'><div id='{c0}' class='col-container' "
        f"data-align='top'></div></el-col>{divider}"
        f"<el-col class='mycol' :span='12' style='min-width:0;'><div id='{c1}' class='col-container' "
        "data-align='top'></div></el-col>"
        "\n        </el-row>\n    </div>\n    ")
    assert list(data(rec)) == ["align", "justify", "show_divider", "_css"]
    assert visible_data(rec) == {"align": "top", "justify": "start", "show_divider": True}
    css = data(rec)["_css"]
    for fragment in ["/* 列布局容器 */", ".column-container > .el-row", "/* Element Plus栅格系统 */",
                     '.column-container .col-container[data-align="bottom"]', "justify-content: flex-end;",
                     "/* 列之间的分割线 - 使用独立的div元素 */"]:
        assert fragment in css
    assert rec["type"] == "vuetify"
    for slot, col in [(left, c0), (right, c1)]:
        assert vars(slot) == {"id": rec["id"], "index": col, "sec_id": col, "owner": "columns"}


@pytest.mark.parametrize("options, style", [
    ({}, "border: 1px solid #dcdfe6;"),
    ({"border": False, "style": "height: 300px"}, "border: none;  height: 300px"),
    ({"background_color": "white"}, "border: 1px solid #dcdfe6; background-color: white;"),
    ({"background_color": "red", "style": "height: 1px;"}, "border: 1px solid #dcdfe6; background-color: red; height: 1px;"),
])
def test_grid_style(session, options, style):
    qd.columns(**options)
    assert f'style="{style}">' in template(only_record(session))


QUOTED = {"style": 'font-family: "Courier New", monospace', "background_color": "url('a.png?x=1&y=2')",
          "align": "it's", "justify": 'say "x"'}


@pytest.mark.parametrize("build, box_style", [
    (qd.columns, 'border: 1px solid #dcdfe6; background-color: url(\'a.png?x=1&y=2\'); font-family: "Courier New", monospace'),
    (qd.panes, 'margin-bottom: 16px; background-color: url(\'a.png?x=1&y=2\'); font-family: "Courier New", monospace'),
])
def test_text_settings_stay_inside_their_attributes(session, build, box_style):
    # Quotes in a style once ended its attribute, and what followed was lost or became markup.
    build(2, **QUOTED)
    tpl = template(only_record(session))
    box = [a for a in attributes(tpl, "div") if "style" in a and ("class" in a or ":class" in a)][0]
    assert box["style"] == box_style
    assert attributes(tpl, "el-row")[0]["justify"] == 'say "x"'
    assert [a["data-align"] for a in attributes(tpl, "div") if "data-align" in a] == ["it's", "it's"]


@pytest.mark.parametrize("build, name", [(qd.columns, "columns"), (qd.panes, "panes")])
def test_the_gutter_expression_takes_a_number_only(session, build, name):
    for given, written in [(16, "16"), (" 24 ", "24"), (7.5, "7.5")]:
        build(2, gutter=given)
        assert attributes(template(records(session)[-1]), "el-row")[0][":gutter"] == written
    made = len(records(session))
    for bad in ["20 + alert(1)", "data._css", True, float("nan"), None]:
        with pytest.raises(ValueError, match=re.escape(f"{name}: gutter must be a number, not {bad!r}")):
            build(2, gutter=bad)
    assert len(records(session)) == made


def test_options_written_into_markup(session):
    qd.columns(3, show_divider=False, align="middle", justify="center", gutter=20, css_class="ignored", label="x")
    rec = only_record(session)
    tpl = template(rec)
    assert "column-divider" not in tpl and 'data-show-divider="false"' in tpl
    assert tpl.count("data-align='middle'") == 3
    assert 'justify="center" :gutter="20"' in tpl
    assert visible_data(rec) == {"align": "middle", "justify": "center", "show_divider": False}
    assert set(rec["content"]["options"]) == {"data", "visible"}  # nothing of kwargs reaches the component


def test_each_call_draws_its_own_prefix(session):
    a = qd.columns(3)
    b = qd.columns(3)
    assert len({s.sec_id.split("-column-")[0] for s in a}) == 1
    assert a[0].sec_id.split("-")[0] != b[0].sec_id.split("-")[0]


def test_prefix_comes_from_the_module_uuid(session, monkeypatch):
    class FakeUUID:
        @staticmethod
        def uuid4():
            return "1a2b3c4d-0000-4000-8000-000000000000"
    monkeypatch.setattr(columns_module, "uuid", FakeUUID)
    assert [s.sec_id for s in qd.columns(2)] == ["1a2b3c4d-column-0", "1a2b3c4d-column-1"]


def test_with_blocks_mount_children_in_the_column(session):
    cols = qd.columns(2)
    stack = session.manager.container_stack
    with cols[1] as target:
        assert target == cols[0].id
        with cols[0]:
            assert len(stack) == 2
    assert stack == []
    parent = mount_parent(session, lambda: qd.columns(1), cols[1])
    assert parent == {"id": cols[0].id, "owner": "columns", "index": cols[1].sec_id, "sec_id": cols[1].sec_id}
    with pytest.raises(KeyError):
        with cols[0]:
            raise KeyError("x")
    assert stack == []


def test_signature_errors(session):
    with pytest.raises(TypeError):
        qd.columns(2, 3)
    with pytest.raises(TypeError):
        qd.columns(2, cols=3)
    assert records(session) == []
