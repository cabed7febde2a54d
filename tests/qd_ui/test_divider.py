"""The divider: its computed style, and what reaches the component object."""
import pytest

import quendal as qd
from layout_support import data, only_record, records, template

SPAN_ACROSS = "margin:10px -20px !important; width:auto"


@pytest.mark.parametrize("options, style", [
    ({}, "height:1px; --el-border-style: solid"),
    ({"border_style": "dashed"}, "height:1px; --el-border-style: dashed"),
    ({"style": "height:2px", "border_style": "dotted"}, "height:2px; --el-border-style: dotted"),
    ({"span_across": True, "style": "x", "border_style": "dashed"}, SPAN_ACROSS),
])
def test_divider_style_is_the_computed_one(session, options, style):
    qd.divider(**options)
    rec = only_record(session)
    assert data(rec)["style"] == style
    assert data(rec)["direction"] == "horizontal"
    passed = rec["content"]["options"]
    assert passed.get("style") == (SPAN_ACROSS if options.get("span_across") else None)
    assert template(rec) == '\n<el-divider :style="data.style" :direction="data.direction"></el-divider>\n'


def test_divider_passes_other_options_and_fills_given_data(session):
    given = {"keep": 1}
    qd.divider(direction="vertical", data=given, class_="mx-2", visible=False)
    rec = only_record(session)
    assert given == {"keep": 1, "style": "height:1px; --el-border-style: solid", "direction": "vertical"}
    assert rec["content"]["options"]["class"] == "mx-2" and rec["content"]["options"]["visible"] is False
    assert data(rec)["direction"] == "vertical" and data(rec)["keep"] == 1


def test_divider_errors(session):
    with pytest.raises(TypeError):
        qd.divider(style=5)
    with pytest.raises(TypeError):
        qd.divider("x")
    assert records(session) == []
