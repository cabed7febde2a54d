"""The small components built on the component wrapper.

The wrapper is replaced by a recorder, so these tests see exactly what each
function hands to it: the fixed template, the data and the handlers. How the
browser draws them is covered by the browser tests.
"""
import types

import pytest

from quendal.qd_ui import outside


class Recorded:
    """Stands in for a component object: keeps what the wrapper was given."""

    def __init__(self, template, **options):
        self.template = template
        self.options = options
        self._data = dict(options.get("data") or {})
        self.id = f"c{len(made)}"
        made.append(self)


made = []


@pytest.fixture(autouse=True)
def recorder(monkeypatch):
    made.clear()
    monkeypatch.setattr(outside, "_vuetify", lambda: Recorded)
    return made


class FakeSlot:
    def __init__(self, owner_cid, index, sec_id=None, owner="columns"):
        self.id, self.index, self.sec_id, self.owner = owner_cid, index, sec_id, owner


@pytest.fixture
def slots(monkeypatch):
    import sys
    module = types.ModuleType("quendal.qd_core.container")
    module.inner_context = FakeSlot
    monkeypatch.setitem(sys.modules, "quendal.qd_core.container", module)


@pytest.mark.parametrize("call, key", [
    (lambda: outside.text("<b>x</b>{{ 1 }}"), "text"),
    (lambda: outside.link("<i>y</i>", "https://e.x"), "text"),
    (lambda: outside.alert("<script>", description="<img>"), "title"),
    (lambda: outside.metric("<b>", "1"), "label"),
    (lambda: outside.avatar(text="<u>"), "text"),
    (lambda: outside.empty("<p>"), "description"),
    (lambda: outside.wave_audio(title="<t>"), "title"),
])
def test_application_text_travels_in_data_never_in_the_template(call, key):
    res = call()
    value = res._data[key]
    assert value not in res.template
    # The template only names the data key; Vue interpolates it as text.
    assert "data." + key in res.template
    assert "v-html" not in res.template


@pytest.mark.parametrize("href, expected", [
    ("https://example.org/a?b=1", "https://example.org/a?b=1"),
    ("/docs", "/docs"),
    ("mailto:a@b.c", "mailto:a@b.c"),
    ("javascript:alert(1)", "#"),
    (" JavaScript:alert(1)", "#"),
    ("data:text/html,<script>", "#"),
    (None, ""),
])
def test_link_addresses_never_run_script(href, expected):
    assert outside.link("x", href)._data["href"] == expected


@pytest.mark.parametrize("size, height, cls", [
    (None, "8px", ""),
    (20, "20px", ""),
    ("2em", "2em", ""),
    ("mb-4", None, "mb-4"),
])
def test_space_takes_a_length_or_classes(size, height, cls):
    res = outside.space() if size is None else outside.space(size)
    assert (res._data["height"], res._data["space_class"]) == (height, cls)


def test_containers_mark_where_children_mount():
    for res in (outside.row(), outside.col(6), outside.center(), outside.grid(3), outside.empty()):
        assert 'data-content="true"' in res.template
        assert res.options.get("with_context", True) is not False
    assert outside.grid(3)._data["cols"] == 3
    with pytest.raises(ValueError):
        outside.grid(0)


def test_leaf_components_refuse_with_blocks():
    for res in (outside.text("a"), outside.image("u"), outside.link("a"), outside.alert("a"),
                outside.spacer(), outside.metric(), outside.chip("a"), outside.listitem("a")):
        assert res.options["with_context"] is False


def test_collapse_gives_header_and_content_slots_in_item_order(slots):
    res = outside.collapse(items=["", "Group B"], accordion=True)
    assert res._data["items"] == ["", "Group B"]
    assert res._data["accordion"] is True
    assert len(res.items) == 2
    for i, item in enumerate(res.items):
        ids = res._data["slot_ids"][i]
        assert (item.header.id, item.header.sec_id) == (res.id, ids["header"])
        assert (item.content.id, item.content.sec_id) == (res.id, ids["content"])
    # every slot element is a distinct element of the template's v-for
    all_ids = [v for ids in res._data["slot_ids"] for v in ids.values()]
    assert len(set(all_ids)) == 4
    assert ':id="data.slot_ids[i].header"' in res.template
    assert ':id="data.slot_ids[i].content"' in res.template


def test_collapse_without_items(slots):
    res = outside.collapse(items=[], accordion=True)
    assert res.items == [] and res._data["items"] == []


