"""Divider, affix, breadcrumb, anchor and overlay: data keys, templates, what reaches the component."""
import pytest

import quendal as qd
from layout_support import data, only_record, records, session, template  # noqa: F401

SPAN_ACROSS = "margin:10px -20px !important; width:auto"


# ------------------------------------------------------------------ divider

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


# ------------------------------------------------------------------ affix

def test_affix_defaults(session):
    qd.affix(other=1)
    rec = only_record(session)
    assert dict(data(rec)) == {"offset": 0, "position": "top", "z_index": 100, "target": ""}
    assert template(rec) == (
        '<el-affix :offset="data.offset" :position="data.position" :z-index="data.z_index" '
        ":target=\"data.target\"><el-button type='primary'>固定在顶部</el-button></el-affix>")


def test_affix_children_and_options(session):
    children = "<div class='x' :title=\"'{a}'\">{children} {{ 1 }}</div>"
    qd.affix(children=children, position="bottom", offset=20, data={"k": 1})
    rec = only_record(session)
    assert children in template(rec)
    assert dict(data(rec)) == {"k": 1, "offset": 20, "position": "bottom", "z_index": 100, "target": ""}
    qd.affix(children=42)
    assert ">42</el-affix>" in template(records(session)[-1])


# ------------------------------------------------------------------ breadcrumb

def test_breadcrumb(session):
    items = [{"name": "Home", "to": "/", "replace": False}, {"name": "Page", "to": "/p", "replace": True}]
    qd.breadcrumb(items=items, separator_icon="ArrowRight", separator=">", style="ignored")
    qd.breadcrumb()
    qd.breadcrumb()
    full, a, b = records(session)
    assert dict(data(full)) == {"items": items, "separator": ">", "separator_icon": "ArrowRight"}
    assert dict(data(a)) == {"items": [], "separator": "/", "separator_icon": ""}
    assert data(a)["items"] is not data(b)["items"]
    tpl = template(full)
    assert tpl.startswith(
        "<el-breadcrumb :separator=\"data.separator_icon ? '' : data.separator\" "
        ':separator-icon="data.separator_icon">')
    assert ('<el-breadcrumb-item v-for="(item, index) in data.items" :key="index" :to="item.to" '
            ':replace="item.replace">{{item.name}}</el-breadcrumb-item>') in tpl


# ------------------------------------------------------------------ anchor

def test_anchor(session):
    links = [{"href": "#intro", "title": "Intro"}]
    given = {}
    qd.anchor(links, data=given, style="ignored")
    rec = only_record(session)
    assert data(rec)["links"] is links and list(given) == ["links", "_css"]
    tpl = template(rec)
    assert tpl.startswith('\n<el-anchor :offset="70">')
    for fragment in ['v-for="link in data.links"', ':href="link.href"', 'mark="true"', "{{ link.title }}",
                     "\\@click.prevent=\"const anchorEl = $el.ownerDocument.getElementById("
                     "link.href.replace('#', '')); if (anchorEl) anchorEl.scrollIntoView({ behavior: 'smooth' });\""]:
        assert fragment in tpl
    assert "link.href =" not in tpl  # the bound href is never rewritten
    css = data(rec)["_css"]
    assert ".el-anchor__link{" in css and "font-size : smaller;" in css and "font-weight: bold;" in css
    with pytest.raises(TypeError):
        qd.anchor(links, links)


# ------------------------------------------------------------------ overlay

class Activator:
    def __init__(self, id):
        self.id = id


@pytest.mark.parametrize("cid, selector", [
    ("abc12345", '[id="abc12345"] *:first-child'),
    ("1abc", '[id="1abc"] *:first-child'),
    (42, '[id="42"] *:first-child'),
    ("a'b\"c\\", '[id="a&#x27;b\\&quot;c\\\\"] *:first-child'),
])
def test_overlay_activator_selector(session, cid, selector):
    qd.overlay(Activator(cid))
    rec = only_record(session)
    assert template(rec) == (
        '\n<div class="d-flex justify-center">\n'
        f'  <v-overlay location-strategy="connected" activator=\'{selector}\'>\n'
        '    <v-card class="pa-2">\n      hello\n    </v-card>\n  </v-overlay>\n</div>\n\n      ')
    assert dict(data(rec)) == {}


def test_overlay_message_and_errors(session):
    qd.overlay(Activator("a"), "<b>bold</b>")
    assert "\n      <b>bold</b>\n" in template(only_record(session))
    qd.overlay(Activator("a"), msg=7)
    assert "\n      7\n" in template(records(session)[-1])
    for call in [lambda: qd.overlay(object()), lambda: qd.overlay(Activator("a"), "m", "x"),
                 lambda: qd.overlay(Activator("a"), style="x")]:
        with pytest.raises((AttributeError, TypeError)):
            call()
    assert len(records(session)) == 2
