"""Tag, badge, descriptions and the raw HTML pane: templates, data and events."""
import asyncio
import importlib

import pytest

import quendal as qd
from quendal.testing import Session

rawpane_module = importlib.import_module("quendal.qd_ui.rawpane")


@pytest.fixture
def session():
    with Session() as s:
        yield s


def record(session, component):
    return session.components[component.id]


def data(session, component):
    return dict(record(session, component)["content"]["options"]["data"])


TAG_TEMPLATE = """
        <el-tag v-bind="data.options" :class="['mytag', data.css_name]" :style="data.style ? data.style : {}" \\@click="onserver('onclick', $event)" \\@close="onserver('onclose', $event)">
            {{ data.label }}
        </el-tag>
    """
DEFAULT_TAG_OPTIONS = {"type": "", "closable": False, "disable-transitions": False, "hit": False, "color": "",
                       "size": "", "effect": "light", "round": False, "checked": False}


def test_tag_defaults(session):
    component = qd.tag("New", visible=False, width=3)
    rec = record(session, component)
    assert rec["content"]["template"] == TAG_TEMPLATE
    assert list(data(session, component).items()) == [
        ("options", DEFAULT_TAG_OPTIONS), ("label", "New"), ("css_name", ""), ("style", "")]
    assert list(rec["content"]["options"]) == ["data", "handlers", "visible"]   # width, visible dropped
    assert rec["content"]["options"]["visible"] is True
    assert rec["handlers"] == {}


@pytest.mark.parametrize("options, expected", [
    ({"closable": "yes", "hit": 1, "round": [0], "disable_transitions": "x"},
     {"closable": True, "hit": True, "round": True, "disable-transitions": True}),
    ({"type": "danger", "color": "#f00", "size": "small", "effect": "dark"},
     {"type": "danger", "color": "#f00", "size": "small", "effect": "dark"}),
    ({"checked": 0}, {"checked": False}),
])
def test_tag_options(session, options, expected):
    got = data(session, qd.tag("A", **options))["options"]
    assert got == {**DEFAULT_TAG_OPTIONS, **expected}


def test_check_tag_and_class_names(session):
    checked = qd.tag("A", checked=True)
    assert record(session, checked)["content"]["template"] == TAG_TEMPLATE.replace("el-tag", "el-check-tag")
    assert data(session, checked)["options"]["checked"] is True
    assert data(session, qd.tag("A", className="x"))["css_name"] == "x"
    assert data(session, qd.tag("A", className="x", css_name="y", style="color: red"))["css_name"] == "y"


def test_tag_events(session):
    calls = []

    def clicked(event):
        calls.append(("click", event.value))
        return "ignored"

    async def closed(event):
        await asyncio.sleep(0)
        calls.append(("close", event.value))

    component = qd.tag("A", onclick=clicked, onclose=closed)
    handlers = record(session, component)["handlers"]
    assert list(handlers) == ["onclick", "onclose"]
    assert handlers["onclick"].__qualname__ == "tag.<locals>.myonclick"
    session.event(component, "onclick", {"x": 1})
    session.event(component, "onclose", "bye")     # an async callback runs to its end
    assert calls == [("click", {"x": 1}), ("close", "bye")]
    assert handlers["onclick"](type("E", (), {"value": 0})()) is None
    assert record(session, qd.tag("B", onclose=None))["handlers"] == {}
    with pytest.raises(TypeError):
        qd.tag()


def test_badge(session):
    component = qd.badge(value=12, max=10, is_dot=True, badge_style="x", data=1, handlers=2)
    rec = record(session, component)
    assert rec["content"]["template"] == '\n    <el-badge v-bind="data.options"><div></div></el-badge>\n    '
    assert data(session, component) == {"options": {
        "value": 12, "max": 10, "is-dot": True, "badge-style": "x", "data": 1, "handlers": 2}}
    assert rec["handlers"] is None
    assert data(session, qd.badge()) == {"options": {}}
    with pytest.raises(TypeError):
        qd.badge(1)


DESCRIPTIONS_TEMPLATE = """
    <el-descriptions :title="data.title" :border="data.border" :direction="data.direction">
        <el-descriptions-item v-for="(item, index) in data.items" :key="index" :label="item[0]">{{ item[1] }}</el-descriptions-item>
    </el-descriptions>
    """


def test_descriptions(session):
    sample = qd.descriptions(column=3)
    got = data(session, sample)
    assert record(session, sample)["content"]["template"] == DESCRIPTIONS_TEMPLATE
    assert (got["border"], got["direction"], got["title"]) == (False, "horizontal", "")
    assert [label for label, _ in got["items"]] == ["用户名", "手机号", "居住地", "备注", "详细地址"]
    assert "column" not in got
    assert qd.descriptions().data["items"] is not qd.descriptions().data["items"]

    rows = [("a", 1), ["b", 2]]
    assert data(session, qd.descriptions(items=rows, title="T", border=True, direction="vertical")) == {
        "border": True, "direction": "vertical", "title": "T", "items": rows}
    assert data(session, qd.descriptions(items=[]))["items"] == []
    mine = {"title": "old", "keep": 1}
    qd.descriptions(data=mine)
    assert mine["title"] == "" and mine["keep"] == 1 and "items" in mine
    with pytest.raises(TypeError):
        qd.descriptions([("a", 1)])


RAWPANE_TEMPLATE = """
        <iframe id="myIframe" :srcdoc="data.srcdoc" :src="data.src" :onload="data.js" :style="data.style"></iframe>
    """


@pytest.mark.parametrize("args, options, srcdoc, src, js, style", [
    (("<p>x</p>",), {}, "<p>x</p>", "", True, "width: 100%; border: 1px solid #ccc; max-height:1200px"),
    ((), {"src": "https://example.org", "height": 400}, None, "https://example.org", False,
     "width: 100%; height: 400px; border: 1px solid #ccc; max-height:1200px"),
    (("<p>x</p>", 400), {"border": False}, "<p>x</p>", "", False,
     "width: 100%; height: 400px; border: none; max-height:1200px"),
    (("",), {"height": 0, "width": 50}, "", "", False,
     "width: 100%; height: 0px; border: 1px solid #ccc; max-height:1200px"),
    (("",), {"height": "300"}, "", "", False,
     "width: 100%; height: 300px; border: 1px solid #ccc; max-height:1200px"),
])
def test_rawpane_styles(session, args, options, srcdoc, src, js, style):
    component = qd.rawpane(*args, **options)
    got = data(session, component)
    assert list(got) == ["srcdoc", "src", "js", "style"]
    assert (got["srcdoc"], got["src"], got["style"]) == (srcdoc, src, style)
    assert bool(got["js"]) is js
    assert record(session, component)["content"]["template"] == RAWPANE_TEMPLATE


def test_rawpane_auto_height_script(session):
    script = data(session, qd.rawpane("<p>x</p>"))["js"]
    assert script.startswith("\n        var iframe = this;\n        var only = false;\n")
    # sized at load, before the observer is installed, then once more at the first change
    assert script.index("fit();") < script.index("new MutationObserver")
    assert "if(!only){\n                fit();\n                only = true;" in script
    assert "observer.observe(iframe.contentWindow.document.body, {\n            childList: true," in script
    assert script.endswith("});\n    ")
    with pytest.raises(TypeError):
        qd.rawpane("a", 1, 2)
