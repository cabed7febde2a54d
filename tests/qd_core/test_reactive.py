import gc
import math
import weakref

import pytest

reactive = pytest.importorskip("quendal.qd_core.reactive")
from quendal.qd_core import main as core_main  # noqa: E402
from quendal.qd_core.template import AutoUpdateDict  # noqa: E402

State = reactive.State
ReactiveValue = reactive.ReactiveValue
StatePropBinding = reactive.StatePropBinding


class Comp:
    """The smallest object a binding accepts: a data dictionary, a `prop` view and an id."""

    def __init__(self, cid, **data):
        self._data = AutoUpdateDict(None, data)
        self.id = cid

    @property
    def prop(self):
        return self._data


@pytest.fixture
def pushed(monkeypatch):
    """The ids handed to the session core's update_cm."""
    ids = []
    monkeypatch.setattr(core_main, "update_cm", ids.append)
    return ids


def recorder(state, name):
    seen = []
    state.get_reactive(name).add_callback(seen.append)
    return seen


# --------------------------------------------------------------------------
# State, ReactiveValue, StatePropBinding


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: State(a=1, b=2), "State({'a': 1, 'b': 2})"),
        (lambda: State(a=1, b=2).a, "StatePropBinding(State({'a': 1, 'b': 2}), 'a')"),
        (lambda: State(), "State({})"),
        (lambda: State(t="x", n=None), "State({'t': 'x', 'n': None})"),
        (lambda: ReactiveValue(5), "Reactive(5)"),
        (lambda: ReactiveValue("x"), "Reactive(x)"),
        (lambda: ReactiveValue(), "Reactive(None)"),
    ],
)
def test_text_forms(make, text):
    obj = make()
    assert str(obj) == text and repr(obj) == text


def test_state_attributes_and_bindings():
    s = State(a=1, b=[2])
    assert set(vars(s)) == {"_reactive_data", "_component_bindings"}
    assert list(s._reactive_data) == ["a", "b"] and s._component_bindings == {}

    first, second = s.a, s.a
    assert type(first) is StatePropBinding and first is not second
    assert first._state is s and first._attr_name == "a" and first.value == 1
    assert s.get_value("b") == [2] and s.get_reactive("a") is s._reactive_data["a"]

    first.value = 7
    assert s.get_value("a") == 7
    s.c = "new"  # a new name creates an attribute
    assert list(s._reactive_data) == ["a", "b", "c"] and s.c.value == "new"


@pytest.mark.parametrize(
    "call",
    [lambda s: s.size, lambda s: s.get_value("size"), lambda s: s.get_reactive("size"),
     lambda s: s.watch("size")(print), lambda s: s.watch(("size",))(print)],
)
def test_missing_attribute_error(call):
    with pytest.raises(AttributeError) as info:
        call(State(a=1))
    assert str(info.value) == "'State' object has no attribute 'size'"


def test_member_names_as_attributes():
    s = State()
    for name in ("update", "watch", "get_value", "get_reactive"):
        setattr(s, name, name.upper())
        assert callable(getattr(s, name))
        assert s.get_value(name) == name.upper()


def test_positional_arguments_are_refused():
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        State({"a": 1})
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        State(a=1).update({"a": 2})


class Opaque:
    """Compares unequal to nothing by raising."""

    def __ne__(self, other):
        raise ValueError("no comparison")


def numpy_values():
    np = pytest.importorskip("numpy")
    return np.array([1, 2, 3]), np.array([1, 2, 3])


def frame_values():
    pd = pytest.importorskip("pandas")
    return pd.DataFrame({"x": [1, 2]}), pd.DataFrame({"x": [1, 2, 3]})


def same_list():
    lst = [1]
    return lst, lst


@pytest.mark.parametrize(
    "values, called",
    [
        (lambda: (1, 1), False),
        (lambda: (1, 1.0), False),
        (lambda: (1, 2), True),
        (lambda: ("a", "a"), False),
        (same_list, False),
        (lambda: (math.nan, math.nan), True),
        (lambda: (None, Opaque()), True),
        (lambda: (Opaque(), None), True),
        (numpy_values, True),
        (frame_values, True),
    ],
    ids=["int", "int-float", "changed", "str", "same-list", "nan", "raises-right", "raises-left",
         "ndarray", "dataframe"],
)
def test_callbacks_only_on_change(values, called):
    old, new = values()
    s = State(v=old)
    seen = recorder(s, "v")
    s.v = new
    assert s.get_value("v") is (new if called else old)
    assert len(seen) == (1 if called else 0)
    if called:
        assert seen[0] is new


