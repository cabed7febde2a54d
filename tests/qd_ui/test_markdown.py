"""Markdown with slots, and write, which builds its text through it.

Every call registers a real record with the test client's component manager;
the tests read back the text and options it was given and the slot objects
on the handle.
"""
import inspect

import pytest

import quendal as qd
import importlib

markdown_module = importlib.import_module("quendal.qd_ui.markdown")
write_module = importlib.import_module("quendal.qd_ui.write")
from quendal.testing import Session

ZWSP = "\u200b"


@pytest.fixture
def session():
    with Session() as s:
        yield s


def content(session, handle):
    return session.components[handle.id]["content"]


def slot_ids(handle):
    return [c.sec_id for c in getattr(handle, "containers", [])]


def named(sid, tip=None):
    if tip is None:
        return f'<span class="slot-container" id="{sid}"></span>'
    return f'<span class="slot-container" id="{sid}" data-tip="{tip}"></span>'


def anon(sid):
    return f'<span id="{sid}"></span>'


@pytest.mark.parametrize("text, expected, ids", [
    # nothing to replace
    ("plain **text**", "plain **text**", []),
    (42, "42" + ZWSP, []),
    # fenced code is never touched; inline code is; an unclosed fence protects nothing
    ("a {slot}\n```\n{slot}\n```\nb {slot}",
     f"a {anon('slot_0')}\n```\n{{slot}}\n```\nb {anon('slot_1')}", ["slot_0", "slot_1"]),
    ("`{slot}`", f"`{anon('slot_0')}`", ["slot_0"]),
    ("```\n{slot}", f"```\n{anon('slot_0')}", ["slot_0"]),
    # within a piece, slot markers are numbered before anonymous ones
    ("{slot} {slot#} {slot#}", f"{anon('slot_2')} {named('slot_0')} {named('slot_1')}",
     ["slot_0", "slot_1", "slot_2"]),
    # the counter goes on across pieces split by fenced code
    ("{slot#}\n```x```\n{slot}", f"{named('slot_0')}\n```x```\n{anon('slot_1')}", ["slot_0", "slot_1"]),
    # an empty tip is no tip; a tip keeps its own #
    ("{slot#a#}", named("a"), ["a"]),
    ("{slot#a#see #3}", named("a", "see #3"), ["a"]),
    # the same named marker twice: two spans, two entries
    ("{slot#a} {slot#a}", f"{named('a')} {named('a')}", ["a", "a"]),
    # author spans come after the markers, once each, fenced code included
    ("<span id='p'></span> {slot#p} <span id=\"q\"> </span>```<span id=\"r\"></span>``` <span id=\"q\"></span>",
     f"<span id='p'></span> {named('p')} <span id=\"q\"> </span>```<span id=\"r\"></span>``` <span id=\"q\"></span>",
     ["p", "q", "r"]),
    # ids and tips are escaped for the attribute, so the span stays whole
    ('{slot#x#say "hi" & <b>}', named("x", "say &quot;hi&quot; &amp; &lt;b&gt;"), ["x"]),
    ("{slot#it's}", named("it&#x27;s"), ["it's"]),
])
def test_markers_become_spans_and_slots(session, text, expected, ids):
    handle = qd.markdown(text)
    assert content(session, handle)["markdown"] == expected
    assert slot_ids(handle) == ids
    assert hasattr(handle, "containers") == bool(ids)
    for slot in getattr(handle, "containers", []):
        assert (slot.id, slot.owner, slot.index) == (handle.id, "markdown", slot.sec_id)


def test_record_kind_and_options(session):
    handle = qd.markdown("x", className="wide", width=3, handlers={"a": 1})
    record = session.components[handle.id]
    assert record["type"] == "markdown" and record["handlers"] is None
    assert list(record["content"]["options"].items()) == [("width", 3), ("handlers", {"a": 1}), ("className", "wide")]
    for falsy in (None, "", False):
        assert content(session, qd.markdown("x", className=falsy))["options"] == {}


def test_a_duplicate_id_keeps_the_later_slot_under_its_key(session):
    handle = qd.markdown("{slot#a} {slot#a}")
    first, second = handle.containers
    assert first is not second
    assert handle.slot("a") is second


