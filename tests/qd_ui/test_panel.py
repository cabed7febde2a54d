"""Panel: the class string, the style string and the data keys."""
import pytest

import quendal as qd
from layout_support import data, only_record, records, template


def panel_class(rec):
    tpl = template(rec)
    return tpl.split('<div class="', 1)[1].split('"', 1)[0]


@pytest.mark.parametrize("options, classes", [
    ({}, "inline-flex pa-2 border"),
    ({"css_class": "rounded-0 ma-4"}, "inline-flex rounded-0 ma-4 border"),
    ({"css_class": "top-bar"}, "inline-flex top-bar pa-2 border"),
    ({"css_class": "no-border"}, "inline-flex no-border pa-2 border"),
    ({"css_class": "shop-item reborder"}, "inline-flex shop-item reborder pa-2 border"),
    ({"css_class": "px-3 border-t-md"}, "inline-flex px-3 border-t-md"),
    ({"css_class": "border-0"}, "inline-flex border-0 pa-2"),
    ({"css_class": "x", "border": False}, "inline-flex x pa-2"),
    ({"className": "from-classname"}, "inline-flex from-classname pa-2 border"),
    ({"className": "ignored", "css_class": "wins"}, "inline-flex wins pa-2 border"),
])
def test_class_string(session, options, classes):
    qd.panel(**options)
    assert panel_class(only_record(session)) == classes


def test_classes_stay_inside_the_class_attribute(session):
    qd.panel(css_class='x" onclick="alert(1)" y=\'{{ 1 }}')
    tpl = template(only_record(session))
    assert 'onclick="' not in tpl
    assert panel_class(only_record(session)) == "inline-flex x&quot; onclick=&quot;alert(1)&quot; y=&#x27;{{ 1 }} pa-2 border"


@pytest.mark.parametrize("options, style", [
    ({}, "border-radius: 5px;margin-bottom: 15px;"),
    ({"radius": 0}, "margin-bottom: 15px;"),
    ({"radius": "8px"}, "border-radius: 8px;margin-bottom: 15px;"),
    ({"radius": ""}, "border-radius: ;margin-bottom: 15px;"),
    ({"radius": 9, "css_class": "rounded-0"}, "margin-bottom: 15px;"),
    ({"elevation": 3, "color": "white"},
     "border-radius: 5px;background-color: white;box-shadow: 0px 3px 8px 2px rgba(0, 0, 0, 0.2);margin-bottom: 15px;"),
    ({"elevation": 1}, "border-radius: 5px;box-shadow: 0px 1px 8px 0px rgba(0, 0, 0, 0.2);margin-bottom: 15px;"),
    ({"elevation": 2.5}, "border-radius: 5px;box-shadow: 0px 2.5px 8px 1.5px rgba(0, 0, 0, 0.2);margin-bottom: 15px;"),
    ({"elevation": -1}, "border-radius: 5px;margin-bottom: 15px;"),
    ({"width": 300, "height": "50%"}, "border-radius: 5px;margin-bottom: 15px;width: 300px;height: 50%;"),
    ({"width": "50%", "height": 20.5}, "border-radius: 5px;margin-bottom: 15px;width: 50%;height: 20.5px;"),
])
def test_style_string(session, options, style):
    qd.panel(**options)
    assert data(only_record(session))["style"] == style


def test_template_data_and_given_dict(session):
    given = {"keep": 1, "label": "old"}
    qd.panel(data=given, label="Settings", align="center", other="ignored")
    rec = only_record(session)
    assert given == {"keep": 1, "label": "Settings", "align": "center",
                     "style": "border-radius: 5px;margin-bottom: 15px;"}
    assert list(data(rec)) == ["keep", "label", "align", "style"]
    assert template(rec) == (
        '\n        <div class="inline-flex pa-2 border" :style="data.style" style="min-height:30px;" '
        ':align="data.align">\n'
        '            <h2 v-if="data.label" style="margin-left:4px;margin-top:0;margin-bottom:4px;">'
        "{{data.label}}</h2>\n"
        '            <div data-content="true" class="panel-content" style="width: 100%; height: 100%;"></div>\n'
        "        </div>\n    ")
    assert set(rec["content"]["options"]) == {"data", "visible"}


def test_children_and_errors(session):
    p = qd.panel()
    with p:
        qd.panel()
    assert records(session)[-1]["parent"] == p.id
    for call in [lambda: qd.panel("x"), lambda: qd.panel(elevation="3")]:
        with pytest.raises(TypeError):
            call()
    assert len(records(session)) == 2