def test_same_list_changed_in_place_is_no_change_but_update_calls():
    items = [1]
    s = State(items=items)
    seen = recorder(s, "items")
    items.append(2)
    s.items = items
    assert seen == []
    s.update(items=items)
    assert seen == [[1, 2]]


def test_reactive_value_callback_list():
    first = []
    rv = ReactiveValue(0, first.append)
    assert rv._callbacks == [first.append]
    assert ReactiveValue(0, 0)._callbacks == []

    second = []
    rv.add_callback(second.append)
    rv.add_callback(second.append)  # equal: kept once
    rv.value = 1
    assert first == [1] and second == [1]
    rv.remove_callback(first.append)
    rv.remove_callback(first.append)  # no longer there: nothing happens
    rv.value = 2
    assert first == [1] and second == [1, 2]

    old = rv._callbacks
    rv.clear_callbacks()
    assert rv._callbacks == [] and rv._callbacks is not old and old == [second.append]


def test_plain_write_callback_error_propagates():
    s = State(v=1)
    after = []

    def bad(value):
        raise RuntimeError("push failed")

    s.get_reactive("v").add_callback(bad)
    s.get_reactive("v").add_callback(after.append)
    with pytest.raises(RuntimeError, match="push failed"):
        s.v = 2
    assert s.get_value("v") == 2 and after == []


def test_update_stores_all_values_before_any_callback():
    s = State(a=0, b=0)
    seen = []
    s.get_reactive("a").add_callback(lambda v: seen.append(("a", s.get_value("a"), s.get_value("b"))))
    s.get_reactive("b").add_callback(lambda v: seen.append(("b", s.get_value("a"), s.get_value("b"))))
    assert s.update(a=1, b=2, c=3) is None
    assert seen == [("a", 1, 2), ("b", 1, 2)]
    assert "c" not in s._reactive_data
    s.update(a=1)  # unchanged, called all the same
    assert seen[-1] == ("a", 1, 2)


def test_update_reports_a_failing_callback_and_goes_on(capsys):
    s = State(a=0, b=0)
    later = recorder(s, "b")

    def broken(value):
        raise KeyError("gone")

    s.get_reactive("a").add_callback(broken)
    after = recorder(s, "a")
    s.update(a=5, b=6)
    out, err = capsys.readouterr()
    assert out == "[State.update] Callback error for 'a': 'gone'\n"
    assert err.startswith("Traceback (most recent call last):\n")
    assert "in broken" in err and err.endswith("KeyError: 'gone'\n")
    assert after == [5] and later == [6]


def test_update_lets_non_ordinary_exceptions_through():
    class Stop(BaseException):
        pass

    s = State(a=0)

    def stop(value):
        raise Stop()

    s.get_reactive("a").add_callback(stop)
    with pytest.raises(Stop):
        s.update(a=1)


@pytest.mark.parametrize(
    "spec, expected",
    [
        ("a", [(1,)]),
        (["a"], [("a", 1)]),
        (("a",), [("a", 1)]),
        ("*", [("a", 1)]),
    ],
)
def test_watch_forms(spec, expected):
    s = State(a=0, b=0)
    seen = []

    def watcher(*args):
        seen.append(args)

    assert s.watch(spec)(watcher) is watcher
    s.a = 1
    assert seen == expected


def test_watch_registration_rules():
    empty = State()
    empty.watch("*")(print)
    empty.x = 1
    assert empty.get_reactive("x")._callbacks == []

    s = State(a=0, b=0)
    with pytest.raises(AttributeError):
        s.watch(["a", "missing", "b"])(print)
    assert len(s.get_reactive("a")._callbacks) == 1 and s.get_reactive("b")._callbacks == []

    def single(value):
        pass

    s.watch("b")(single)
    s.watch("b")(single)
    assert s.get_reactive("b")._callbacks == [single]
    s.watch("*")(single)
    s.watch("*")(single)  # every wrapper is new
    assert len(s.get_reactive("b")._callbacks) == 3


# --------------------------------------------------------------------------
# binding a state attribute to a component


