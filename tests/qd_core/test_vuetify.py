"""The component data dictionary, the component object and single-file components."""
import base64
import copy
import gc
import importlib
import inspect
import json
import re
import weakref

import pytest

import quendal  # noqa: F401  (installs the package aliases)
from quendal.qd_core import main as core_main
from quendal.qd_core.component import props

V = importlib.import_module("quendal.qd_core.vuetify")
AutoUpdateDict = V.AutoUpdateDict
vuetify = V.vuetify


@pytest.fixture
def pushes(monkeypatch):
    """Ids handed to update_cm by the component object (module attribute, looked up per call)."""
    seen = []
    monkeypatch.setattr(V, "update_cm", seen.append)
    return seen


class Counter:
    def __init__(self):
        self.calls = 0

    def __call__(self):
        self.calls += 1


# ======================================================================== AutoUpdateDict


@pytest.mark.parametrize(
    "make, items",
    [
        (lambda cb: AutoUpdateDict(cb, {"a": 1}), {"a": 1}),
        (lambda cb: AutoUpdateDict(update_callback=cb, a=1), {"a": 1}),
        (lambda cb: AutoUpdateDict(cb, [("a", 1)], b=2), {"a": 1, "b": 2}),
        (lambda cb: AutoUpdateDict(), {}),
    ],
)
def test_data_dict_construction_discards_the_callback(make, items):
    cb = Counter()
    d = make(cb)
    assert dict(d) == items and isinstance(d, dict)
    assert d.__dict__ == {"_update_callback": None, "_needs_update": True}
    d["x"] = 1
    assert cb.calls == 0


@pytest.mark.parametrize(
    "args, kwargs",
    [((None, None), {}), ((None, {}, {}), {}), ((Counter(),), {"update_callback": None})],
)
def test_data_dict_constructor_errors(args, kwargs):
    with pytest.raises(TypeError):
        AutoUpdateDict(*args, **kwargs)


@pytest.mark.parametrize(
    "items, name, value, expected_items",
    [
        # options holds the dashed form: that entry is set, and the item under the name
        ({"options": {"label-width": "1"}}, "label_width", "2", {"options": {"label-width": "2"}, "label_width": "2"}),
        # neither form: the name joins options
        ({"options": {}}, "label_width", "2", {"options": {"label_width": "2"}, "label_width": "2"}),
        # the name itself wins over the dashed form
        ({"options": {"label_width": 0, "label-width": 0}}, "label_width", 5,
         {"options": {"label_width": 5, "label-width": 0}, "label_width": 5}),
        # no options: only the item
        ({}, "color", "red", {"color": "red"}),
        # an options item that is no dict takes no part
        ({"options": None}, "color", "red", {"options": None, "color": "red"}),
        # names of dict methods become items
        ({}, "items", 5, {"items": 5}),
    ],
)
def test_data_dict_public_attribute_writes(items, name, value, expected_items):
    d = AutoUpdateDict(None, items)
    d._needs_update = False
    setattr(d, name, value)
    assert dict(d) == expected_items
    assert d._needs_update is True


@pytest.mark.parametrize("name", ["_prop_callbacks", "already_there"])
def test_data_dict_private_and_existing_attributes_stay_attributes(name):
    d = AutoUpdateDict(None, {"a": 1})
    d.__dict__["already_there"] = 0
    d._needs_update = False
    setattr(d, name, [1])
    assert getattr(d, name) == [1] and d.__dict__[name] == [1]
    assert dict(d) == {"a": 1} and d._needs_update is False


def test_data_dict_attribute_reads():
    d = AutoUpdateDict(None, {"label": "L", "options": {"size": "s", "label": "from options"}, "items": 1})
    assert d.label == "L"  # items win over options
    assert d.size == "s"
    assert callable(d.items) and d["items"] == 1  # the dict's methods win over items
    with pytest.raises(AttributeError) as err:
        d.nothing
    assert str(err.value) == "'AutoUpdateDict' object has no attribute 'nothing'"

    class Sub(AutoUpdateDict):
        pass

    with pytest.raises(AttributeError, match="^'AutoUpdateDict' object has no attribute 'x'$"):
        Sub().x
    assert not hasattr(d, "__setstate__")


