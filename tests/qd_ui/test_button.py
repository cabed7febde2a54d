"""button, button_group and button_toggle."""
import inspect

import pytest

import quendal as qd


def test_button_data_without_options(session, record):
    b = qd.button("OK")
    assert list(b._data) == ["label", "rightIcon", "icon", "iconSize", "iconColor", "styleObject", "_css"]
    assert (b.label, b.rightIcon, b.icon, b.iconSize, b.iconColor) == ("OK", "", "", 14, "currentColor")
    assert b.styleObject == {"cursor": "pointer", "user-select": "none", "width": "auto"}
    css = b._data["_css"]
    assert ".mybutton.is-link:hover" in css and "text-decoration: underline;" in css
    assert record(b)["handlers"] is None

    wide = qd.button("Wide", True)
    assert wide._data["block"] is True and wide.styleObject["width"] == "100%"


def test_button_template(record):
    text = record(qd.button("OK"))["content"]["template"]
    bindings = ["type", "size", "plain", "text", "bg", "link", "round", "circle", "dashed", "color", "dark",
                "disabled", "loading"]
    parts = [f':{name}="data.{name}"' for name in bindings] + [
        ":class=\"['mybutton', data._unique_class, data._css_class, {'is-active': data.active}]\"",
        ':style="data.styleObject"',
        "\\@click=\"onserver('click', $event)\">",
        '<template v-if="data.icon">',
        "<template v-if=\"data.icon.startsWith('bi-')\">",
        '<i :class="data.icon"',
        "'margin-right': (data.label || data.rightIcon) ? '5px' : '0px'",
        '<component :is="/^[A-Za-z][A-Za-z0-9_.-]*$/.test(data.icon) ? data.icon : \'\'" />',
        '<span v-if="data.label" style="pointer-events: none;">{{ data.label }}</span>',
        '<template v-if="data.rightIcon">',
        '<i :class="data.rightIcon" class="el-icon--right"',
        "'margin-left': data.label ? '5px' : '0px'",
        '<el-icon class="el-icon--right"',
        '<component :is="/^[A-Za-z][A-Za-z0-9_.-]*$/.test(data.rightIcon) ? data.rightIcon : \'\'" />',
        "</el-button>",
    ]
    assert text.lstrip().startswith("<el-button")
    at = 0
    for part in parts:
        found = text.find(part, at)
        assert found >= 0, part
        at = found + len(part)


@pytest.mark.parametrize("style, expected", [
    (" color : red ;; nocolon ; background: url(a:b) ", {"color": "red", "background": "url(a:b)"}),
    ("width: 50%", {"width": "50%"}),
    (":empty;", {"": "empty"}),
    ("", {}),
])
def test_button_style_text(session, style, expected):
    fixed = {"cursor": "pointer", "user-select": "none", "width": "auto"}
    assert qd.button("S", style=style).styleObject == {**fixed, **expected}
    assert qd.button("S", True, style="width: 10px").styleObject["width"] == "10px"


def test_button_other_options(session, options):
    b = qd.button("K", loading_icon="spin", type="primary", css_class="mine", _unique_class="u")
    assert b._data["loading-icon"] == b._data["loading_icon"] == "spin"
    assert b._data["type"] == "primary" and "css-class" not in b._data and "css_class" not in b._data
    assert b._data["_css_class"] == "mine"
    assert b._data["-unique-class"] == "u" and b._data["_unique_class"] == "u"
    assert options(b)["with_context"] is False


def test_button_call_errors(session):
    before = len(session.components)
    for bad in ({"handlers": {}}, {"with_context": True}):
        with pytest.raises(TypeError, match="multiple values for keyword argument"):
            qd.button("B", **bad)
    with pytest.raises(AttributeError):
        qd.button("B", style=12)
    assert len(session.components) == before
    with pytest.raises(TypeError, match="does not support the 'with' statement"):
        with qd.button("B"):
            pass


class Holder:
    def __init__(self, calls):
        self.calls = calls

    def only_self(self):
        self.calls.append(())

    def with_event(self, event):
        self.calls.append((event.value,))


