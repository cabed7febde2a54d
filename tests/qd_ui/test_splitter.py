"""The splitter: panel tags from sizes and limits, the frame, and the slot objects."""
import json
import re
import shutil
import subprocess
from fractions import Fraction

import pytest

import quendal as qd
from layout_support import attributes, data, mount_parent, only_record, records, template


def opening_tags(tpl):
    return re.findall(r"<el-splitter-panel[^>]*>", tpl)


def test_default_splitter(session):
    slots = qd.splitter()
    rec = only_record(session)
    p0, p1 = (s.sec_id for s in slots)
    prefix = p0.split("-panel-")[0]
    assert (p0, p1) == (f"{prefix}-panel-0", f"{prefix}-panel-1")
    assert template(rec) == (
        '\n    <div style="height: 200px; margin:10px; box-shadow: 0 0 10px #e4e7ed;">\n'
        "        <el-splitter :layout=\"'horizontal'\">\n            "
        f"<el-splitter-panel  ><div id='{p0}' index='0' style='margin:10px'></div></el-splitter-panel>"
        f"<el-splitter-panel  ><div id='{p1}' index='1' style='margin:10px'></div></el-splitter-panel>"
        "\n        </el-splitter>\n    </div>\n    ")
    assert dict(data(rec)) == {} and rec["handlers"] is None
    assert [vars(s) for s in slots] == [
        {"id": rec["id"], "index": p, "sec_id": p, "owner": "columns"} for p in (p0, p1)]


@pytest.mark.parametrize("args, kwargs, tags", [
    ((3,), {"panel_sizes": ["30%"]},
     ["<el-splitter-panel size='30%'  >", "<el-splitter-panel  >", "<el-splitter-panel  >"]),
    ((2,), {"panel_sizes": []}, ["<el-splitter-panel  >"] * 2),
    ((2,), {"panel_mins": [100, 150], "panel_maxs": [300, 400]},
     ["<el-splitter-panel :min='100' :max='300'  >", "<el-splitter-panel :min='150' :max='400'  >"]),
    ((1, "vertical", ["50%", "50%"]), {}, ["<el-splitter-panel size='50%'  >"]),
    ((2,), {"resizable": False, "collapsible": True},
     ["<el-splitter-panel :resizable=false :collapsible=true>"] * 2),
    ((0,), {}, []),
    ((2,), {"style": "x", "data": {"a": 1}}, ["<el-splitter-panel  >"] * 2),
])
def test_panel_tags(session, args, kwargs, tags):
    slots = qd.splitter(*args, **kwargs)
    assert opening_tags(template(only_record(session))) == tags
    assert len(slots) == len(tags)


def test_layout_and_height_are_written_as_text(session):
    qd.splitter(layout="vertical", height=300)
    tpl = template(only_record(session))
    assert ":layout=\"'vertical'\"" in tpl and 'style="height: 300; margin:10px;' in tpl


def test_text_settings_stay_inside_their_attributes(session):
    # A quote in the height or a size once ended the attribute; the limits are expressions.
    qd.splitter(2, panel_sizes=["it's 30%"], panel_mins=[100], height='calc(100% - "x")')
    tpl = template(only_record(session))
    assert attributes(tpl, "div")[0]["style"].startswith('height: calc(100% - "x"); margin:10px;')
    assert attributes(tpl, "el-splitter-panel")[0] == {"size": "it's 30%", ":min": "100"}


@pytest.mark.parametrize("given, written", [
    (100, "100"), (-5, "-5"), (12.5, "12.5"), (1e21, "1e+21"), (Fraction(1, 4), "0.25"),
    ("150", "150"), (" 7 ", "7"), ("2.5", "2.5"), ("1_000", "1000"), ("+3", "3"),
])
def test_limits_take_numbers_and_numeric_text(session, given, written):
    qd.splitter(1, panel_mins=[given], panel_maxs=[given])
    assert attributes(template(only_record(session)), "el-splitter-panel")[0] == {":min": written, ":max": written}


@pytest.mark.parametrize("option", ["panel_mins", "panel_maxs"])
@pytest.mark.parametrize("bad", [
    "alert(1)", "window.__hit()", "100px", "30%", "", "nan", "inf", float("nan"), float("-inf"),
    True, None, [100], {"v": 1}, "0x10",
])
def test_limits_that_are_no_number_raise_before_anything_is_registered(session, option, bad):
    with pytest.raises(ValueError) as caught:
        qd.splitter(2, **{option: [100, bad]})
    assert str(caught.value) == f"splitter: {option}[1] must be a number, not {bad!r}"
    assert records(session) == []


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node")
def test_the_layout_reaches_the_browser_as_the_text_given(session):
    # the binding holds a script string: whatever the text, it stays one string
    values = ["vertical", "x' + window.__hit() + '", 'a"b', "back\\slash'", "line\nbreak\r", "</div>{{ 1 }}&amp;"]
    expressions = []
    for value in values:
        qd.splitter(1, layout=value)
        expressions.append(attributes(template(records(session)[-1]), "el-splitter")[0][":layout"])
    script = f"window = {{ __hit: () => {{ throw new Error('ran') }} }}; console.log(JSON.stringify([{','.join(expressions)}]))"
    out = subprocess.run(["node", "-e", script], capture_output=True, text=True, check=True).stdout
    assert json.loads(out) == values
    assert expressions[0] == "'vertical'"


def test_two_splitters_differ_and_slots_mount(session):
    a = qd.splitter()
    b = qd.splitter()
    assert a[0].sec_id[:8] != b[0].sec_id[:8]
    parent = mount_parent(session, lambda: qd.splitter(1), a[1])
    assert parent == {"id": a[1].id, "owner": "columns", "index": a[1].sec_id, "sec_id": a[1].sec_id}


@pytest.mark.parametrize("call", [
    lambda: qd.splitter(2.5),
    lambda: qd.splitter(2, panel_sizes=5),
    lambda: qd.splitter(2, "h", None, None, None, "1px", "extra"),
])
def test_argument_errors_register_nothing(session, call):
    with pytest.raises(TypeError):
        call()
    assert records(session) == []