@pytest.mark.parametrize(
    "operation, calls, flags",
    [
        (lambda d: d.update(a=1, b=2, c=3), 1, True),
        (lambda d: d.update({"a": 1}, b=2), 1, True),
        (lambda d: [d.__setitem__(k, 1) for k in "abc"], 3, True),
        (lambda d: setattr(d, "label", "x"), 1, True),
        (lambda d: d.pop("k"), 0, False),
        (lambda d: d.__delitem__("k"), 0, False),
        (lambda d: d.setdefault("new", 1), 0, False),
        (lambda d: d.clear(), 0, False),
        (lambda d: setattr(d, "_private", 1), 0, False),
    ],
)
def test_data_dict_which_operations_flag_and_call_back(operation, calls, flags):
    d = AutoUpdateDict(None, {"k": 0})
    cb = Counter()
    d._update_callback = cb
    d._needs_update = False
    operation(d)
    assert cb.calls == calls
    assert d._needs_update is flags


@pytest.mark.parametrize(
    "fault, message",
    [
        (lambda: hash(AutoUpdateDict()), "unhashable type: 'AutoUpdateDict'"),
        (lambda: delattr(AutoUpdateDict(), "nothing"), "'AutoUpdateDict' object has no attribute 'nothing'"),
        (lambda: AutoUpdateDict()(), "'AutoUpdateDict' object is not callable"),
        (lambda: vuetify.nothing, "type object 'vuetify' has no attribute 'nothing'"),
    ],
)
def test_interpreter_messages_name_the_class_as_a_class_statement_would(fault, message):
    with pytest.raises((TypeError, AttributeError)) as err:
        fault()
    assert str(err.value) == message
    assert AutoUpdateDict.__module__ == "quendal.qd_core.vuetify" and vuetify.__qualname__ == "vuetify"


def test_data_dict_callback_errors_reach_the_writer_after_the_store():
    d = AutoUpdateDict()
    d._needs_update = False

    def boom():
        raise RuntimeError("cb")

    d._update_callback = boom
    with pytest.raises(RuntimeError, match="cb"):
        d["a"] = 1
    assert d["a"] == 1 and d._needs_update is True


def test_data_dict_subclass_overrides_see_attribute_writes():
    seen = []

    class Sub(AutoUpdateDict):
        def __setitem__(self, key, value):
            seen.append(key)
            super().__setitem__(key, value)

    d = Sub(None, {"options": {"size-x": 1}})
    d._needs_update = False
    d.size_x = 2
    d.plain = 3
    assert seen == ["size_x", "plain"]
    assert d == {"options": {"size-x": 2, "plain": 3}, "size_x": 2, "plain": 3} and d._needs_update is True


def test_data_dict_derived_in_another_extension_module_keeps_its_rules():
    selftest = importlib.import_module("quendal._common_selftest")
    TableData = selftest.derive_dict_type("quendal.qd_ui.table.TableData", AutoUpdateDict)
    d = TableData(None, {"options": {"page-size": 10}})
    cb = Counter()
    d._update_callback = cb
    d.page_size = 20
    assert d == {"options": {"page-size": 20}, "page_size": 20} and cb.calls == 1
    assert d._needs_update is True and isinstance(d, AutoUpdateDict)
    with pytest.raises(AttributeError, match="'AutoUpdateDict' object has no attribute 'x'"):
        d.x
    owner = type("Owner", (), {})()
    d["owner"], owner.d = owner, d
    ref = weakref.ref(owner)
    del owner, d
    gc.collect()
    assert ref() is None


