"""What every form component of the button, pickwell, input and checkbox modules shares: a given
data dictionary, options given as None, falsy and failing callbacks, what the callback receives,
and which handlers push the component and which only mark it changed."""
import inspect

import pytest

import quendal as qd
from quendal.qd_core.base import Event


def stored(key):
    return lambda c: c._data[key]


# name, factory, handler key, payload, stored value (None: nothing stored), callback option,
# whether the callback receives the result of handle_event_data (True) or the event itself
COMPONENTS = [
    ("checkbox", lambda **kw: qd.checkbox("A", **kw), "onchange", True, stored("checked"), "onchange", True),
    ("checkboxes", lambda **kw: qd.checkboxes(["a", "b"], **kw), "onchange", ["b"], stored("model_value"),
     "onchange", True),
    ("pickwell", lambda **kw: qd.pickwell(["a", "b"], **kw), "onchange", "b", stored("value"), "onchange", True),
    ("input", lambda **kw: qd.input(**kw), "onchange", "typed", stored("value"), "onchange", False),
    ("input submit", lambda **kw: qd.input(**kw), "onsubmit", "typed", stored("value"), "onsubmit", False),
    ("text_input", lambda **kw: qd.text_input(**kw), "onchange", "typed", stored("value"), "onchange", False),
    ("textarea", lambda **kw: qd.textarea(**kw), "onchange", "a\nb", stored("value"), "onchange", False),
    ("button_toggle", lambda **kw: qd.button_toggle(["x", "y"], **kw), "change", "y", stored("text"), "onchange",
     False),
    ("button", lambda **kw: qd.button("B", **kw), "click", {"type": "click"}, None, "onclick", True),
]
IDS = [c[0] for c in COMPONENTS]


@pytest.mark.parametrize("name, make, key, payload, read, callback, converted", COMPONENTS, ids=IDS)
@pytest.mark.parametrize("falsy", [None, 0, ""], ids=["None", "0", "empty"])
def test_falsy_callback_is_not_called_and_the_value_still_stored(
        session, record, name, make, key, payload, read, callback, converted, falsy):
    c = make(**{callback: falsy})
    handlers = record(c)["handlers"]
    if name == "button":
        assert handlers is None  # no callback, no handler
        return
    assert key in handlers  # registered whatever the callback
    session.event(c, key, payload)
    assert read(c) == payload


@pytest.mark.parametrize("name, make, key, payload, read, callback, converted", COMPONENTS, ids=IDS)
def test_callback_argument_and_failure(session, notes, name, make, key, payload, read, callback, converted):
    got = []

    def failing(event):
        got.append(event)
        raise ValueError("boom")

    c = make(**{callback: failing})
    session.flush()
    frames = session.event(c, key, payload)
    (event,) = got
    assert event.value == payload
    assert hasattr(event, "event_data") is converted  # handle_event_data's result carries event_data
    if read:
        assert read(c) == payload  # stored before the callback failed
    (note,) = notes(frames)
    assert note["title"] == "App Error" and note["msg"] == "boom"


@pytest.mark.parametrize("name, make, key, payload, read, callback, converted", COMPONENTS, ids=IDS)
def test_async_callback_is_awaited(session, record, name, make, key, payload, read, callback, converted):
    ran = []

    async def later(event):
        ran.append(event.value)

    c = make(**{callback: later})
    assert inspect.iscoroutinefunction(record(c)["handlers"][key])
    session.event(c, key, payload)
    assert ran == [payload]