def test_initial_push(pushed):
    s = State(v=3)
    c = Comp("c1", v=0)
    assert s.v.bind_to(c, "v") is None
    assert c._data["v"] == 3 and pushed == ["c1"]
    assert c._data._updating_from_state is False
    assert list(c._data._prop_callbacks) == ["v"]
    assert c._data._update_callback is not None
    assert s.get_value("v") == 3


@pytest.mark.parametrize(
    "state_value, entered, expected",
    [
        (3, "5", 5),
        (3, "2.5", 2.5),
        (3, " 7 ", 7),
        (3, "1e3", "1e3"),
        (3, "abc", "abc"),
        (1.5, "2", 2),
        ("5", 5, 5),
        (True, "1", True),
        (True, "0", 0),
        (True, "false", "false"),
        (None, "5", "5"),
    ],
)
def test_user_edit_converts_like_the_state(pushed, state_value, entered, expected):
    s = State(v=state_value)
    c = Comp("c1")
    s.v.bind_to(c, "v")
    pushed.clear()
    c._data["v"] = entered
    got = s.get_value("v")
    assert got == expected and type(got) is type(expected)
    changed = type(expected) is not type(state_value) or expected != state_value
    assert pushed == (["c1"] if changed else [])
    if changed:
        assert c._data["v"] is got  # pushed back into the edited component


def test_two_components_on_one_attribute(pushed):
    s = State(v=1)
    one, two = Comp("c1"), Comp("c2")
    s.v.bind_to(one, "v")
    s.v.bind_to(two, "value")
    pushed.clear()

    s.v = 2
    assert one._data["v"] == 2 and two._data["value"] == 2 and pushed == ["c1", "c2"]

    pushed.clear()
    one._data["v"] = "9"
    assert s.get_value("v") == 9 and two._data["value"] == 9 and one._data["v"] == 9
    assert pushed == ["c1", "c2"]

    pushed.clear()
    two._data["other"] = "x"  # not a bound key: nothing to change
    assert s.get_value("v") == 9 and pushed == []


def test_second_key_of_one_component_pulls_too(pushed):
    s = State(a=1, b="x")
    c = Comp("c1")
    s.a.bind_to(c, "num")
    s.b.bind_to(c, "text")
    assert list(c._data._prop_callbacks) == ["num", "text"]
    c._data["num"] = "4"
    c._data["text"] = "y"
    assert s.get_value("a") == 4 and s.get_value("b") == "y"


def test_rebinding_the_same_pair_keeps_one_push(pushed):
    s = State(v=1)
    c = Comp("c1")
    for _ in range(3):
        s.v.bind_to(c, "value")  # attribute and key differ
    assert len(s.get_reactive("v")._callbacks) == 1
    pushed.clear()
    s.v = 2
    assert pushed == ["c1"]


def test_one_attribute_on_two_keys_of_one_component(pushed):
    s = State(v=1)
    c = Comp("c1")
    s.v.bind_to(c, "x")
    s.v.bind_to(c, "y")
    pushed.clear()
    s.v = 5
    assert c._data["x"] == 5 and c._data["y"] == 5 and pushed == ["c1", "c1"]


def test_key_bound_again_keeps_its_first_pull(pushed):
    s = State(a=1, b=2)
    c = Comp("c1")
    s.a.bind_to(c, "k")
    s.b.bind_to(c, "k")  # pushes b into k, but k still pulls into a
    assert c._data["k"] == 2
    c._data["k"] = "8"
    assert s.get_value("a") == 8 and s.get_value("b") == 2


class PlainData:
    """Its data is a plain dict, which cannot keep the binding's attributes."""

    def __init__(self):
        self._data = {}
        self.id = "plain"


@pytest.mark.parametrize("component", [object, PlainData], ids=["no data", "plain dict"])
def test_binding_without_data_dictionary_registers_nothing(pushed, component):
    s = State(v=1)
    with pytest.raises(AttributeError):
        s.v.bind_to(component(), "v")
    assert s.get_reactive("v")._callbacks == [] and s._component_bindings == {}
    s.v = 2  # later writes still work
    assert s.get_value("v") == 2


