"""Show/hide batches, raw HTML and page CSS, plug-ins, and the containers."""
import types

import pytest


def command(frame):
    assert frame["type"] == "server_command", frame
    return frame["func"], frame["data"]


def styled(client, cid, content):
    client.components[cid] = {"id": cid, "type": "vuetify", "content": content, "page": "main"}
    return types.SimpleNamespace(id=cid)


# -- show and hide --------------------------------------------------------------------

STYLES = [
    # style before (None: no "style" option), function, style after
    (None, "hide", "display:none"),
    ("", "show", "display:block"),
    ("color:red;width:10px", "show", "color:red;width:10px;display:block"),
    ("color:red;width:10px;display:block", "hide", "color:red;width:10px;display:none"),
    (";color:red;;width:10px;", "show", "color:red;width:10px;display:block"),
    ("{color:red}", "show", "color:red;display:block"),
    ("color: red; width: 10px", "show", "color: red; width: 10px;display:block"),
    ("display:none;color:red", "show", "display:block;color:red"),
    ("a:1;b:2;a:3", "hide", "a:3;b:2;display:none"),
    ("color:red; display:none", "show", "color:red; display:none;display:block"),
    ("background:url(http://x/a.png)", "hide", "background:url(http://x/a.png);display:none"),
    ("color:red; ", "show", "color:red;display:block"),
    ("a:1;;;b:2", "show", "a:1;b:2;display:block"),
]


@pytest.mark.parametrize("before,func,after", STYLES)
def test_style_rewrite(parlune, client, before, func, after):
    options = {} if before is None else {"style": before}
    comp = styled(client, "c1", {"options": options})
    assert getattr(parlune, func)(comp) is None
    assert client.components["c1"]["content"]["options"]["style"] == after
    assert parlune.batch_data[client.clientid][func] == ["c1"]
    assert client.flush() == []  # nothing is sent before batch_process


@pytest.mark.parametrize("content,error", [
    ({"html": "x"}, KeyError),
    ({"options": {"style": 5}}, AttributeError),
    ({"options": {"style": "color"}}, ValueError),
])
def test_style_errors_change_nothing(parlune, client, content, error):
    import copy

    comp = styled(client, "c1", copy.deepcopy(content))
    with pytest.raises(error):
        parlune.show(comp)
    assert client.components["c1"]["content"] == content
    assert not parlune.batch_data.get(client.clientid, {}).get("show")
    with pytest.raises(KeyError):
        parlune.hide(types.SimpleNamespace(id="missing"))


def test_batches(parlune, client):
    from quendal.testing import Session

    comp = styled(client, "c1", {"options": {}})
    parlune.show(comp)
    parlune.hide(qd_component=comp)
    parlune.show(comp)
    parlune.batch_process()
    parlune.show(comp)  # after the batch was taken: not in the queued message
    (frame,) = client.flush()
    assert command(frame) == ("batch_process", {"show": ["c1", "c1"], "hide": ["c1"]})
    parlune.batch_process()
    parlune.batch_process()
    assert [command(f)[1] for f in client.flush()] == [{"show": ["c1"], "hide": []}, {"show": [], "hide": []}]

    with Session() as other:
        mine = styled(other, "c2", {"options": {}})
        parlune.hide(mine)
        parlune.batch_process()
        assert command(other.flush()[0])[1] == {"show": [], "hide": ["c2"]}
    parlune.hide(comp)
    parlune.batch_process()
    assert command(client.flush()[0])[1] == {"show": [], "hide": ["c1"]}


# -- html, css, namespaces ------------------------------------------------------------

def test_html_records(parlune, client):
    h1 = parlune.html("<b>x</b>")
    h2 = parlune.html("<b>x</b>", False, {"click": print}, True)
    r1, r2 = client.components[h1.id], client.components[h2.id]
    assert h1.id != h2.id and r1["type"] == "html"
    assert r1["content"] == {"html": "<b>x</b>", "visible": True, "is_root_style": False}
    assert list(r1["content"]) == ["html", "visible", "is_root_style"]
    assert r1["handlers"] is None and r2["handlers"] == {"click": print}
    assert r2["content"] == {"html": "<b>x</b>", "visible": False, "is_root_style": True}
    from quendal.qd_core.component import props
    assert isinstance(h1, props)


@pytest.mark.parametrize("kwargs,root", [({}, True), ({"scoped": True}, False)])
def test_css_registers_a_style_element(parlune, client, kwargs, root):
    h = parlune.css(".x{}", **kwargs)
    assert client.components[h.id]["content"] == {"html": "<style>.x{}</style>", "visible": False,
                                                  "is_root_style": root}


