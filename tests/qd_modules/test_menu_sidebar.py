"""The sidebar page menu: what it mounts, the row component, clicks and the highlight.

The package functions the menu calls are reached through `menu.qd`; here they are recorded
stand-ins over the real session core (records in the client's component manager, the per-client
`session`), so the menu's own behaviour is seen in isolation.
"""
import gc
import inspect
import types
import weakref

import pytest

from quendal import qd_core
from quendal.qd_core.base import Event
from quendal.qd_modules import menu
from quendal.testing import Session

ROW_TEMPLATE = (
    "\n"
    '          <el-row :style="data.style" type="flex" :align="data.align || undefined" class="myitem"\n'
    "          \\@click=\"onserver('onclick')\"\n"
    "          >\n"
    '          <el-text class="mx-1" v-if="data.prefix">{{data.prefix}}</el-text>\n'
    "          </el-row>\n"
    "    "
)

ROW_CSS = """
    .myitem.el-row{
        padding:7px 10px;
        margin:1px;
        border-radius: 8px;
    }

    .myitem.el-row:hover {
        background-color: #f2f3f5;
        color: #409eff;
        cursor: pointer;
        transition: all 0.3s ease;
    }

    .myitem.el-row:active {
        color: red;
    }
    """

HEADER_STYLE = "padding-left: 10px; color: #707276; font-weight: bold; font-size: 14px;"
ON, OFF = "background-color: #f2f3f5;", "background-color: initial;"


class Row:
    """Stand-in for the component wrapper: registers a record, keeps its data dictionary."""

    def __init__(self, log, template, **options):
        self.template, self.options = template, options
        self._data = dict(options["data"])
        self.resource = qd_core.getcm().add_component(
            "vuetify", {"template": template, "options": {**options, "data": self._data}},
            options["handlers"])
        self.id = self.resource["id"]
        log.append(("row", self._data["prefix"], options["eventData"]))

    @property
    def data(self):
        return self._data


class Block:
    def __init__(self, log, name):
        self.log, self.name = log, name

    def __enter__(self):
        self.log.append(("enter", self.name))

    def __exit__(self, *exc):
        self.log.append(("exit", self.name))


class FakePackage:
    def __init__(self):
        self.log = []
        self.opened = []
        self.session = qd_core.session

    def vuetify(self, template, **options):
        return Row(self.log, template, **options)

    def sidebar(self, **options):
        self.log.append(("sidebar", options))
        return Block(self.log, "sidebar")

    def space(self, *args):
        self.log.append(("space",) + args)

    def collapse(self, **options):
        self.log.append(("collapse", options))
        panels = [types.SimpleNamespace(header=Block(self.log, f"header {i}"),
                                        content=Block(self.log, f"content {i}"))
                  for i in range(len(options["items"]))]
        return types.SimpleNamespace(items=panels)

    def text(self, text, **options):
        self.log.append(("text", text, options))

    def openpage(self, route):
        self.opened.append(route)


@pytest.fixture
def fake(monkeypatch):
    pkg = FakePackage()
    monkeypatch.setattr(menu, "qd", pkg)
    with Session() as s:
        pkg.client = s
        yield pkg


def use_menu(monkeypatch, menu_dict, root_files):
    monkeypatch.setattr(menu, "build_simple_menu", lambda: (menu_dict, root_files))