class Opaque:
    """A callable whose signature cannot be read: tried without, then with the event."""
    __signature__ = "unreadable"

    def __init__(self, calls):
        self.calls = calls

    def __call__(self, *args):
        self.calls.append(tuple(a.value for a in args))
        if not args:
            raise TypeError("wants the event")


def callbacks(calls):
    def zero():
        calls.append(())

    def one(event):
        calls.append((event.value,))

    def one_default(event=None):
        calls.append((event.value,))

    def star(*args):
        calls.append(args)

    def two(a, b):
        calls.append((a, b))

    def optional_pair(a=None, b=None):
        calls.append((a, b))
        raise TypeError("raised inside the body")

    return {"zero": zero, "one": one, "one_default": one_default, "star": star, "two": two,
            "optional_pair": optional_pair, "only_self": Holder(calls).only_self,
            "with_event": Holder(calls).with_event, "opaque": Opaque(calls)}


# calls recorded, and the error the dispatcher reported (None: none)
@pytest.mark.parametrize("name, expected_calls, error", [
    ("zero", [()], None),
    ("one", [("v",)], None),
    ("one_default", [("v",)], None),
    ("star", [()], None),
    ("two", [], "missing 1 required positional argument: 'b'"),
    ("optional_pair", [(None, None)], "raised inside the body"),  # runs once, its own error shows
    ("only_self", [()], None),  # a bound method's self is not counted
    ("with_event", [("v",)], None),
    ("opaque", [(), ("v",)], None),
])
def test_click_callback_call_forms(session, notes, name, expected_calls, error):
    calls = []
    b = qd.button("B", onclick=callbacks(calls)[name])
    frames = session.event(b, "click", "v")
    assert calls == expected_calls
    messages = [n["msg"] for n in notes(frames)]
    assert len(messages) == (0 if error is None else 1)
    if error:
        assert error in messages[0]


def test_click_goes_through_handle_event_data_with_event_data(session):
    got = []
    b = qd.button("B", onclick=got.append, eventData={"row": 3})
    session.event(b, "click", {"type": "click"})
    assert got[0].event_data == {"row": 3} and got[0].value == {"type": "click"}


def test_loading_caption_and_enabled(session, pushes):
    b = qd.button("Save")
    b.prop  # sends what construction left pending
    pushes.clear()
    assert b.loading() is b and b._data["loading"] is True and b._data["label"] == "Save"
    assert pushes == []  # the loading flag stays pending
    b.loading("Saving", "ignored")
    # the pending flag goes out when the call reads `prop`, the new flag when the label write does
    assert [(d["loading"], d["label"]) for _, d in pushes] == [(True, "Save"), (True, "Save")]
    assert b._data["label"] == "Saving"
    b.loading(True, "Still")
    assert b._data["label"] == "Still" and b._original_label == "Save"
    b.caption("Renamed")
    b.loading(False)
    assert b._data["loading"] is False and b._data["label"] == "Save" and not hasattr(b, "_original_label")
    b.loading(False)
    assert b._data["label"] == "Save"

    for falsy in (0, None, ""):
        b.loading(falsy)
        assert b._data["loading"] is True
        b.loading(False)

    pushes.clear()
    assert b.caption("C").disabled().enabled().disabled(False) is b
    assert b._data["label"] == "C" and b._data["disabled"] is False
    assert len(pushes) == 4  # each call first sends what was left pending before it

    b.disabled = True  # an instance attribute: the bound method is replaced, no data written
    assert b.disabled is True and b._data["disabled"] is False


def test_click_chains(session, record):
    order = []
    plain = qd.button("P")
    chain = plain.click()
    assert chain.queue == [] and record(plain)["handlers"] is None

    def step(*args):
        order.append(("step",) + args)

    chain = plain.click(lambda: order.append("ignored"), fn=step, inputs=[1, 2])
    assert chain.queue == [{"func": step, "inputs": [1, 2], "outputs": None}]
    session.event(plain, "click", "v")
    assert order == [("step", 1, 2)]

    order.clear()
    with_cb = qd.button("W", onclick=lambda: order.append("onclick"))
    with_cb.click(lambda: order.append("chained"))
    session.event(with_cb, "click", "v")
    assert order == ["onclick", "chained"]


