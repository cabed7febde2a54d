"""Selectable list: template, data, the selection handler and its position check."""
import importlib
import inspect

import pytest

import quendal as qd
from quendal.qd_core.base import Event

# every component is made for a client of its own, never in the template context
pytestmark = pytest.mark.usefixtures("session")

mod = importlib.import_module("quendal.qd_ui.pickrows")

TEMPLATE = "\n" + "\n".join([
    "      <v-sheet :width=data.width :border=data.border>",
    "        <v-list @click:select=\"(e) => {data.selected = e.id; onserver('mychange', e)}\" density=\"compact\">",
    "          <v-list-subheader v-if=data.label>{{data.label}}</v-list-subheader>",
    "",
    "          <v-list-item",
    '            v-for="(item, i) in data.items"',
    '            :key="i"',
    '            :value="i"',
    '            color="primary"',
    '            :active = "data.selected == i"',
    '            @mouseenter.native="item.isHovered = true" @mouseleave.native="item.isHovered = false"',
    "          >",
    "            <template v-slot:prepend>",
    '                <v-icon :icon="item.icon"></v-icon>',
    "            </template>",
    "",
    '            <template v-slot:append v-if="data.moreActions && item.isHovered">',
    "              <v-btn",
    '                color="grey-lighten-1"',
    '                icon="mdi-dots-horizontal"',
    '                variant="text"',
    '                density = "compact"',
    "                @click.native.stop=\"(e) => {data.selected = e.id; onserver('myaction', e)}\"",
    "              ></v-btn>",
    "            </template>",
    '            <v-list-item-title v-text="item.text"></v-list-item-title>',
    "          </v-list-item>",
    "        </v-list>",
    "      </v-sheet>",
]) + "\n    "

ITEMS = [{"text": "a", "icon": "mdi-home"}, {"text": "b"}, {"text": "c"}]


def test_template_data_and_handlers(record, options):
    p = qd.pickrows(ITEMS)
    rec = record(p)
    assert rec["content"]["template"] == TEMPLATE
    assert list(p._data.items())[:6] == [
        ("items", ITEMS), ("label", ""), ("selected", 0), ("border", True), ("width", 200),
        ("moreActions", False)]
    assert rec["handlers"]["myaction"] is None and callable(rec["handlers"]["mychange"])
    assert options(p)["eventData"] is None
    assert mod.pickrows.__doc__.strip().startswith("创建列表框组件")

    act = lambda: None  # noqa: E731
    p = qd.pickrows(items=ITEMS, label="Rooms", border=None, width="50%", more=True, onaction=act,
                    data={"ignored": 1})
    assert (p._data["label"], p._data["border"], p._data["width"], p._data["moreActions"]) == \
        ("Rooms", None, "50%", True)
    assert "ignored" not in p._data and record(p)["handlers"]["myaction"] is act


def test_selection_stores_text_position_and_highlight(session, capsys, pushes):
    seen = []
    p = qd.pickrows(ITEMS, onchange=seen.append, eventData={"room": 1})
    session.flush()
    payload = {"id": 2, "value": 2, "path": [2]}
    pushes.clear()
    session.event(p, "mychange", payload)
    assert capsys.readouterr().out == f"{payload}\n"
    assert (p._data["value"], p._data["index"], p._data["selected"]) == ("c", 2, 2)
    (event,) = seen
    assert (event.value, event.index, event.event_data) == ("c", 2, {"room": 1})
    assert event.data["room"] == 1  # merged by the dispatcher from the component's eventData
    # every push of the selection carries the highlight, so it stays on the chosen item
    mine = [data for cid, data in pushes if cid == p.id]
    assert [(d["selected"], d.get("value"), d.get("index")) for d in mine] == [(2, "c", None), (2, "c", 2)]


def test_items_are_read_from_the_construction_list(session):
    p = qd.pickrows(list(ITEMS))
    p.items = [{"text": "x"}, {"text": "y"}, {"text": "z"}]
    session.event(p, "mychange", {"id": 1})
    assert p._data["value"] == "b"


@pytest.mark.parametrize("payload", [
    {"id": -1}, {"id": 3}, {"id": True}, {"id": "1"}, {"id": 1.0}, {"id": None}, {}, 1, None,
])
def test_a_position_outside_the_list_is_refused(session, payload):
    seen = []
    p = qd.pickrows(ITEMS, onchange=seen.append)
    handler = session.components[p.id]["handlers"]["mychange"]
    event = Event()
    event.value = payload
    with pytest.raises(ValueError, match="pickrows: the selection must name an item by its position"):
        handler(event)
    assert "value" not in p._data and p._data["selected"] == 0 and seen == []


@pytest.mark.parametrize("onchange, called", [(None, False), (0, True), ("", True)])
def test_the_callback_is_skipped_only_when_none(session, onchange, called):
    p = qd.pickrows(ITEMS, onchange=onchange)
    event = Event()
    event.value = {"id": 0}
    if called:
        with pytest.raises(TypeError):  # 0 and "" are not callable, but are called
            session.components[p.id]["handlers"]["mychange"](event)
    else:
        session.components[p.id]["handlers"]["mychange"](event)
    assert p._data["value"] == "a"


def test_the_action_button_calls_onaction_by_its_parameters(session):
    got = []
    p = qd.pickrows(ITEMS, more=True, onaction=lambda e: got.append(e.value))
    session.event(p, "myaction", {"id": 1})
    assert got == [{"id": 1}]
    quiet = qd.pickrows(ITEMS, more=True)
    session.event(quiet, "myaction", {"id": 1})  # nothing registered: nothing happens


def test_an_async_onchange_is_awaited(session, record):
    ran = []

    async def later(event):
        ran.append(event.value)

    p = qd.pickrows(ITEMS, onchange=later)
    assert inspect.iscoroutinefunction(record(p)["handlers"]["mychange"])
    session.event(p, "mychange", {"id": 1})
    assert ran == ["b"]