def test_no_pages_no_sidebar(fake, monkeypatch, tmp_path, caplog):
    monkeypatch.setattr(menu, "reported_missing_pages", set())
    monkeypatch.setenv("userscript_dir", str(tmp_path))
    caplog.set_level("INFO", logger="quendal.menu")
    assert menu.create_sidebar() is None
    assert menu.create_sidebar() is None  # a second load of the page says nothing new
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("WARNING", f"create_sidebar: no pages folder at {tmp_path / 'pages'}, so no menu is built")]
    caplog.clear()
    (tmp_path / "pages").mkdir()
    (tmp_path / "pages" / "secret.py").write_text("'''\nhidden: true\n'''\n")
    assert menu.create_sidebar() is None
    assert fake.log == [] and fake.client.components == {}
    assert caplog.records == []  # the folder is there, only with nothing to list
    # with no script folder known the folder is ./pages, named in full
    monkeypatch.delenv("userscript_dir")
    monkeypatch.chdir(tmp_path / "pages")
    assert menu.create_sidebar() is None
    assert [r.getMessage() for r in caplog.records] == [
        f"create_sidebar: no pages folder at {tmp_path / 'pages' / 'pages'}, so no menu is built"]
    assert menu.create_sidebar.__doc__.startswith("创建左侧边栏菜单")


def test_root_pages_only(fake, monkeypatch):
    use_menu(monkeypatch, {}, [("Welcome", "intro"), ("about", "about")])
    sidebar = menu.create_sidebar()
    assert isinstance(sidebar, Block)
    assert fake.log == [
        ("sidebar", {"position": "left", "shared": True, "system_files": True, "style": "width: 90%"}),
        ("enter", "sidebar"),
        ("row", "Home", {"route": "main"}), ("space",),
        ("row", "Welcome", {"route": "intro"}), ("space",),
        ("row", "about", {"route": "about"}), ("space",),
        ("space", "mb-4"),
        ("collapse", {"items": [], "accordion": True}),
        ("exit", "sidebar"),
    ]


def test_groups_only(fake, monkeypatch):
    use_menu(monkeypatch, {"Reports": {"daily": "reports/daily", "monthly": "reports/monthly"},
                           42: {"t": "num/t"}}, [])
    menu.create_sidebar()
    assert fake.log[2:] == [
        ("row", "Home", {"route": "main"}), ("space",),
        ("space", "mb-4"),
        ("collapse", {"items": ["", ""], "accordion": True}),
        ("enter", "header 0"), ("text", "Reports", {"style": HEADER_STYLE, "css_class": "el-text"}),
        ("exit", "header 0"),
        ("enter", "content 0"),
        ("row", "daily", {"route": "reports/daily"}), ("space",),
        ("row", "monthly", {"route": "reports/monthly"}), ("space",),
        ("exit", "content 0"),
        ("enter", "header 1"), ("text", "42", {"style": HEADER_STYLE, "css_class": "el-text"}),
        ("exit", "header 1"),
        ("enter", "content 1"), ("row", "t", {"route": "num/t"}), ("space",), ("exit", "content 1"),
        ("exit", "sidebar"),
    ]


def test_a_failure_inside_leaves_through_the_sidebar_exit(fake, monkeypatch):
    use_menu(monkeypatch, {}, [("only one value",)])
    with pytest.raises(ValueError, match="not enough values to unpack"):
        menu.create_sidebar()
    assert fake.log[-1] == ("exit", "sidebar")
    monkeypatch.setattr(menu, "build_simple_menu", lambda: ({}, [], 1))
    with pytest.raises(ValueError, match="too many values to unpack"):
        menu.create_sidebar()


def test_row_component(fake):
    def cb(event):
        pass
    row = menu.list_item("Sales", onclick=cb, eventData={"route": "sales"}, extra="ignored")
    assert row.template == ROW_TEMPLATE
    assert set(row.options) == {"data", "handlers", "eventData"}
    assert row.options["handlers"] is None and row.options["eventData"] == {"route": "sales"}
    data = row.options["data"]
    assert list(data) == ["style", "align", "prefix", "onclick", "eventData", "_css"]
    assert data["style"] == "" and data["align"] == "" and data["prefix"] == "Sales"
    assert data["onclick"] is cb and data["_css"] == ROW_CSS
    handler = row.resource["handlers"]["onclick"]
    assert list(row.resource["handlers"]) == ["onclick"]
    assert inspect.isfunction(handler) and inspect.getfullargspec(handler).args == ["event"]

    plain = menu.list_item("Plain", style="color: red", align="middle")
    assert plain.resource["handlers"] is None
    assert plain.options["data"]["style"] == "color: red" and plain.options["data"]["align"] == "middle"
    with pytest.raises(TypeError):
        menu.list_item()
    with pytest.raises(TypeError):
        menu.list_item("a", "b")
    assert menu.list_item(prefix="kw").options["data"]["prefix"] == "kw"