def test_data_dict_copies_json_and_isinstance():
    cb = Counter()
    inner = AutoUpdateDict(None, {"n": [1, 2]})
    d = AutoUpdateDict(None, {"a": [1], "nested": inner})
    d._update_callback = cb
    d._needs_update = False
    c = copy.deepcopy(d)
    assert type(c) is AutoUpdateDict and c == d and c["a"] is not d["a"]
    assert type(c["nested"]) is AutoUpdateDict and c["nested"]["n"] is not inner["n"]
    assert c._needs_update is False and cb.calls == 0
    s = copy.copy(d)
    assert s == d and s["a"] is d["a"] and cb.calls == 0
    assert json.loads(json.dumps(d)) == {"a": [1], "nested": {"n": [1, 2]}}
    assert isinstance(d, dict) and isinstance(c, AutoUpdateDict)

    class Sub(AutoUpdateDict):
        pass

    sub = Sub(None, {"x": 1})
    sub.extra = 1
    assert type(copy.deepcopy(sub)) is Sub and copy.deepcopy(sub).extra == 1


def test_data_dict_cycle_through_its_callback_is_collected():
    class Owner:
        pass

    owner = Owner()
    owner.data = AutoUpdateDict()
    owner.data._update_callback = lambda: owner
    owner.data["self"] = owner
    ref = weakref.ref(owner)
    del owner
    gc.collect()
    assert ref() is None


# ======================================================================== vuetify: construction


def options_of(comp):
    return comp.resource["content"]["options"]


@pytest.mark.parametrize(
    "kwargs, data, options",
    [
        ({}, {}, {"data": {}, "visible": True}),
        (
            {"data": {"x": 1}, "label": "L", "class_": "c", "handlers": {"click": print}, "visible": False},
            {"x": 1, "label": "L"},
            {"data": {"x": 1, "label": "L"}, "label": "L", "handlers": {"click": print}, "visible": False, "class": "c"},
        ),
        (
            {"css_class": "main", "className": "other"},
            {"_css_class": "main", "className": "other"},
            {"className": "other", "data": {"_css_class": "main", "className": "other"}, "visible": True},
        ),
        ({"css_class": "", "className": "other"}, {"_css_class": "other"}, {"data": {"_css_class": "other"}, "visible": True}),
        ({"css_class": None}, {}, {"data": {}, "visible": True}),
        (
            {"with_context": False, "bind": None, "size": 3},
            {"size": 3},
            {"with_context": False, "bind": None, "size": 3, "data": {"size": 3}, "visible": True},
        ),
    ],
)
def test_construction_options_and_data(session, kwargs, data, options):
    comp = vuetify("<div/>", **kwargs)
    assert dict(comp.data) == data
    assert options_of(comp) == options
    assert options_of(comp)["data"] is comp._data
    assert comp._with_context is kwargs.get("with_context", True)


def test_construction_registers_one_vuetify_record(session):
    handlers = {"click": print}
    comp = vuetify("<el-button/>", handlers=handlers)
    record = session.components[comp.id]
    assert comp.resource is record
    assert record["type"] == "vuetify" and record["handlers"] is handlers
    assert list(record["content"]) == ["template", "options"]
    assert record["content"]["template"] == "<el-button/>"
    assert isinstance(comp.props, props) and comp.props.id == comp.id
    assert type(comp._data) is AutoUpdateDict


def test_construction_writes_css_class_into_the_callers_data(session):
    mine = {"a": 1}
    comp = vuetify("<div/>", data=mine, css_class="k")
    assert mine == {"a": 1, "_css_class": "k"} and comp._data is not mine


@pytest.mark.parametrize("bad", [None, 5])
def test_data_option_the_dict_cannot_take_registers_nothing(session, bad):
    with pytest.raises(TypeError):
        vuetify("<div/>", data=bad)
    assert session.components == {}


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("a", "b"), {}), (("a",), {"component_str": "b"})],
)
def test_constructor_argument_errors(session, args, kwargs):
    with pytest.raises(TypeError):
        vuetify(*args, **kwargs)


def test_component_str_by_keyword(session):
    assert vuetify(component_str="<p/>").resource["content"]["template"] == "<p/>"