# Raw writes only mark the data changed; the browser already shows the value.
@pytest.mark.parametrize("make, key, payload, pushed", [
    (lambda: qd.checkbox("A"), "onchange", True, False),
    (lambda: qd.checkboxes(["a"]), "onchange", ["a"], False),
    (lambda: qd.pickwell(["a"]), "onchange", "a", False),
    (lambda: qd.pickwell(["a"], multiple=True), "handle_all_select", {"checked": True}, True),
    (lambda: qd.input(), "onchange", "t", False),
    (lambda: qd.input(), "onsubmit", "t", False),
    (lambda: qd.button_toggle(["x"]), "change", "x", False),
    (lambda: qd.button("B", onclick=lambda: None), "click", {}, False),
], ids=["checkbox", "checkboxes", "pickwell", "pickwell select-all", "input", "input submit", "toggle", "button"])
def test_which_handlers_push(session, record, pushes, make, key, payload, pushed):
    c = make()
    session.flush()
    pushes.clear()
    event = Event()
    event.value, event.data = payload, {}
    assert record(c)["handlers"][key](event) is None
    assert [cid for cid, _ in pushes] == ([c.id] if pushed else [])


def test_reading_value_sends_a_pending_write_other_entries_do_not(session, pushes):
    field, box = qd.input(), qd.checkbox("A")
    session.flush()
    for c, value in ((field, "new"), (box, True)):
        event = Event()
        event.value, event.data = value, {}
        session.components[c.id]["handlers"]["onchange"](event)
    pushes.clear()
    assert box.checked is True and pushes == []
    assert field.value == "new"
    assert pushes == [(field.id, pushes[0][1])] and pushes[0][1]["value"] == "new"


# Components that read `data` write their entries into the caller's dict; the component keeps a copy.
@pytest.mark.parametrize("make, entry", [
    (lambda **kw: qd.checkbox("A", **kw), "label"),
    (lambda **kw: qd.input(**kw), "placeholder"),
    (lambda **kw: qd.textarea(**kw), "type"),
    (lambda **kw: qd.button_group(**kw), "visible"),
    (lambda **kw: qd.button_toggle(**kw), "items"),
], ids=["checkbox", "input", "textarea", "button_group", "button_toggle"])
def test_given_data_dictionary_is_filled_and_then_detached(session, make, entry):
    given = {"mine": 1}
    c = make(data=given)
    assert entry in given and c._data["mine"] == 1
    given["mine"] = 2
    assert c._data["mine"] == 1


@pytest.mark.parametrize("make", [
    lambda: qd.checkboxes(["a"], data={"mine": 1}),
    lambda: qd.pickwell(["a"], data={"mine": 1}),
], ids=["checkboxes", "pickwell"])
def test_components_that_build_their_own_data(session, make):
    assert "mine" not in make()._data


def test_button_refuses_a_data_option(session):
    before = len(session.components)
    with pytest.raises(TypeError, match="multiple values for keyword argument 'data'"):
        qd.button("B", data={})
    assert len(session.components) == before


@pytest.mark.parametrize("make, read", [
    (lambda: qd.checkbox("A", disabled=None), lambda c: c._data["disabled"]),
    (lambda: qd.checkboxes(["a"], disabled=None, min=None), lambda c: (c._data["disabled"], c._data["min"])),
    (lambda: qd.input(placeholder=None, label=None), lambda c: (c._data["placeholder"], c._data["label"])),
    (lambda: qd.pickwell(["a"], clearable=None), lambda c: c._data["el_select_options"]["clearable"]),
    (lambda: qd.button("B", type=None), lambda c: c._data["type"]),
    (lambda: qd.button_group(visible=None, direction=None), lambda c: (c._data["visible"], c._data["direction"])),
], ids=["checkbox", "checkboxes", "input", "pickwell", "button", "button_group"])
def test_option_given_as_none_stays_none(session, make, read):
    value = read(make())
    assert value is None or value == (None, None)


def test_dropped_components_are_collectable(session):
    import gc
    import weakref

    from quendal.qd_core.reactive import State

    options = State(fruits=["a"])
    made = [qd.button("B", onclick=lambda e: None), qd.button_toggle(), qd.button_group(),
            qd.pickwell(options.fruits, onchange=print), qd.input(onchange=print), qd.checkbox("C"),
            qd.checkboxes(["a"])]
    made[0].click(lambda: None)
    refs = [weakref.ref(c) for c in made]
    session.flush()  # queued frames hold records until they are sent
    session.components.clear()
    del made
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)
