"""What every form component shares (the button, pickwell, input, checkbox, slider, pickrows,
switch, radio, input_number, upload, rate and colorpicker modules): a given data dictionary,
options given as None, falsy and failing callbacks, what the callback receives, and which
handlers push the component and which only mark it changed."""
import inspect

import pytest

import quendal as qd
from quendal.qd_core import utils
from quendal.qd_core.base import Event

# What the upload endpoint stored for this client: an upload event names it by its URL.
UPLOADED = {"name": "a.txt", "url": "/media/kform/a.txt"}


@pytest.fixture(autouse=True)
def genuine_upload(session):
    utils.set_upload_owner(session.clientid, "o" * 24)
    utils.remember_upload("o" * 24, "kform", UPLOADED)
    yield
    utils.forget_upload_client(session.clientid)
    utils._uploads.pop("kform", None)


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
    ("slider", lambda **kw: qd.slider(**kw), "onchange", 42, stored("value"), "onchange", True),
    ("switch", lambda **kw: qd.switch(**kw), "onchange", True, stored("value"), "onchange", False),
    ("radio", lambda **kw: qd.radio(["a", "b"], **kw), "onchange", "b", stored("value"), "onchange", True),
    ("input_number", lambda **kw: qd.input_number(**kw), "onchange", 7, stored("value"), "onchange", False),
    ("upload", lambda **kw: qd.upload(**kw), "on_uploaded", UPLOADED, None, "onsuccess", False),
    ("rate", lambda **kw: qd.rate(**kw), "onchange", 4, stored("value"), "onchange", False),
    ("colorpicker", lambda **kw: qd.colorpicker(**kw), "onchange", "#f7ba2a", stored("color"), "onchange", False),
    # pickrows stores the item's text, not the payload, and skips only a None callback: test_pickrows.py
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
    if read:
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
    (lambda: qd.slider(), "onchange", 5, False),
    (lambda: qd.pickrows([{"text": "a"}]), "mychange", {"id": 0}, 2),  # two attribute writes
    (lambda: qd.switch(), "onchange", True, False),
    (lambda: qd.radio(["a"]), "onchange", "a", False),
    (lambda: qd.input_number(), "onchange", 3, False),
    (lambda: qd.upload(), "on_uploaded", {}, False),
    (lambda: qd.rate(), "onchange", 2, False),
    (lambda: qd.colorpicker(), "onchange", "#fff", False),
], ids=["checkbox", "checkboxes", "pickwell", "pickwell select-all", "input", "input submit", "toggle", "button",
        "slider", "pickrows", "switch", "radio", "input_number", "upload", "rate", "colorpicker"])
def test_which_handlers_push(session, record, pushes, make, key, payload, pushed):
    c = make()
    c.data  # sends what building the component left marked, so only the handler's own pushes count
    session.flush()
    pushes.clear()
    event = Event()
    event.value, event.data = payload, {}
    assert record(c)["handlers"][key](event) is None
    assert [cid for cid, _ in pushes] == [c.id] * pushed


# Handlers that store through the `data` property send a change still pending first; the new
# value itself is only marked.
@pytest.mark.parametrize("make", [lambda: qd.slider(), lambda: qd.input_number()], ids=["slider", "input_number"])
def test_storing_through_data_sends_what_was_pending(session, record, pushes, make):
    c = make()
    c.data
    session.flush()
    c._data["disabled"] = True  # a raw write: marked, not sent
    pushes.clear()
    event = Event()
    event.value, event.data = 9, {}
    record(c)["handlers"]["onchange"](event)
    assert [(cid, data["disabled"], data["value"]) for cid, data in pushes] == [(c.id, True, 0)]
    assert c._data["value"] == 9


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
    (lambda **kw: qd.slider(**kw), "label"),
    (lambda **kw: qd.switch(**kw), "style"),
    (lambda **kw: qd.radio(["a"], **kw), "options"),
    (lambda **kw: qd.input_number(**kw), "align"),
    (lambda **kw: qd.upload(**kw), "drag"),
    (lambda **kw: qd.rate(**kw), "void_icon"),
    (lambda **kw: qd.colorpicker(**kw), "predefine"),
], ids=["checkbox", "input", "textarea", "button_group", "button_toggle", "slider", "switch", "radio",
        "input_number", "upload", "rate", "colorpicker"])
