"""Icons: the name and colour rules, the three forms of icon, icon_with_bg."""
import importlib
import json
import re
import shutil
import subprocess

import pytest

import quendal as qd
from quendal.testing import Session

icon_module = importlib.import_module("quendal.qd_ui.icon")


@pytest.fixture
def session():
    with Session() as s:
        yield s


def record(session, component):
    return session.components[component.id]


def data(session, component):
    return dict(record(session, component)["content"]["options"]["data"])


def server_name(name):
    made = name.replace("-", " ").title().replace(" ", "")
    return made if re.fullmatch(r"[A-Za-z][A-Za-z0-9_.-]*", made) else ""


ELEMENT_TEMPLATE = (
    '\n        <el-icon :size="data.size" :color="data.color" :class="data.class_name" :style="data.style">'
    '\n            <component :is="/^[A-Za-z][A-Za-z0-9_.-]*$/.test(data.name) ? data.name : \'\'" />'
    '\n        </el-icon>\n    ')
NAMES = ["edit", "circle-check", "arrowDown", "BI-star", "", "icon2x-big", "a--b", "ZOOM-in", "snake_case.x"]
# Names the DOM would refuse as an element: they draw no icon.
BAD_NAMES = ["<x>", "1abc", "x y<", '"><img src=x onerror=alert(1)>', "é-x", "a:b", "-"]


def test_colour_table_and_rules():
    assert icon_module.SEMANTIC_COLORS == {
        "primary": "#409EFF", "success": "#67C23A", "info": "#909399",
        "warning": "#E6A23C", "danger": "#F56C6C"}
    binding = qd.State(c="danger").c
    for given, expected in [("Danger", "#F56C6C"), ("info", "#909399"), ("blue", "blue"),
                            (None, None), (7, 7)]:
        assert icon_module._resolve_color(given) == expected
    assert icon_module._resolve_color(binding) is binding
    for given, expected in [("bi-star", True), ("BI-star", False), ("star", False), (5, False)]:
        assert icon_module._is_bootstrap_icon(given) is expected
    assert icon_module._is_bootstrap_icon(binding) is None


@pytest.mark.parametrize("name, expected", [
    ("edit", "Edit"), ("circle-check", "CircleCheck"), ("arrowDown", "Arrowdown"),
    ("BI-star", "BiStar"), ("", ""), ("icon2x-big", "Icon2XBig"),
    ("<x>", ""), ("1abc", ""), ("x-<y>", ""), ("é", "")])
def test_element_plus_form(session, name, expected):
    got = data(session, qd.icon(name))
    assert got == {"name": expected, "size": 20, "color": "#409eff", "class_name": "",
                   "style": "vertical-align: middle;"}
    assert record(session, qd.icon(name))["content"]["template"] == ELEMENT_TEMPLATE


@pytest.mark.parametrize("style, expected", [
    ("color: red", "color: red; vertical-align: middle;"),
    ("color: red;", "color: red;vertical-align: middle;"),
    ("color: red;  ", "color: red;  vertical-align: middle;"),
    ("", "vertical-align: middle;"),
])
def test_a_given_style_and_the_alignment_stay_two_declarations(session, style, expected):
    assert data(session, qd.icon("edit", style=style))["style"] == expected


def test_element_plus_form_options(session):
    got = data(session, qd.icon("circle-check", color="Primary", size=30, align="top", class_name="x"))
    assert got == {"name": "CircleCheck", "size": 30, "color": "#409EFF", "class_name": "x",
                   "style": "vertical-align: top;"}
    assert data(session, qd.icon("loading", loading=True))["class_name"] == "is-loading"
    # every other option is dropped
    hidden = qd.icon("edit", visible=False, css_class="c")
    assert record(session, hidden)["content"]["options"]["visible"] is True
    assert "_css_class" not in data(session, hidden)
    with pytest.raises(AttributeError):
        qd.icon(42)