# ======================================================================== vuetify: reactive bindings


class Binding:
    """What a read of a State attribute gives."""

    def __init__(self, value, log):
        self._state = object()
        self._attr_name = "v"
        self.value = value
        self.log = log

    def bind_to(self, comp, key):
        self.log.append((self.value, comp.id, key, comp.resource is not None))


class AnswersEverything:
    """A mapping-like view that answers every attribute with None."""

    def __getattr__(self, name):
        return None


def test_bindings_are_replaced_then_bound_options_first(session):
    log = []
    data = {"d": Binding("dv", log), "plain": 1}
    comp = vuetify("<div/>", label=Binding("lv", log), data=data, other=2)
    assert options_of(comp)["label"] == "lv" and comp.data["label"] == "lv"
    assert data["d"] == "dv" and comp.data["d"] == "dv"  # replaced in the caller's dict too
    assert log == [("lv", comp.id, "label", True), ("dv", comp.id, "d", True)]


def test_objects_answering_every_attribute_are_no_bindings(session):
    view = AnswersEverything()
    comp = vuetify("<div/>", store=view, data={"inner": view})
    assert options_of(comp)["store"] is view
    assert comp.data["inner"] is view and comp.data["store"] is view


def test_binding_without_bind_to_is_replaced_only(session):
    class Plain:
        _state = 1
        _attr_name = "x"
        value = 7

    comp = vuetify("<div/>", n=Plain())
    assert comp.data["n"] == 7


def test_bind_hook_runs_with_the_component(session):
    seen = []

    class Hook:
        def bind(self, comp):
            seen.append(comp.id)

    comp = vuetify("<div/>", bind=Hook())
    vuetify("<div/>", bind=object())  # no bind method: nothing
    assert seen == [comp.id] and "bind" not in comp.data


class FailingBinding:
    _state = object()
    _attr_name = "v"
    value = 1

    def bind_to(self, comp, key):
        raise LookupError("bind_to")


class FailingHook:
    def bind(self, comp):
        raise LookupError("bind")


@pytest.mark.parametrize(
    "kwargs, manager_refuses, registered",
    [({}, True, 0), ({"label": FailingBinding()}, False, 1), ({"bind": FailingHook()}, False, 1)],
)
def test_failures_of_registration_binding_and_hook_propagate(session, monkeypatch, kwargs, manager_refuses,
                                                            registered):
    if manager_refuses:
        def refuse(*args, **kw):
            raise LookupError("add_component")

        monkeypatch.setattr(session.manager, "add_component", refuse)
    with pytest.raises(LookupError):
        vuetify("<div/>", **kwargs)
    assert len(session.components) == registered


# ======================================================================== vuetify: writes and pushes


def noop():
    pass


@pytest.mark.parametrize(
    "actions, expected",
    [
        ([lambda c: setattr(c, "label", "x")], 1),
        ([lambda c: setattr(c, "label", "x"), lambda c: setattr(c, "label", "y")], 2),
        ([lambda c: setattr(c, "onclick", noop), lambda c: setattr(c, "onclick", 5)], 0),
        ([lambda c: setattr(c, "visible", False)], 1),
        ([lambda c: setattr(c, "value", 3)], 1),
        ([lambda c: setattr(c, "_private", 1), lambda c: setattr(c, "id", c.id)], 0),
        ([lambda c: setattr(c, "start", 1)], 0),  # a method name: an instance attribute
        # replacing the data pushes; the copy counts as changed, so the next read pushes again
        ([lambda c: setattr(c, "data", {"a": 1})], 1),
        ([lambda c: setattr(c, "data", {"a": 1}), lambda c: c.visible], 2),
        ([lambda c: setattr(c, "prop", {"a": 1}), lambda c: c.value], 2),
        # a fresh component counts as changed: the first check pushes it once
        ([lambda c: c.data, lambda c: c.data], 1),
        # after a push, direct writes on the data only flag it ...
        ([lambda c: c.value, lambda c: c.prop.__setitem__("y", 1)], 1),
        # ... and the next property read pushes once
        ([lambda c: c.value, lambda c: c.prop.__setitem__("y", 1), lambda c: c.value, lambda c: c.value], 2),
        ([lambda c: c.value, lambda c: setattr(c.data, "label", "z"), lambda c: c._check_data_update()], 2),
        # plain attribute reads push nothing
        ([lambda c: c.label], 0),
    ],
)
def test_which_writes_push(session, pushes, actions, expected):
    comp = vuetify("<div/>", label="L")
    for act in actions:
        act(comp)
    assert pushes == [comp.id] * expected


