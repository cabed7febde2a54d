"""Card, container and section: options, data keys, CSS, slots and the sheet style."""
import pytest

import quendal as qd
from layout_support import data, mount_parent, only_record, records, template

BASE_CSS = (
    "\n        /* 隐藏空的header和footer区域 */\n"
    "        /* 当card-section为空时，隐藏其父元素（header或footer） */\n"
    "        .el-card__header:has(.card-section:empty) {\n"
    "            display: none !important;\n"
    "        }\n"
    "        .el-card__footer:has(.card-section:empty) {\n"
    "            display: none !important;\n"
    "        }\n    ")


def rule(comment, selector, *declarations):
    body = "".join(f"                {d}\n" for d in declarations)
    return f"\n            {comment}\n            {selector} {{\n{body}            }}\n        "


def test_default_card(session):
    c = qd.card()
    rec = only_record(session)
    d = data(rec)
    cid = d["card_id"]
    assert cid.startswith("card-") and len(cid) == 13
    assert d["header_id"].endswith("-header") and d["footer_id"].endswith("-footer")
    assert len({cid[5:], d["header_id"][:8], d["footer_id"][:8]}) == 3
    assert list(d)[:13] == ["options", "card_id", "header_id", "footer_id", "body_style", "header_style",
                            "footer_style", "card_header_padding", "card_body_padding", "_css", "header_class",
                            "footer_class", "_mounted"]
    assert d["options"] == {} and d["body_style"] == d["header_style"] == d["footer_style"] == ""
    assert d["card_header_padding"] == d["card_body_padding"] == "10px 10px"
    assert d["_css"] == (BASE_CSS
                         + rule("/* 自定义卡片头部内边距 */", f"#{cid} .el-card__header", "padding: 10px 10px !important;")
                         + rule("/* 自定义卡片内容区域内边距 */", f"#{cid} .el-card__body", "padding: 10px 10px !important;"))
    assert d["_mounted"].startswith("\n        setTimeout(() => {\n            const card = document.getElementById(data.card_id);")
    assert "data.header_class.split(' ').forEach(c => c && header.classList.add(c));" in d["_mounted"]
    assert d["_mounted"].endswith("        }, 100);\n    ")
    tpl = template(rec)
    for fragment in ['<el-card :id="data.card_id" :class="data._css_class" v-bind="data.options" '
                     "@hook:mounted=\"invoke_js('_mounted')\">",
                     '<template #header>\n            <div :id="data.header_id" class="card-section" '
                     ':style="data.header_style"></div>',
                     '<div data-content="true" :style="data.body_style"></div>',
                     '<div :id="data.footer_id" class="card-section" :style="data.footer_style"></div>']:
        assert fragment in tpl
    assert (vars(c.header), vars(c.footer)) == (
        {"id": c.id, "index": 0, "sec_id": d["header_id"], "owner": "columns"},
        {"id": c.id, "index": 0, "sec_id": d["footer_id"], "owner": "columns"})


def test_card_classes_and_paddings(session):
    qd.card(bg_color="red", body_class="a b", header_class="x y", footer_class="f",
            card_header_padding="", card_body_padding=0, shadow="never", style_body="color: blue")
    d = data(only_record(session))
    cid = d["card_id"]
    assert d["options"] == {"bg-color": "red", "body-class": "a b bg-red", "header-class": "x y",
                            "footer-class": "f", "card-header-padding": "", "card-body-padding": 0,
                            "shadow": "never", "style-body": "color: blue"}
    assert d["_css"] == (BASE_CSS
                         + rule("/* 确保 body_class 样式优先级高于 Element Plus 默认样式 */",
                                f"#{cid} .el-card__body.a.b.bg-red", "all: unset;", "flex: 1;", "overflow: auto;")
                         + rule("/* 确保 header_class 样式优先级高于 Element Plus 默认样式 */",
                                f"#{cid} .el-card__header.x.y", "all: unset;")
                         + rule("/* 确保 footer_class 样式优先级高于 Element Plus 默认样式 */",
                                f"#{cid} .el-card__footer.f", "all: unset;"))
    assert d["card_header_padding"] == "" and d["card_body_padding"] == 0
    assert d["body_style"] == "color: blue" and d["header_class"] == "x y"
    qd.card(bg_color="red")
    assert data(records(session)[-1])["options"]["body-class"] == "bg-red"