def test_async_click_chain_is_awaited(session, record):
    order = []

    async def first():
        order.append("onclick")

    b = qd.button("A", onclick=first)
    b.click(lambda: order.append("chained"))
    assert inspect.iscoroutinefunction(record(b)["handlers"]["click"])
    session.event(b, "click", "v")
    assert order == ["onclick", "chained"]


# ---------------------------------------------------------------------------------------------
# button_group

def test_button_group(session, record, options):
    g = qd.button_group()
    assert dict(g._data) == {"visible": True, "direction": "horizontal"}
    assert record(g)["handlers"] is None and options(g)["with_context"] is True
    text = record(g)["content"]["template"]
    assert '<el-button-group :direction="data.direction" v-show="data.visible"' in text
    with g:
        inner = qd.button("In")
    assert record(inner)["parent"] == g.id

    assert qd.button_group(direction="vertical")._data["direction"] == "vertical"
    assert qd.button_group(data={"direction": "vertical"})._data["direction"] == "vertical"
    hidden = qd.button_group(visible=False, style="x")
    assert hidden._data["visible"] is False and "style" not in hidden._data
    with pytest.raises(TypeError):
        qd.button_group("positional")


# ---------------------------------------------------------------------------------------------
# button_toggle

def toggle_template(record, t):
    return record(t)["content"]["template"]


def test_toggle_defaults(session, record):
    t = qd.button_toggle()
    assert t._data["text"] == 0
    assert t._data["items"] == [("Default", "default"), ("Primary", "primary")]
    text = toggle_template(record, t)
    assert ('<v-btn-toggle v-model="data.text" color="lightgray" rounded="0" density="compact" group '
            ':multiple="false" \\@update:modelValue="console.log($event);onserver(\'change\', $event)">') in text
    assert '<v-btn class="text-grey-darken-1" value="default">Default</v-btn>' in text
    assert '<v-btn class="text-grey-darken-1" value="primary">Primary</v-btn>' in text
    assert text.rstrip().endswith("</v-btn-toggle>")
    assert list(record(t)["handlers"]) == ["change"]  # registered without a callback too


def test_toggle_items_and_options(session, record):
    t = qd.button_toggle(["Solo", ("Two", 2)], "Solo", multiple=True, color="blue", style="ignored")
    text = toggle_template(record, t)
    assert t._data["items"] == [("Solo", "Solo"), ("Two", 2)]
    assert 'value="Solo">Solo</v-btn>' in text and 'value="2">Two</v-btn>' in text
    assert ':multiple="true"' in text and 'color="blue"' in text
    assert "style" not in t._data


@pytest.mark.parametrize("raw, written", [
    ('say "hi"', "say &quot;hi&quot;"),
    ("{{ secret }}", "&#123;&#123; secret &#125;&#125;"),
    ("<b onclick=x>", "&lt;b onclick=x&gt;"),
    ("a\\@click", "a&#92;@click"),
    ("it's & more", "it&#x27;s &amp; more"),
])
def test_toggle_item_texts_cannot_become_template_code(session, record, raw, written):
    text = toggle_template(record, qd.button_toggle([(raw, raw)], density=raw))
    assert f'value="{written}">{written}</v-btn>' in text
    assert f'density="{written}"' in text
    assert raw not in text.replace("console.log($event);onserver('change', $event)", "")


def test_toggle_stores_the_selection_before_calling(session, pushes):
    seen = []
    t = qd.button_toggle(["a", ("Two", 2)], onchange=lambda e: seen.append((e.value, t._data["text"])))
    frames = session.event(t, "change", "2")
    assert seen == [("2", "2")] and t._data["text"] == "2"
    (sent,) = [d for f in frames if isinstance(f, dict) for d in [f] if f.get("type") == "server_mutation"]
    assert sent["components"][0]["content"]["options"]["data"]["text"] == "2"  # a later send keeps the choice


def test_toggle_failures(session):
    before = len(session.components)
    with pytest.raises(TypeError):
        qd.button_toggle(5)
    given = {}
    with pytest.raises(ValueError):
        qd.button_toggle([("a", "b", "c")], "a", data=given)
    assert given["text"] == "a" and given["items"] == [("a", "b", "c")]
    assert len(session.components) == before