def test_failing_update_cm_lowers_the_guard(monkeypatch, capsys):
    def fail(cid):
        raise RuntimeError("session gone")

    s = State(v=1)
    c = Comp("c1")
    s.v.bind_to(c, "v")
    monkeypatch.setattr(core_main, "update_cm", fail)
    with pytest.raises(RuntimeError, match="session gone"):
        s.v = 2
    assert c._data["v"] == 2 and c._data._updating_from_state is False
    s.update(v=3)
    assert capsys.readouterr().out == "[State.update] Callback error for 'v': session gone\n"


@pytest.mark.parametrize("values", [numpy_values, frame_values], ids=["ndarray", "dataframe"])
def test_user_edit_with_values_that_cannot_be_told_equal(pushed, values):
    old, new = values()
    s = State(v=old)
    c = Comp("c1")
    s.v.bind_to(c, "v")
    pushed.clear()
    c._data["v"] = new
    assert s.get_value("v") is new and pushed == ["c1"]


def test_pull_ignores_lookup_errors_of_the_state(pushed):
    s = State(v=1)
    c = Comp("c1")
    s.v.bind_to(c, "v")

    def lookup_fails(value):
        raise KeyError(value)

    s.get_reactive("v").add_callback(lookup_fails)
    c._data["v"] = "3"  # the state write runs the failing watcher: swallowed by the pull
    assert s.get_value("v") == 3


def test_bound_components_are_collected(pushed):
    s = State(v=0)
    comps = [Comp(f"c{i}") for i in range(1000)]
    for c in comps:
        s.v.bind_to(c, "v")
    s.v = 1
    assert all(c._data["v"] == 1 for c in comps)
    refs = [weakref.ref(c) for c in comps]
    state_ref = weakref.ref(s)
    del comps, c, s
    gc.collect()
    assert state_ref() is None
    assert all(r() is None for r in refs)


def test_bound_vuetify_components_are_collected_after_their_records_go():
    vuetify = pytest.importorskip("quendal.qd_core.vuetify").vuetify
    testing = pytest.importorskip("quendal.testing")
    with testing.Session() as session:
        s = State(v="a")
        comps = [vuetify("<span>{{ value }}</span>", value=s.v) for _ in range(1000)]
        assert all(c.value == "a" for c in comps)
        s.v = "b"
        assert all(c._data["value"] == "b" for c in comps)
        comps[0]._data["value"] = "typed"  # a user edit reaches every bound component
        assert s.get_value("v") == "typed" and comps[-1]._data["value"] == "typed"
        session.flush()

        refs = [weakref.ref(c) for c in comps]
        del comps, s
        session.components.clear()  # what a page reload does to the records
        gc.collect()
        assert all(r() is None for r in refs)


def write_state(s, comps):
    s.v = "b"


def update_state(s, comps):
    s.update(v="b")


def user_edit(s, comps):
    comps[0]._data["value"] = "b"  # what a component's event handler stores


@pytest.mark.parametrize("write", [write_state, update_state, user_edit])
def test_one_change_reaches_each_bound_component_once(write):
    """One frame per bound component and change: the push neither sends the same record twice
    nor leaves it flagged for a repeat at the component's next update check."""
    vuetify = pytest.importorskip("quendal.qd_core.vuetify").vuetify
    testing = pytest.importorskip("quendal.testing")
    with testing.Session() as session:
        s = State(v="a")
        comps = [vuetify("<span>{{ value }}</span>", value=s.v) for _ in range(2)]
        session.flush()
        write(s, comps)
        frames = session.flush()
        sent = [(c["id"], c["content"]["options"]["data"]["value"]) for f in frames for c in f["components"]]
        assert sorted(sent) == sorted((c.id, "b") for c in comps)
        assert [c.value for c in comps] == ["b", "b"]  # an update check: nothing left to send
        assert session.flush() == []


def test_a_bindings_value_asks_what_a_subclass_or_a_patch_changed(monkeypatch):
    class Logged(State):
        def get_value(self, name):
            return ("logged", super().get_value(name))

    class Shifted(State):
        def get_reactive(self, name):
            return ReactiveValue(100)

    assert State(n=1).n.value == 1
    assert Logged(n=1).n.value == ("logged", 1)
    assert Shifted(n=1).n.value == 100
    s = State(n=1)
    monkeypatch.setattr(ReactiveValue, "value", property(lambda rv: "patched"))
    assert s.n.value == "patched"
    monkeypatch.undo()
    with pytest.raises(AttributeError):
        StatePropBinding(s, "missing").value
    assert s.n.value == 1