SHEETS = [
    ("main", ".title { color: red; }", ".page-main .title { color: red; }"),
    ("main", "h1, h2 , .x:hover{margin:0}", ".page-main h1,.page-main h2,.page-main .x:hover {margin:0}"),
    ("second_demo", "  .card .body\n{\n  margin: 4px;\n}\n", "#second_demo .card .body {\n  margin: 4px;\n}\n"),
    ("main", "@media (max-width: 600px) {\n  .a { color: red; }\n}\n",
     "@media (max-width: 600px) {\n.page-main .a { color: red; }\n}\n"),
    ("main", "/* note */ .a { color: red; }\n/* own line */\n.b { color: blue; }",
     "/* note */ .a { color: red; }\n/* own line */\n.page-main .b { color: blue; }"),
    ("main", ".a, .b {", ".page-main .a,.page-main .b {"),
    ("second_demo", ".a, .b {", "#second_demo .a,#second_demo .b {"),
    ("main", ".a,,.b {", ".page-main .a,.page-main .b {"),
    ("main", ".a{color:red}.b{color:blue}", ".page-main .a {color:red}.page-main .b {color:blue}"),
    ("header_bar", ".a {}", ".page-header-bar .a {}"),
]


@pytest.mark.parametrize("page,sheet,expected", SHEETS)
def test_css_namespace_rewrite(parlune, client, page, sheet, expected):
    from quendal.qd_core import main

    main.config.cp = page
    h = parlune.css(sheet, use_namespace=True)
    assert client.components[h.id]["content"]["html"] == "<style>" + expected + "</style>"
    plain = parlune.css(sheet)
    assert client.components[plain.id]["content"]["html"] == "<style>" + sheet + "</style>"


def test_css_with_a_sheet_that_is_not_text(parlune, client):
    h = parlune.css(5)
    assert client.components[h.id]["content"]["html"] == "<style>5</style>"
    with pytest.raises(TypeError):
        parlune.css(5, use_namespace=True)


@pytest.mark.parametrize("key,ns", [
    ("main", "page-main"), ("header_bar", "page-header-bar"), ("second_a", "second_a"),
    ("3d", "page-page-3d"), ("", "page-page-"), ("my page", "page-my-page"), ("é", "page-page--"),
])
def test_get_namespace(parlune, client, key, ns):
    from quendal.qd_core import main

    main.config.cp = key
    assert parlune.get_namespace() == ns
    assert parlune.get_namespace.__doc__.startswith("获取当前页面的唯一命名空间\n")


def test_get_namespace_needs_text(parlune, client):
    from quendal.qd_core import main

    main.config.cp = 5
    with pytest.raises(AttributeError):
        parlune.get_namespace()


@pytest.mark.parametrize("style,kwargs,result", [
    ("color: red; width:10px;", {"width": "20px", "height": "5px"}, "color: red; width: 10px; height: 5px;"),
    ("a:b;;  ;c :  d  ", {}, "a: b; c: d;"),
    ("color:red; color: blue; junk", {"font_size": 12}, "color: blue; font_size: 12;"),
    ("background:url(x:y)", {}, "background: url(x:y);"),
    ("", {}, ";"),
    ("", {"width": "1px"}, "width: 1px;"),
    (None, {"width": "1px"}, None),
])
def test_update_style_with_defaults(parlune, style, kwargs, result):
    assert parlune.update_style_with_defaults(style, **kwargs) == result


def test_update_style_needs_text(parlune):
    with pytest.raises(AttributeError):
        parlune.update_style_with_defaults(5)


# -- plug-ins -------------------------------------------------------------------------

@pytest.fixture
def page_file(tmp_path):
    f = tmp_path / "plug.html"
    f.write_text("<p>hi</p>")
    return str(f)


def test_plugin_record(parlune, client, page_file, capsys, verbose):
    from quendal.qd_core.component import props
    from quendal.qd_core.utils import convertPath2Url

    h = parlune.component(page_file)
    rec = client.components[h.id]
    url = convertPath2Url(page_file)
    assert rec["type"] == "plugin"
    assert rec["content"] == {"src": url + "?componentId=" + h.id, "width": None, "height": None, "style": None}
    assert list(rec["content"]) == ["src", "width", "height", "style"]
    assert "initial_data" not in rec
    assert rec["handlers"] == {}
    assert capsys.readouterr().out.count(url + "\x1b[0m\n") == 1
    assert isinstance(h, props) and type(h).__name__ == "myprops"

    h2 = parlune.component(page_file, 1, 2, "s", data={})
    rec2 = client.components[h2.id]
    assert rec2["initial_data"] == {} and rec2["handlers"] is not rec["handlers"]
    assert [rec2["content"][k] for k in ("width", "height", "style")] == [1, 2, "s"]
    assert type(h) is not type(h2)


def test_plugin_address_with_a_query(parlune, client):
    h = parlune.component("https://example.invalid/p.html?x=1")
    assert client.components[h.id]["content"]["src"] == "https://example.invalid/p.html?x=1&componentId=" + h.id