def test_write_then_push_relinks_the_data_into_the_record(session, pushes):
    comp = vuetify("<div/>", label="L")
    comp.label = "new"
    assert options_of(comp)["data"] is comp._data and comp._data["label"] == "new"
    comp.onclick = noop
    assert comp.__dict__["onclick"] is noop and "onclick" not in comp._data
    comp.onclick = "text"
    assert comp.__dict__["onclick"] == "text" and "onclick" not in comp._data


def test_data_setter_keeps_data_dict_instances(session, pushes):
    class TableData(AutoUpdateDict):
        pass

    comp = vuetify("<div/>")
    mine = TableData(None, {"rows": []})
    comp.data = mine
    assert comp.data is mine and options_of(comp)["data"] is mine
    plain = {"a": 1}
    comp.prop = plain
    assert type(comp.prop) is AutoUpdateDict and comp.prop == plain and comp.prop is not plain


def test_bindings_installed_on_the_data_stay_when_it_is_replaced(session, pushes):
    comp = vuetify("<div/>")
    data = comp.data
    data._prop_callbacks = {"x": noop}
    comp.data = data
    assert comp.data._prop_callbacks == {"x": noop}


def test_update_check_through_the_session_core_sends_the_record(session):
    comp = vuetify("<div/>", label="L")
    session.flush()
    comp.label = "pushed"
    frames = session.flush()
    assert [f["components"][0]["content"]["options"]["data"]["label"] for f in frames] == ["pushed"]


# ======================================================================== vuetify: reads


def test_reads(session, pushes):
    comp = vuetify("<div/>", label="L")
    comp.value  # the first push
    assert comp.value is None
    assert comp.label == "L" and pushes == [comp.id]
    for name in ["missing", "_private", "props_x"]:
        with pytest.raises(AttributeError) as err:
            getattr(comp, name)
        assert str(err.value) == f"'vuetify' object has no attribute '{name}'"


@pytest.mark.parametrize(
    "kwargs, data_item, expected",
    [({}, None, True), ({"visible": False}, None, False), ({"visible": False}, True, True)],
)
def test_visible_reads_the_data_item_else_the_option(session, kwargs, data_item, expected):
    comp = vuetify("<div/>", **kwargs)
    if data_item is not None:
        comp._data["visible"] = data_item
    assert comp.visible is expected


def test_error_messages_name_the_subclass_and_subclass_properties_work(session, pushes):
    class mybutton(vuetify):
        @property
        def label2(self):
            return "prop"

    comp = mybutton("<div/>", with_context=False)
    with pytest.raises(AttributeError, match="^'mybutton' object has no attribute 'nothing'$"):
        comp.nothing
    with pytest.raises(TypeError, match="^'mybutton' object does not support the 'with' statement$"):
        comp.start()
    assert comp.label2 == "prop"


def test_half_built_object_raises_attribute_errors_not_recursion():
    comp = vuetify.__new__(vuetify)
    with pytest.raises(AttributeError, match="'vuetify' object has no attribute"):
        comp.label
    with pytest.raises(AttributeError):
        comp.label = "x"
    comp._check_data_update()  # nothing to check


