"""The chart component: its record, the handle's view on it, the commands and the click callback."""
import importlib

import pytest

import quendal as qd

E = importlib.import_module("quendal.qd_ui.echarts")


@pytest.fixture
def updates(monkeypatch, session):
    seen = []
    main = importlib.import_module("quendal.qd_core.main")
    real = main.update_cm
    monkeypatch.setattr(main, "update_cm", lambda cid: (seen.append(cid), real(cid))[1])
    return seen


def record(session, chart):
    return session.components[chart.id]


def test_defaults_and_bindings(session):
    assert qd.echarts is E.echarts
    a, b = E.echarts(), E.echarts()
    rec = record(session, a)
    assert rec["type"] == "echarts"
    assert rec["content"] == {"option": {}, "width": "100%", "height": "400px", "border": True}
    assert list(rec["content"]) == ["option", "width", "height", "border"]
    assert rec["handlers"] is None
    assert a.option is not b.option
    assert type(a) is not type(b) and type(a).__name__ == "myprops"
    assert isinstance(a, importlib.import_module("quendal.qd_core.component").props)


def test_positional_values_are_stored_as_given(session):
    option = {}
    chart = E.echarts(option, 800, 300, False)
    assert record(session, chart)["content"] == {"option": option, "width": 800, "height": 300, "border": False}
    assert chart.option is option
    with pytest.raises(TypeError):
        E.echarts(None, 1, 2, 3, None, 6)


def test_property_writes_replace_and_push(session, updates):
    chart = E.echarts({"a": 1, "b": 2})
    chart.option = {"c": 3}
    assert record(session, chart)["content"]["option"] == {"c": 3}
    new = {"d": 4}
    chart.update_option(new)
    assert chart.option is new
    chart.border = False
    assert record(session, chart)["content"] == {"option": new, "width": "100%", "height": "400px",
                                                 "border": False}
    chart.width, chart.height = "50%", "200px"
    assert (chart.width, chart.height) == ("50%", "200px")
    assert updates == [chart.id] * 5


def test_in_place_changes_send_nothing(session, updates):
    option = {"series": []}
    chart = E.echarts(option)
    chart.option["series"].append({"type": "line"})
    assert record(session, chart)["content"]["option"]["series"] == [{"type": "line"}]
    assert updates == []


@pytest.mark.parametrize("method", ["resize", "clear"])
def test_commands(session, sent, method):
    seen = sent(E)
    chart = E.echarts({"x": 1})
    assert getattr(chart, method)() is None
    assert seen == [("call_method", {"cid": chart.id, "method": method})]
    assert record(session, chart)["content"]["option"] == {"x": 1}


def test_on_click(session):
    chart = E.echarts()
    first, second = (lambda e: None), (lambda e: None)
    assert chart.on_click(first) is None
    assert record(session, chart)["handlers"] == {"click": first}
    chart.on_click(second)
    assert record(session, chart)["handlers"] == {"click": second}
    other = E.echarts(handlers={"dblclick": first})
    other.on_click(second)
    assert record(session, other)["handlers"] == {"dblclick": first, "click": second}


def test_click_event_reaches_the_callback(session):
    got = []
    chart = E.echarts({"series": []})
    chart.on_click(lambda e: got.append(e.value))
    session.event(chart, "click", {"name": "Mon", "value": 3})
    assert got == [{"name": "Mon", "value": 3}]


def test_further_options_reach_add_component(session, monkeypatch):
    calls = []
    manager = session.manager
    real = manager.add_component

    def add(kind, **kw):
        calls.append((kind, kw))
        return real(kind, content=kw["content"], handlers=kw["handlers"])

    monkeypatch.setattr(manager, "add_component", add)
    E.echarts(css_class="wide")
    assert calls[0][0] == "echarts" and calls[0][1]["css_class"] == "wide"
    assert list(calls[0][1]) == ["content", "handlers", "css_class"]
    with pytest.raises(TypeError, match="content"):
        E.echarts(content={})
    assert len(calls) == 1


def test_a_dropped_record_fails_the_handle(session, sent):
    sent(E)
    chart = E.echarts()
    del session.components[chart.id]
    with pytest.raises(KeyError):
        chart.option
    with pytest.raises(KeyError):
        chart.on_click(print)
    chart.resize()