def test_card_options_reach_the_component_but_not_over_computed_ids(session):
    c = qd.card(card_id="mine", header_id="h", footer_id="f", css_class="wide", visible=False, extra=1)
    rec = only_record(session)
    d = data(rec)
    assert d["card_id"].startswith("card-") and d["header_id"].endswith("-header")
    assert d["footer_id"].endswith("-footer") and c.header.sec_id == d["header_id"]
    assert d["_css_class"] == "wide" and d["extra"] == 1 and rec["content"]["options"]["visible"] is False
    assert d["options"]["card-id"] == "mine"  # still a property of the el-card, as any other option


def test_card_with_blocks(session):
    c = qd.card()
    with c:
        qd.divider()
    assert records(session)[-1]["parent"] == c.id
    assert mount_parent(session, qd.divider, c.header)["sec_id"] == c.data["header_id"]
    assert mount_parent(session, qd.divider, c.footer)["sec_id"] == c.data["footer_id"]


def test_card_refuses_data_and_positionals(session):
    with pytest.raises(TypeError):
        qd.card(data={})
    with pytest.raises(TypeError):
        qd.card("x")
    assert records(session) == []


@pytest.mark.parametrize("options, sheet", [
    ({}, {"style": " padding: 20px; border: 1px solid rgba(0,0,0,0.12);"}),
    ({"display": "flex", "justify": "center"},
     {"style": "display: flex; flex-direction: row; justify-content: center; padding: 20px; "
               "border: 1px solid rgba(0,0,0,0.12);", "display": "flex"}),
    ({"display": "grid", "justify": "center", "align": "end"},
     {"style": "display: grid; padding: 20px; border: 1px solid rgba(0,0,0,0.12);", "display": "grid"}),
    ({"display": "flex", "direction": "column", "align": "end", "border": False},
     {"style": "display: flex; flex-direction: column; align-items: end; padding: 20px;", "display": "flex"}),
    ({"style": "color: red"}, {"style": " padding: 20px; color: red; border: 1px solid rgba(0,0,0,0.12);"}),
    ({"style": "color: red;"}, {"style": " padding: 20px; color: red; border: 1px solid rgba(0,0,0,0.12);"}),
    ({"style": "color: red", "border": False}, {"style": " padding: 20px; color: red"}),
    ({"elevation": 0, "rounded": "", "color": ""}, {"style": " padding: 20px; border: 1px solid rgba(0,0,0,0.12);"}),
    ({"elevation": 2, "rounded": "lg", "color": "blue", "css_class": "x", "handlers": 1},
     {"color": "blue", "elevation": 2, "rounded": "lg",
      "style": " padding: 20px; border: 1px solid rgba(0,0,0,0.12);", "css_class": "x", "handlers": 1}),
])
def test_container_sheet_options(session, options, sheet):
    box = qd.container(**options)
    rec = only_record(session)
    assert dict(data(rec)) == {"options": sheet}
    assert list(data(rec)["options"]) == list(sheet)
    assert rec["handlers"] is None
    assert template(rec) == ('\n    <v-sheet v-bind="data.options">\n        <div data-content="true"></div>\n'
                             '    </v-sheet>\n    ')
    with box:
        qd.divider()
    assert records(session)[-1]["parent"] == box.id


@pytest.mark.parametrize("args, kwargs, sheet", [
    (("Intro",), {"border": False}, {"style": " padding: 20px;", "title": "Intro"}),
    ((), {"title": "T"}, {"style": " padding: 20px; border: 1px solid rgba(0,0,0,0.12);", "title": "T"}),
    ((), {}, {"style": " padding: 20px; border: 1px solid rgba(0,0,0,0.12);"}),
    (("",), {"border": False}, {"style": " padding: 20px;"}),
])
def test_section(session, args, kwargs, sheet):
    qd.section(*args, **kwargs)
    assert dict(data(only_record(session))) == {"options": sheet}


def test_container_and_section_signatures(session):
    for call in [lambda: qd.container("x"), lambda: qd.section("a", "b")]:
        with pytest.raises(TypeError):
            call()
    assert records(session) == []