def test_plugin_post_message(parlune, client, page_file):
    h1 = parlune.component(page_file)
    h2 = parlune.component(page_file, handlers={"load": print})
    assert client.components[h2.id]["handlers"] == {"load": print}
    assert h1.postMessage("hi", target="x") is None
    h2.postMessage(msg="yo", componentId="other")
    f1, f2 = client.flush()
    assert command(f1) == ("postMessage", {"componentType": "plugin", "componentId": h1.id, "msg": "hi",
                                           "target": "x"})
    assert list(f1["data"]) == ["componentType", "componentId", "msg", "target"]
    assert command(f2)[1] == {"componentType": "plugin", "componentId": "other", "msg": "yo"}


# -- containers -----------------------------------------------------------------------

def test_sidebar_block(parlune, client):
    sb = parlune.sidebar(position="left", handlers={"x": print})
    rec = sb.resource
    assert rec["type"] == "sidebar" and rec["content"] == {"options": {"position": "left", "handlers": {"x": print}}}
    assert rec["handlers"] == {"x": print} and sb.system_files is False
    assert type(sb).__bases__ == (object,)
    with sb as sid:
        assert sid == rec["id"]
        inner = parlune.html("in")
    assert client.components[inner.id]["parent"] == sid
    assert client.manager.container_stack == []
    assert parlune.sidebar(system_files=True).system_files is True


def test_sidebar_enter_exit(parlune, client):
    sb = parlune.sidebar()
    assert sb.enter() == sb.resource["id"]
    sb.enter()
    assert sb.exit() is None
    assert client.manager.container_stack == [sb.resource["id"]]
    sb.exit()
    with pytest.raises(IndexError):
        sb.exit()
    with pytest.raises(ValueError):
        with sb:
            raise ValueError("inside")
    assert client.manager.container_stack == []
    assert parlune.sidebar.enter.__doc__.startswith("进入容器上下文，替代 with 语句\n")
    assert parlune.sidebar.exit.__doc__.startswith("退出容器上下文，替代 with 语句\n")


def test_when_block(parlune, client):
    cond = object()
    cm = parlune.when(cond, style="x")
    assert type(cm).__name__ == "_GeneratorContextManager"
    assert client.components == {}  # registered on entering
    with cm as rec:
        assert rec["type"] == "when"
        assert rec["content"] == {"when_condition": False, "options": {"style": "x"}}
        assert rec["handlers"] is None
        assert client.manager.conditions[rec["id"]] is cond
        inner = parlune.html("in")
    assert client.components[inner.id]["parent"] == rec["id"]
    assert client.manager.container_stack == []


def test_when_block_exception_pops_and_propagates(parlune, client):
    err = KeyError("k")
    with pytest.raises(KeyError) as info:
        with parlune.when(None):
            raise err
    assert info.value is err
    assert client.manager.container_stack == []


def test_when_inside_sidebar(parlune, client):
    with parlune.sidebar() as sid:
        with parlune.when(True) as rec:
            a = parlune.html("a")
        b = parlune.html("b")
    assert client.components[a.id]["parent"] == rec["id"]
    assert client.components[b.id]["parent"] == sid
    assert client.components[rec["id"]]["parent"] == sid


GROUP = "\n    <div v-show=\"data.visible\">\n    </div>\n    "


@pytest.mark.parametrize("kwargs,data", [
    ({}, {"visible": True}),
    ({"visible": False, "color": "red"}, {"visible": False, "color": "red"}),
    ({"color": "red"}, {"color": "red", "visible": True}),
])
def test_group(parlune, client, kwargs, data):
    g = parlune.group(**kwargs)
    content = g.resource["content"]
    assert content["template"] == GROUP
    assert dict(content["options"]["data"]) == data
    with g:
        inner = parlune.html("in")
    assert client.components[inner.id]["parent"] == g.id


def test_title(parlune, client, monkeypatch):
    written = []
    monkeypatch.setattr(parlune, "write", lambda *a, **k: written.append((a, k)) or "component")
    assert parlune.title("Intro") is None
    with pytest.raises(TypeError):
        parlune.title(5)
    assert written == [(("# Intro",), {})]


@pytest.mark.parametrize("anchor,html", [
    ("sec-1", '<span id="sec-1"></span>'),
    (7, '<span id="7"></span>'),
    ('x" onclick="alert(1)', '<span id="x&quot; onclick=&quot;alert(1)"></span>'),
    ("a<b>&", '<span id="a&lt;b&gt;&amp;"></span>'),
])
def test_anchor_point(parlune, client, anchor, html):
    a = parlune.anchor_point(anchor)
    assert a.resource["content"]["template"] == html
    assert parlune.anchor_point.__doc__.startswith("创建一个锚点定位点\n")