def click(row, route="x", data=None):
    ev = Event()
    ev.data = {"route": route} if data is None else data
    row.resource["handlers"]["onclick"](ev)


def test_click_sequence_and_highlight(fake):
    order = []
    first = menu.list_item("One", onclick=lambda e: order.append(("one", e.data["route"])))
    second = menu.list_item("Two", onclick=lambda e: order.append(("two", first.data["style"],
                                                                  second.data["style"])))
    assert getattr(fake.session, "__current_row") is None
    for rec in (first.resource, second.resource):
        rec["sent"] = True

    click(first, "r1")
    assert getattr(fake.session, "__current_row") is first
    assert first.data["style"] == ON and first.resource["sent"] is False
    assert second.resource["sent"] is True and order == [("one", "r1")]

    first.resource["sent"] = True
    click(second)
    # the callback runs last, after the highlight moved
    assert order[-1] == ("two", OFF, ON)
    assert first.resource["sent"] is False and second.resource["sent"] is False
    assert getattr(fake.session, "__current_row") is second

    click(second)  # clicking the highlighted row keeps it highlighted
    assert second.data["style"] == ON

    # building a row forgets the last clicked one: the next click un-highlights nothing
    menu.list_item("Three")
    assert getattr(fake.session, "__current_row") is None
    click(first)
    assert second.data["style"] == ON and first.data["style"] == ON


def test_previous_row_gone_from_the_manager(fake):
    old = menu.list_item("Old", onclick=lambda e: None)
    new = menu.list_item("New", onclick=lambda e: None)
    click(old)
    del fake.client.components[old.id]
    old.resource["sent"] = True
    click(new)
    assert old.data["style"] == OFF and old.resource["sent"] is True
    assert new.data["style"] == ON


def test_failing_callback_keeps_the_new_highlight(fake):
    def boom(event):
        raise RuntimeError("no")
    row = menu.list_item("Bad", onclick=boom)
    with pytest.raises(RuntimeError):
        click(row)
    assert row.data["style"] == ON and getattr(fake.session, "__current_row") is row


def test_callback_is_the_one_given_to_the_row(fake):
    calls = []
    row = menu.list_item("R", onclick=lambda e: calls.append("given"))
    row.data["onclick"] = lambda e: calls.append("replaced")
    click(row)
    assert calls == ["given"]


@pytest.mark.parametrize("data,route", [
    ({"route": "docs/intro", "x": 1}, "docs/intro"),
    # front-end data that was not a dict: the dispatcher kept the row's data apart
    ({"frontend_data": 5, "component_data": {"route": "docs/intro"}}, "docs/intro"),
])
def test_rows_open_their_page(fake, monkeypatch, data, route):
    use_menu(monkeypatch, {}, [("Intro", "docs/intro")])
    menu.create_sidebar()
    rows = [r for r in fake.client.components.values() if r["handlers"]]
    assert len(rows) == 2  # Home and Intro
    ev = Event()
    ev.data = data
    rows[1]["handlers"]["onclick"](ev)
    assert fake.opened == [route]
    ev.data = {"frontend_data": None, "component_data": 7}
    with pytest.raises(KeyError):
        rows[0]["handlers"]["onclick"](ev)


def test_rows_and_handlers_are_collectable(fake):
    row = menu.list_item("Temp", onclick=lambda e: None)
    ref = weakref.ref(row)
    del fake.client.components[row.id]
    del row
    gc.collect()
    assert ref() is None