def test_value_components_store_the_browser_value_then_call_back():
    seen = []
    res = outside.autocomplete(["apple", "pear"], onchange=seen.append)
    handler = res.options["handlers"]["onchange"]
    event = types.SimpleNamespace(value="pear")
    handler(event)
    assert res._data["value"] == "pear" and seen == [event]

    res = outside.menu(["Home", {"label": "Docs", "index": "docs"}])
    assert res._data["items"][1] == {"label": "Docs", "index": "docs", "disabled": False}
    res.options["handlers"]["onselect"](types.SimpleNamespace(value="docs"))
    assert res._data["active"] == "docs"  # no callback given: nothing else happens


@pytest.mark.parametrize("factory, key, reports, calls", [
    # a pick and the blur after it report one choice twice: one change
    (lambda cb: outside.autocomplete(["apple", "pear"], onchange=cb), "onchange",
     ["pear", "pear", "apple", "", ""], ["pear", "apple", ""]),
    # picking the active menu item again is a click of its own
    (lambda cb: outside.menu(["a", "b"], onclick=cb), "onselect",
     ["a", "a", "b"], ["a", "a", "b"]),
])
def test_repeated_reports_of_one_value(factory, key, reports, calls):
    seen = []
    res = factory(lambda event: seen.append(event.value))
    for value in reports:
        res.options["handlers"][key](types.SimpleNamespace(value=value))
    assert seen == calls
    assert res._data["value" if key == "onchange" else "active"] == reports[-1]


@pytest.mark.parametrize("factory, key", [
    (lambda cb: outside.chip("a", "v", onclose=cb), "onclose"),
    (lambda cb: outside.listitem("a", onclick=cb), "onclick"),
])
def test_click_components_have_a_handler_only_with_a_callback(factory, key):
    seen = []
    res = factory(seen.append)
    res.options["handlers"][key]("ev")
    assert seen == ["ev"]
    assert factory(None).options["handlers"] is None
    # the callback itself is registered, so a callback without parameters
    # is called without the event
    def no_arguments():
        pass
    assert factory(no_arguments).options["handlers"][key] is no_arguments


@pytest.mark.parametrize("delta, colour_name, up", [
    ("+3", "normal", True), ("-3", "normal", False), ("+3", "inverse", True), ("1", "off", True),
])
def test_metric_delta_direction_and_colour(delta, colour_name, up):
    res = outside.metric("Sales", 10, delta, colour_name)
    expected = {("normal", True): outside._GOOD, ("normal", False): outside._BAD,
                ("inverse", True): outside._BAD, ("off", True): outside._OFF}[(colour_name, up)]
    assert res._data["delta_up"] is up and res._data["delta_css"] == expected
    assert res._data["value"] == "10"


def test_local_files_are_served_through_the_media_route(tmp_path, monkeypatch):
    import quendal.qd_core.utils as utils
    f = tmp_path / "a.png"
    f.write_bytes(b"x")
    monkeypatch.setattr(utils, "convertPath2Url", lambda p: "/media/k/a.png")
    assert outside.image(str(f))._data["src"] == "/media/k/a.png"
    assert outside.image("https://e.x/a.png")._data["src"] == "https://e.x/a.png"


def test_package_binds_these_functions():
    import quendal.qd_ui as qd_ui
    for name in outside.__all__:
        assert getattr(qd_ui, name) is getattr(outside, name)


def _real_wrapper():
    from quendal.qd_core.main import optional_module
    if optional_module("quendal.qd_core.vuetify") is None:
        pytest.skip("the component wrapper is not built")
    return optional_module("quendal.testing")


def test_with_the_real_wrapper_children_mount_in_the_panel_slots(monkeypatch):
    testing = _real_wrapper()
    monkeypatch.setattr(outside, "_vuetify", lambda: __import__(
        "quendal.qd_core.vuetify", fromlist=["vuetify"]).vuetify)
    with testing.Session() as s:
        panels = outside.collapse(items=["", "B"], accordion=True)
        with panels.items[1].content:
            inside = outside.text("x")
        with panels.items[0].header:
            head = outside.text("h")
        after = outside.space()
        ids = s.components[panels.id]["content"]["options"]["data"]["slot_ids"]
        assert s.components[inside.id]["parent"]["sec_id"] == ids[1]["content"]
        assert s.components[head.id]["parent"]["sec_id"] == ids[0]["header"]
        assert s.components[after.id]["parent"] in (None, "")
        with pytest.raises(TypeError):
            with outside.text("leaf"):
                pass
