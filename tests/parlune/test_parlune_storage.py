"""The localStorage bridge, the page registry and the observable dictionary."""
import copy
import inspect
import json
import pickle

import pytest


@pytest.fixture
def bridge(parlune, client):
    view = parlune.testit(ignored=1)
    (rec,) = [r for r in client.components.values() if r["type"] == "testit"]
    return view, rec


def store():
    from quendal.qd_core import main
    return main.qd.store


def test_testit_registers_one_handler(parlune, client, bridge):
    view, rec = bridge
    assert rec["content"] == {}
    assert list(rec["handlers"]) == ["localStorage_sync", "localStorage_set", "localStorage_clear"]
    handlers = set(map(id, rec["handlers"].values()))
    assert len(handlers) == 1
    handler = rec["handlers"]["localStorage_sync"]
    assert inspect.getfullargspec(handler).args == ["event"]
    assert list(view.keys()) == [] and view.get("x") is None and view.get("x", 5) == 5
    assert view["x"] is None and view.x is None


def test_events_update_the_view_and_the_store(parlune, client, bridge, capsys, verbose):
    view, rec = bridge
    handle = rec["handlers"]["localStorage_set"]
    keys, items = view.keys(), view.items()
    handle({"type": "localStorage_sync", "data": {"theme": "dark", "n": 1}})
    assert (view.get("theme"), view["theme"], view.theme) == ("dark", "dark", "dark")
    assert list(keys) == ["theme", "n"] and dict(items) == {"theme": "dark", "n": 1}
    handle({"type": "localStorage_sync", "data": {"lang": "en"}})
    assert dict(view.items()) == {"lang": "en"}
    handle({"type": "localStorage_set", "data": {"k": "v"}})
    assert dict(view.items()) == {"lang": "en", "k": "v"} and list(view.values()) == ["en", "v"]
    assert store() == {"theme": "dark", "n": 1, "lang": "en", "k": "v"}
    handle({"type": "localStorage_clear"})
    assert dict(view.items()) == {} and len(store()) == 4
    handle({"type": "localStorage_set", "data": {"z": 1}})
    handle({"type": "localStorage_sync"})
    assert dict(view.items()) == {}
    out = capsys.readouterr().out
    assert "LocalStorage 同步到后端:" in out and "{'theme': 'dark', 'n': 1}" in out
    assert "LocalStorage 设置:" in out and "LocalStorage 已清除" in out


@pytest.mark.parametrize("event", [{"type": "other", "data": {"a": 1}}, {}, {"type": None}])
def test_other_events_change_nothing(parlune, client, bridge, capsys, verbose, event):
    view, rec = bridge
    assert rec["handlers"]["localStorage_clear"](event) is None
    assert dict(view.items()) == {} and store() == {}
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("data", [None, 5, ["a"]])
def test_bad_data_keeps_the_mirror(parlune, client, bridge, data):
    view, rec = bridge
    handle = rec["handlers"]["localStorage_sync"]
    handle({"type": "localStorage_sync", "data": {"a": 1}})
    for kind in ("localStorage_sync", "localStorage_set"):
        with pytest.raises((TypeError, AttributeError)):
            handle({"type": kind, "data": data})
    assert dict(view.items()) == {"a": 1} and store() == {"a": 1}
    with pytest.raises(AttributeError):
        handle(5)


def test_two_bridges_share_the_store(parlune, client):
    v1, v2 = parlune.testit(), parlune.testit()
    recs = [r for r in client.components.values() if r["type"] == "testit"]
    recs[0]["handlers"]["localStorage_set"]({"type": "localStorage_set", "data": {"a": 1}})
    recs[1]["handlers"]["localStorage_set"]({"type": "localStorage_set", "data": {"b": 2}})
    assert dict(v1.items()) == {"a": 1} and dict(v2.items()) == {"b": 2}
    assert store() == {"a": 1, "b": 2}
    assert type(v1) is not type(v2) and type(v1).__name__ == "LocalStorageProps"


def test_view_attributes_and_copies(parlune, client, bridge):
    view, rec = bridge
    rec["handlers"]["localStorage_set"](
        {"type": "localStorage_sync", "data": {"theme": "dark", "__deepcopy__": "kept"}})
    for name, expected in [("theme", "dark"), ("missing", None), ("_private", None),
                           ("_x_", None), ("__deepcopy__", AttributeError),
                           ("__reduce_ex__x__", AttributeError), ("__setstate__", AttributeError),
                           ("__copy__", AttributeError)]:
        if expected is AttributeError:
            with pytest.raises(AttributeError, match=f"'LocalStorageProps' object has no attribute '{name}'"):
                getattr(view, name)
            assert not hasattr(view, name)
        else:
            assert getattr(view, name) == expected, name
    assert view["__deepcopy__"] == "kept" and view.get("__deepcopy__") == "kept"
    shallow, deep = copy.copy(view), copy.deepcopy(view)
    assert type(shallow) is type(deep) is type(view)
    for other in (shallow, deep):
        assert dict(other.items()) == {"theme": "dark", "__deepcopy__": "kept"}
        assert other.theme == "dark" and other.missing is None
    rec["handlers"]["localStorage_set"]({"type": "localStorage_set", "data": {"n": 1}})
    assert shallow.n == 1 and deep.n is None      # the copy shares the mirror, the deep copy not