def test_component_objects_take_methods_and_cycles_are_collected(session):
    comp = vuetify("<div/>")

    def reset(self):
        return self.id

    comp.reset = reset.__get__(comp)
    assert comp.reset() == comp.id and "reset" in vars(comp)
    comp._data["onchange"] = lambda: comp  # component -> data -> callback -> component
    ref = weakref.ref(comp)
    del comp
    session.components.clear()
    gc.collect()
    assert ref() is None


# ======================================================================== vuetify: containers


def test_with_start_and_end(session):
    stack = session.manager.container_stack
    comp = vuetify("<div/>")
    with comp as target:
        assert target is None and stack == [comp.id]
        child = vuetify("<span/>")
    assert stack == [] and session.components[child.id]["parent"] == comp.id
    assert comp.start() is comp and stack == [comp.id]
    assert comp.end() is comp and stack == []
    with pytest.raises(KeyError):
        with comp:
            raise KeyError("inside")
    assert stack == []
    with pytest.raises(IndexError):
        comp.end()
    with pytest.raises(TypeError):
        comp.__exit__(None, None)


def test_with_on_a_component_without_context(session):
    stack = session.manager.container_stack
    comp = vuetify("<div/>", with_context=False)
    for open_it in (lambda: comp.__enter__(), lambda: comp.start()):
        with pytest.raises(TypeError) as err:
            open_it()
        assert str(err.value) == "'vuetify' object does not support the 'with' statement"
    assert stack == []
    stack.append("other")
    assert comp.end() is comp and stack == ["other"]


# ======================================================================== loadvue


def test_loadvue_text_is_a_base64_data_url(session):
    text = "<template><p>你好 é</p></template>"
    handle = V.loadvue(text)
    record = session.components[handle.id]
    assert record["type"] == "vue_file" and list(record["content"]) == ["vuefile", "data"]
    url = record["content"]["vuefile"]
    prefix = "data:text/plain;base64,"
    assert url == prefix + base64.b64encode(text.encode("utf-8")).decode("ascii")
    assert re.fullmatch(r"[A-Za-z0-9+/=]*", url[len(prefix):])
    assert record["content"]["data"] is None and handle.data is None


def test_loadvue_path_wins(session, monkeypatch):
    monkeypatch.setattr(V, "convertPath2Url", lambda p: "/media/" + p)
    handle = V.loadvue("<t/>", path="x.vue", data={"a": 1}, handlers={"go": print})
    record = session.components[handle.id]
    assert record["content"] == {"vuefile": "/media/x.vue", "data": {"a": 1}}
    assert record["handlers"] == {"go": print}


def test_loadvue_handle_class_is_new_per_call(session):
    a, b = V.loadvue("<a/>"), V.loadvue("<b/>")
    assert type(a).__name__ == "myprops" and type(a) is not type(b)
    assert issubclass(type(a), props) and a.id != b.id


def test_loadvue_handle_data_reads_and_writes_the_record(session, monkeypatch):
    sent = []
    monkeypatch.setattr(core_main, "update_cm", sent.append)
    handle = V.loadvue("<a/>", data={"n": 1})
    new = {"n": 2}
    handle.data = new
    assert session.components[handle.id]["content"]["data"] is new
    assert handle.data is new and sent == [handle.id]
    session.components.pop(handle.id)
    with pytest.raises(KeyError):
        handle.data
    with pytest.raises(KeyError):
        handle.data = 1


def test_loadvue_without_text_or_path_registers_nothing(session):
    with pytest.raises(AttributeError, match="encode"):
        V.loadvue()
    assert session.components == {}


def test_names_are_late_bound(session, monkeypatch):
    calls = []

    class FakeManager:
        container_stack = []
        components = {}

        def add_component(self, kind, content, handlers):
            calls.append(kind)
            return {"id": "fake", "content": content}

    monkeypatch.setattr(V, "getcm", FakeManager)
    comp = vuetify("<div/>")
    V.loadvue("<a/>")
    assert calls == ["vuetify", "vue_file"] and comp.id == "fake"
    assert inspect.isfunction(type(V.loadvue("x")).data.fget)