def test_given_data_dictionary_is_filled_and_then_detached(session, make, entry):
    given = {"mine": 1}
    c = make(data=given)
    assert entry in given and c._data["mine"] == 1
    given["mine"] = 2
    assert c._data["mine"] == 1


@pytest.mark.parametrize("make", [
    lambda: qd.checkboxes(["a"], data={"mine": 1}),
    lambda: qd.pickwell(["a"], data={"mine": 1}),
    lambda: qd.pickrows([{"text": "a"}], data={"mine": 1}),
], ids=["checkboxes", "pickwell", "pickrows"])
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
    (lambda: qd.slider(disabled=None, step=None), lambda c: (c._data["disabled"], c._data["step"])),
    (lambda: qd.pickrows([{"text": "a"}], border=None, width=None), lambda c: (c._data["border"], c._data["width"])),
    (lambda: qd.switch(size=None, width=None), lambda c: (c._data["size"], c._data["width"])),
    (lambda: qd.radio(["a"], border=None, size=None), lambda c: (c._data["border"], c._data["size"])),
    (lambda: qd.input_number(min=None, placeholder=None), lambda c: (c._data["min"], c._data["placeholder"])),
    (lambda: qd.upload(drag=None, width=None), lambda c: (c._data["drag"], c._data["width"])),
    (lambda: qd.rate(colors=None, value=None), lambda c: (c._data["colors"], c._data["value"])),
    (lambda: qd.colorpicker(color=None, predefine=None), lambda c: (c._data["color"], c._data["predefine"])),
], ids=["checkbox", "checkboxes", "input", "pickwell", "button", "button_group", "slider", "pickrows", "switch",
        "radio", "input_number", "upload", "rate", "colorpicker"])
def test_option_given_as_none_stays_none(session, make, read):
    value = read(make())
    assert value is None or value == (None, None)


@pytest.mark.parametrize("make", [qd.switch, qd.upload])
@pytest.mark.parametrize("given, stored", [
    (0, "0px"), (50, "50px"), (300, "300px"), (True, "Truepx"), ("60px", "60px"), ("50%", "50%"),
    ("300", "300"), (40.5, 40.5), (2.5, 2.5), ("", ""), (None, None),
])
def test_integer_width_rule(session, make, given, stored):
    # an int becomes "<n>px" (0 too), anything else is kept as given
    assert make(width=given)._data["width"] == stored


@pytest.mark.parametrize("make", [qd.switch, qd.input_number, qd.upload, qd.rate, qd.colorpicker],
                         ids=["switch", "input_number", "upload", "rate", "colorpicker"])
def test_keyword_only_components_refuse_a_positional_argument(session, make):
    before = len(session.components)
    with pytest.raises(TypeError, match="positional argument"):
        make("x")
    assert len(session.components) == before


@pytest.mark.parametrize("make", [
    lambda: qd.slider(data=[]), lambda: qd.switch(data=()), lambda: qd.radio(data="x"),
    lambda: qd.input_number(data=5), lambda: qd.upload(data=None), lambda: qd.rate(data=()),
    lambda: qd.colorpicker(data=frozenset()),
], ids=["slider", "switch", "radio", "input_number", "upload", "rate", "colorpicker"])
def test_a_data_option_that_is_no_mapping_fails_before_registering(session, make):
    before = len(session.components)
    with pytest.raises(TypeError):
        make()
    assert len(session.components) == before


def test_dropped_components_are_collectable(session):
    import gc
    import weakref

    from quendal.qd_core.reactive import State

    options = State(fruits=["a"])
    made = [qd.button("B", onclick=lambda e: None), qd.button_toggle(), qd.button_group(),
            qd.pickwell(options.fruits, onchange=print), qd.input(onchange=print), qd.checkbox("C"),
            qd.checkboxes(["a"]), qd.slider(onchange=print), qd.pickrows([{"text": "a"}], onchange=print),
            qd.switch(onchange=print), qd.radio(["a"], onchange=print), qd.input_number(onchange=print),
            qd.upload(onsuccess=print), qd.rate(onchange=print), qd.colorpicker(onchange=print)]
    made[0].click(lambda: None)
    made[7].change(lambda: None)
    refs = [weakref.ref(c) for c in made]
    session.flush()  # queued frames hold records until they are sent
    session.components.clear()
    del made
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)