def test_bootstrap_form(session):
    star = qd.icon("bi-star", visible=False)
    rec = record(session, star)
    assert rec["content"]["template"] == (
        '<i class="bi bi-star " style="font-size: 20px; color: #409eff; vertical-align: middle; "></i>')
    assert rec["content"]["options"]["visible"] is False
    assert "name" not in data(session, star)     # no data keyword: only the options reach the data
    spin = qd.icon("bi-arrow-repeat", loading=True, class_name="big", color="success", style="x: y")
    assert record(session, spin)["content"]["template"] == (
        '<i class="bi bi-arrow-repeat big spin" style="font-size: 20px; color: #67C23A; vertical-align: middle; x: y"></i>')
    # the application's values cannot leave their attribute
    odd = qd.icon('bi-x" onclick="alert(1)', style="a: '<b>'")
    assert record(session, odd)["content"]["template"] == (
        '<i class="bi bi-x&quot; onclick=&quot;alert(1) " '
        'style="font-size: 20px; color: #409eff; vertical-align: middle; a: &#x27;&lt;b&gt;&#x27;"></i>')


def test_reactive_form(session):
    state = qd.State(name="arrow-down", busy=True)
    component = qd.icon(state.name, color="danger", loading=state.busy)
    got = data(session, component)
    assert got["name"] == "arrow-down" and got["color"] == "danger"   # resolved in the browser
    assert got["semantic_colors"] == icon_module.SEMANTIC_COLORS
    assert (got["class_name"], got["align"], got["style"], got["loading"], got["_loading_state"]) == (
        "is-loading", "middle", "", True, True)
    assert 'v-else-if="data.name && data.name.startsWith(\'bi-\')"' in record(session, component)["content"]["template"]
    state.name = "bi-heart"
    assert data(session, component)["name"] == "bi-heart"
    bi_state = qd.State(name="bi-x")
    assert data(session, qd.icon(bi_state.name, loading=True))["class_name"] == "spin"
    with pytest.raises(TypeError, match="multiple values for keyword argument 'data'"):
        qd.icon(state.name, data={})


def run_is_expressions(template, values):
    """What each `<component :is>` expression of the template gives in the browser, for each value
    as the icon's name (`data.name`, `data.icon` and `data.rightIcon` alike)."""
    expressions = re.findall(r'<component :is="([^"]*)"', template)
    assert expressions
    maps = ",".join(f"values.map((v) => {{ const data = {{ name: v, icon: v, rightIcon: v }}; return {e} }})"
                    for e in expressions)
    script = f"const values = {json.dumps(values)}; console.log(JSON.stringify([{maps}]))"
    out = subprocess.run(["node", "-e", script], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node")
def test_the_browser_computes_the_component_name_by_the_servers_rule(session):
    template = record(session, qd.icon(qd.State(n="x").n))["content"]["template"]
    [got] = run_is_expressions(template, NAMES + BAD_NAMES)
    assert got == [server_name(n) for n in NAMES + BAD_NAMES]
    assert got[len(NAMES):] == [""] * len(BAD_NAMES)


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node")
def test_a_name_written_later_that_is_no_element_name_draws_no_icon(session):
    # the static form's name, and a button's two icons, can be written after the component is made
    valid = ["Edit", "CircleCheck", "my-icon", "x.y"]
    for component in (qd.icon("edit"), qd.button("B", icon="Edit", rightIcon="Search")):
        template = record(session, component)["content"]["template"]
        for got in run_is_expressions(template, valid + BAD_NAMES):
            assert got == valid + [""] * len(BAD_NAMES)


@pytest.mark.parametrize("name, options, cls, colour", [
    ("star", {}, "bi bi-star", "blue"),
    ("bi-star", {}, "bi bi-star", "blue"),
    (5, {}, "bi bi-5", "blue"),
    ("star", {"color": "danger"}, "bi bi-star", "#F56C6C"),
])
def test_icon_with_bg(session, name, options, cls, colour):
    component = qd.icon_with_bg(name, **options)
    template = record(session, component)["content"]["template"]
    assert f'<i class="{cls}"></i>' in template
    assert f"color: {colour};" in template
    assert data(session, component) == options


def test_icon_with_bg_template(session):
    component = qd.icon_with_bg("star", color="success", bg_size=40, bg_radius=6, visible=False)
    assert record(session, component)["content"]["template"] == (
        '\n    <div style="width: 40px;\n        height: 40px;\n        background: rgba(59, 130, 246, 0.1);'
        '\n        border-radius: 6px;\n        display: flex;\n        align-items: center;'
        '\n        justify-content: center;\n        color: #67C23A;\n        font-size: 20px;'
        '\n        flex-shrink: 0;">\n        <i class="bi bi-star"></i>\n    </div>\n    ')
    assert record(session, component)["content"]["options"]["visible"] is False