def test_slot_accessor(session):
    handle = qd.markdown("{slot#a} {slot#b} {slot#c}")
    a, b, c = handle.containers
    assert handle.slot(index=True) is b                 # a boolean is an integer
    assert handle.slot("zzz", index=0) is a             # the index wins over the id
    assert handle.slot() is c                           # a and b were handed out above
    with pytest.raises(ValueError, match="^No available containers$"):
        handle.slot()
    assert handle.container("b") is b                   # by id, however often
    for bad in (3, -1):
        with pytest.raises(IndexError, match="^Slot index out of range$"):
            handle.slot(index=bad)
    assert handle._used_containers == {"a", "b", "c"}
    assert handle.slot is handle.container
    fresh = qd.markdown("{slot#a} {slot#b}")
    assert fresh.slot(index="1") is fresh.containers[0]  # a non-integer index counts as none


def test_slot_accessor_without_slots_and_unknown_ids(session):
    handle = qd.markdown("no markers")
    with pytest.raises(ValueError, match="^No available containers$"):
        handle.slot()
    with pytest.raises(IndexError, match="^Slot index out of range$"):
        handle.slot(index=0)
    assert not hasattr(handle, "_used_containers")
    made = handle.slot("x")
    assert (made.id, made.sec_id, made.owner) == (handle.id, "x", "markdown")
    assert handle.slot("x") is made and not hasattr(handle, "containers")
    # subscripting: 0 is a falsy id (the next free slot), 2 is the id 2
    other = qd.markdown("{slot#a} {slot#b} {slot#c}")
    assert other[0] is other.containers[0]
    two = other[2]
    assert two.sec_id == 2 and other.slot(2) is two and two not in other.containers


def test_children_mount_inside_the_span(session):
    handle = qd.markdown("before {slot} after")
    with handle.slot():
        child = qd.markdown("inside")
    assert session.components[child.id]["parent"] == {
        "id": handle.id, "owner": "markdown", "index": "slot_0", "sec_id": "slot_0"}
    assert session.manager.container_stack == []


def test_accessor_state_is_collectable(session):
    import gc
    import weakref
    handle = qd.markdown("{slot}")
    ref = weakref.ref(handle)
    session.components.clear()
    del handle
    gc.collect()
    assert ref() is None


def test_md_html_and_signatures(session, monkeypatch):
    handle = qd.md("{slot}", className="k")
    assert content(session, handle)["options"] == {"className": "k"}
    seen = []
    monkeypatch.setattr(markdown_module, "markdown", lambda text, **kw: seen.append((text, kw)) or "r")
    assert markdown_module.md("t", a=1) == "r" and seen == [("t", {"a": 1})]
    monkeypatch.undo()

    page = markdown_module.html("<b>x</b>", handlers={"k": None})
    record = session.components[page.id]
    assert (record["type"], record["content"], record["handlers"]) == (
        "html", {"html": "<b>x</b>", "visible": True, "is_root_style": False}, {"k": None})

    assert str(inspect.signature(qd.markdown)) == "(markdown_text, **kwargs)"
    assert str(inspect.signature(qd.md)) == "(html, **kwargs)"
    assert qd.markdown.__doc__.splitlines()[1:3] == ["    创建Markdown组件", "    "]
    with pytest.raises(TypeError):
        qd.markdown()
    with pytest.raises(TypeError):
        qd.markdown("a", "b")


@pytest.mark.parametrize("values, expected", [
    ((), ""),
    (("a", "b"), " a b"),
    (("""
        # Title
          indented
        \t
        end""",), " \n# Title\n  indented\n\nend"),
    (({"k": 1},), " {'k': 1}" + ZWSP),
    (([1], (2,), 3, True, 1.5, None), " [1] (2,) 3 True 1.5 None"),
])
def test_write_builds_one_text(session, values, expected):
    handle = qd.write(*values)
    assert content(session, handle)["markdown"] == expected


def test_write_hands_options_and_slots_through(session, monkeypatch):
    handle = qd.write("## Head\n", "cell {slot#x}", className="k")
    assert content(session, handle)["options"] == {"className": "k"}
    assert handle.slot() is handle.slot("x") and slot_ids(handle) == ["x"]
    # both names are looked up when write runs
    monkeypatch.setattr(write_module, "dedent", str.upper)
    monkeypatch.setattr(write_module, "markdown", lambda text, **kw: (text, kw))
    assert qd.write("a", b=1) == (" A", {"b": 1})