def test_events_through_the_dispatcher(parlune, client, bridge):
    pytest.importorskip("quendal.qd_modules.relaydesk")
    view, rec = bridge
    client.event(rec["id"], "localStorage_sync", {"type": "localStorage_sync", "data": {"t": "d"}})
    client.event(rec["id"], "localStorage_set", {"type": "localStorage_set", "data": {"u": 1}})
    assert dict(view.items()) == {"t": "d", "u": 1} and store() == {"t": "d", "u": 1}
    client.event(rec["id"], "localStorage_clear", {"type": "localStorage_clear"})
    assert dict(view.items()) == {} and store() == {"t": "d", "u": 1}


def test_local_storage_object(parlune, client):
    from quendal.qd_core.main import LocalStorage

    a, b = parlune.localStorage(), parlune.localStorage()
    assert isinstance(a, LocalStorage) and a is not b


# -- page registry --------------------------------------------------------------------

def test_registry(parlune):
    reg = parlune.mymodules()
    assert reg.get("main") is None and reg._data == {}
    reg.add("main", 1)
    reg.add("main", 2)
    reg.add("pages.a.b", 3)
    assert (reg.get("main"), reg.get("pages.a.b"), reg.get("a___b")) == (2, 3, None)
    reg.add("_data", {"x": 9})
    assert (reg.get("main"), reg.get("x")) == (None, 9)
    reg.add("y", None)
    assert reg.get("y") is None and reg._data == {"x": 9, "y": None}
    with pytest.raises(TypeError):
        reg.get([])
    assert type(parlune.modules) is parlune.mymodules and parlune.mymodules.__bases__ == (object,)


# -- observable dictionary ------------------------------------------------------------

class Owner:
    def __init__(self):
        self.calls = []

    def prop_changed(self, key, value):
        self.calls.append(("prop_changed", key, value))

    def update(self, **kwargs):
        self.calls.append(("update", kwargs))


@pytest.fixture
def od(parlune):
    owner = Owner()
    return parlune.ObservableDict(owner), owner


def test_item_and_attribute_writes_are_reported(parlune, od):
    d, owner = od
    seen = []
    owner.prop_changed = lambda k, v: seen.append((k, v, dict(d)))
    d["k"] = 1
    d.j = 2
    d._private = 3
    assert dict(d) == {"k": 1, "j": 2} and d.__dict__["_private"] == 3
    assert seen == [("k", 1, {"k": 1}), ("j", 2, {"k": 1, "j": 2})]
    del d._private
    with pytest.raises(AttributeError):
        del d.j  # a deletion is the ordinary one: the entry stays
    assert dict(d) == {"k": 1, "j": 2} and "_private" not in d.__dict__


def test_missing_entries_and_attributes_read_none(parlune, od):
    d, _ = od
    d["a"] = 1
    assert d["a"] == 1 and d.a == 1 and d["x"] is None and d.x is None and d._y is None
    assert hasattr(d, "anything")
    for name in ("__deepcopy__", "__setstate__", "__missing_thing__", "___", "__"):
        assert not hasattr(d, name)
    with pytest.raises(AttributeError, match="'ObservableDict' object has no attribute '__nope__'"):
        d.__nope__


def test_update_reports_keywords_only(parlune, od):
    d, owner = od
    d.update({"b": 1}, c=2)
    assert dict(d) == {"b": 1, "c": 2}
    assert owner.calls == [("update", {"c": 2})]


def test_construction_with_a_value(parlune):
    owner = Owner()
    d = parlune.ObservableDict(owner, {"a": 1})
    assert dict(d) == {} and owner.calls == [("update", {"a": 1})]
    assert parlune.ObservableDict(owner=owner, dict_value=None) == {}
    with pytest.raises(TypeError):
        parlune.ObservableDict(owner, {1: 2})
    assert len(owner.calls) == 1
    with pytest.raises(TypeError):
        parlune.ObservableDict()


