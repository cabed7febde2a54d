"""Labelled panes: pane markup, labels (escaped), style, and the slot objects."""
import re

import pytest

import quendal as qd
from layout_support import data, mount_parent, only_record, records, template, visible_data

LABEL_STYLE = ("position: absolute; top: 0; left: 10px; background: transparent; border: 1px solid #dcdfe6; "
               "border-left: none; border-top: none; border-radius: 0 0 4px 0; padding: 2px 8px; "
               "font-weight: normal; font-size: smaller; color: #606266; z-index: 1;")
BORDER = "border:1px solid #dcdfe6; border-radius:4px;"


def pane(col_id, span, label=None, border=BORDER):
    out = f"<el-col :span='{span}' :xs='24' class='is-guttered' style='min-width:0; position: relative;'>"
    if label is not None:
        out += f"<div class='pane-label' v-pre style='{LABEL_STYLE}'>{label}</div>"
    top = "32px" if label is not None else "16px"
    out += (f"<div id='{col_id}' class='col-container' data-align='top' style='padding:{top} 16px 16px 16px; "
            f"{border} height:100%; position: relative;'></div></el-col>")
    return out


def test_default_panes(session):
    slots = qd.panes()
    rec = only_record(session)
    ids = [s.sec_id for s in slots]
    assert template(rec) == (
        "\n    <div :class=\"['panes-container', data.css_class]\" style=\"margin-bottom: 16px;\">\n"
        '        <el-row type="flex" justify="start" :gutter="20">\n            '
        + pane(ids[0], 12) + pane(ids[1], 12) + "\n        </el-row>\n    </div>\n    ")
    assert list(data(rec)) == ["align", "css_class", "_css"]
    assert visible_data(rec) == {"align": "top", "css_class": ""}
    for fragment in ["* > .panes-container:last-child", "@media only screen and (max-width: 767px)",
                     ".panes-container .el-col-xs-24.is-guttered:last-child", "height:100px !important;",
                     "/* 响应式布局 - 小屏幕下的垂直间距 */"]:
        assert fragment in data(rec)["_css"]
    assert [vars(s) for s in slots] == [
        {"id": rec["id"], "index": i, "sec_id": i, "owner": "columns"} for i in ids]


@pytest.mark.parametrize("labels, shown", [
    (["A", "B"], ["A", "B", None]),
    (("A", "B"), ["A", "B", None]),
    (["", "B"], [None, "B", None]),
    (["A", "B", "C", "D"], ["A", "B", "C"]),
    ([1, 0], ["1", None, None]),
])
def test_labels_by_position(session, labels, shown):
    slots = qd.panes(3, labels=labels)
    tpl = template(only_record(session))
    for slot, label in zip(slots, shown):
        assert pane(slot.sec_id, 8, label) in tpl


def test_labels_are_text_not_markup_or_template(session):
    slots = qd.panes(1, labels=["<b>x</b> \"q\" {{ data._css }}"])
    tpl = template(only_record(session))
    assert "<b>" not in tpl and '"q"' not in tpl
    assert ("<div class='pane-label' v-pre style='" + LABEL_STYLE +
            "'>&lt;b&gt;x&lt;/b&gt; &quot;q&quot; {{ data._css }}</div>") in tpl
    assert slots[0].label == ""


def test_slot_label_reads_empty_and_ignores_writes(session):
    slots = qd.panes(2, labels=["A", "B"])
    for s in slots:
        assert s.label == ""
        s.label = "X"
        assert s.label == ""
    assert isinstance(slots[0], qd.qd_core.inner_context)


@pytest.mark.parametrize("options, expect, absent", [
    ({"border": False}, "padding:16px 16px 16px 16px;  height:100%;", "border:1px"),
    ({"background_color": "white", "style": "height: 400px"},
     'style="margin-bottom: 16px; background-color: white; height: 400px"', None),
    ({"gutter": 0, "justify": "center"}, 'justify="center" :gutter="0"', None),
    ({"align": "bottom"}, "data-align='bottom'", "data-align='top'"),
])
def test_pane_options(session, options, expect, absent):
    qd.panes(**options)
    tpl = template(only_record(session))
    assert expect in tpl
    if absent:
        assert absent not in tpl


def test_css_class_and_show_divider(session):
    qd.panes(css_class="wide", show_divider=False)
    qd.panes(css_class="wide", show_divider=True)
    a, b = records(session)
    assert data(a)["css_class"] == "wide"
    strip = lambda t: re.sub(r"[0-9a-f]{8}-column", "X-column", t)  # noqa: E731
    assert strip(template(a)) == strip(template(b)) and visible_data(a) == visible_data(b)


def test_spans_follow_the_grid_rule(session):
    qd.panes([1, 2])
    assert re.findall(r":span='(\d+)'", template(only_record(session))) == ["8", "16"]


@pytest.mark.parametrize("call, error", [
    (lambda: qd.panes(0), ZeroDivisionError),
    (lambda: qd.panes(2, labels=None), TypeError),
    (lambda: qd.panes(0, labels=None), ZeroDivisionError),
    (lambda: qd.panes(2, labels={"a": 1}), KeyError),
    (lambda: qd.panes(25), ValueError),
])
def test_errors_register_nothing(session, call, error):
    with pytest.raises(error):
        call()
    assert records(session) == [] and session.manager.container_stack == []


def test_children_mount_in_the_pane(session):
    slots = qd.panes(2)
    parent = mount_parent(session, lambda: qd.panes(1), slots[1])
    assert parent["sec_id"] == slots[1].sec_id and parent["id"] == slots[1].id