def test_plain_dict_operations_are_not_reported(parlune, od):
    d, owner = od
    d["a"] = 1
    owner.calls.clear()
    d.setdefault("b", 2)
    d.pop("a")
    del d["b"]
    d["c"] = 3
    d.clear()
    assert owner.calls == [("prop_changed", "c", 3)] and d == {}


def test_owner_errors(parlune):
    d = parlune.ObservableDict(object())
    with pytest.raises(AttributeError):
        d["a"] = 1
    assert dict(d) == {"a": 1}
    with pytest.raises(AttributeError):
        d.update(b=2)
    assert d["b"] == 2


def test_copy_pickle_json_and_subclasses(parlune, od):
    d, owner = od
    d["a"] = [1]
    c = copy.deepcopy(d)
    assert type(c) is parlune.ObservableDict and c == {"a": [1]} and c["a"] is not d["a"]
    assert isinstance(c._ObservableDict__owner, Owner)
    p = pickle.loads(pickle.dumps(d))
    assert p == d and type(p) is parlune.ObservableDict
    assert json.loads(json.dumps(d)) == {"a": [1]} and isinstance(d, dict)

    class Sub(parlune.ObservableDict):
        def __setitem__(self, key, value):
            super().__setitem__(key, value * 10)

    s = Sub(owner)
    s.x = 1
    assert s["x"] == 10 and s.extra is None


def test_attribute_reads_are_a_getattr_a_subclass_can_extend(parlune, od):
    d, owner = od
    d["a"] = 1
    assert parlune.ObservableDict.__getattr__(d, "a") == 1
    assert parlune.ObservableDict.__getattr__(d, "b") is None

    class Sub(parlune.ObservableDict):
        def __getattr__(self, name):
            if name == "special":
                return "own"
            return super().__getattr__(name)

    s = Sub(owner)
    s["k"] = 2
    assert (s.special, s.k, s.missing) == ("own", 2, None)
    with pytest.raises(AttributeError, match="'Sub' object has no attribute '__nope__'"):
        s.__nope__
    assert copy.deepcopy(s) == {"k": 2} and type(copy.deepcopy(s)) is Sub


def test_page_restore_with_an_observable_value(parlune, client, monkeypatch):
    import types

    value = parlune.ObservableDict(Owner())
    value["n"] = 1
    monkeypatch.setattr(parlune, "cm", types.SimpleNamespace(
        components={"a": {"id": "a", "page": "main", "content": {"data": value}}}))
    client.components["a"] = {"id": "a", "page": "main", "content": {}}
    parlune.restore_page_cm("main")
    restored = client.components["a"]["content"]["data"]
    assert restored == {"n": 1} and restored is not value


# Bound 20 characters of keys and values; each step: (event type, data, kept).
@pytest.mark.parametrize("steps", [
    [("set", {"a": "x" * 10}, True), ("set", {"b": "y" * 10}, False)],
    [("set", {"a": "x" * 10}, True), ("set", {"a": "x" * 19}, True)],    # a key's new value replaces its old
    [("sync", {"a": "x" * 10}, True), ("sync", {"b": "y" * 10}, False)],  # the store still holds "a"
    [("set", {"a": "x" * 15}, True), ("clear", None, True), ("set", {"b": "y" * 10}, False)],
    [("set", {"n": 12345, "m": [1, 2]}, True), ("set", {"k": "v" * 6}, True)],  # str() of others; 20 fits
    [("sync", {"a": "x" * 21}, False)],
])
def test_what_the_answers_may_hold_is_bounded(parlune, client, bridge, monkeypatch, caplog, steps):
    monkeypatch.setattr(parlune, "local_storage_max_chars", 20)
    view, rec = bridge
    handle = rec["handlers"]["localStorage_set"]
    for kind, data, kept in steps:
        before = (dict(view.items()), dict(store()))
        caplog.clear()
        event = {"type": f"localStorage_{kind}"}
        if data is not None:
            event["data"] = data
        handle(event)
        dropped = [r for r in caplog.records if "dropped" in r.getMessage()]
        if kept:
            assert not dropped and all(store()[k] == v for k, v in (data or {}).items())
        else:
            assert (dict(view.items()), dict(store())) == before
            assert len(dropped) == 1 and "over the bound of 20" in dropped[0].getMessage()


def test_the_default_bound_holds_a_browsers_worth_and_stops_forged_answers(parlune, client, bridge):
    view, rec = bridge
    handle = rec["handlers"]["localStorage_set"]
    big = "x" * (1024 * 1024)
    for i in range(4):
        handle({"type": "localStorage_set", "data": {f"k{i}": big}})
    handle({"type": "localStorage_sync", "data": {f"s{i}": big for i in range(2)}})
    assert sorted(store()) == ["k0", "k1", "k2", "k3"] and len(view.keys()) == 4
