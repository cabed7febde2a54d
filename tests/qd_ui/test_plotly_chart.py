"""plotly_chart: what the record holds for each form of figure, and updates."""
import datetime
import json

import numpy as np
import pytest

import quendal as qd
from quendal.testing import Session

go = pytest.importorskip("plotly.graph_objects")


def fig_of(component, session):
    return session.components[component.id]["content"]["options"]["data"]["fig"]


def sent_figs(frames):
    return [c["content"]["options"]["data"]["fig"]
            for f in frames if isinstance(f, dict) for c in f.get("components", [])]


def test_figure_object_mapping_and_json_string_give_one_record():
    figure = go.Figure(go.Bar(x=["a", "b"], y=[1, 2]), layout={"title": {"text": "T"}})
    with Session() as s:
        forms = [figure, json.loads(figure.to_json()), figure.to_json()]
        records = [fig_of(qd.plotly_chart(f), s) for f in forms]
    assert records[0] == records[1] == records[2]
    assert records[0]["data"] == [{"type": "bar", "x": ["a", "b"], "y": [1, 2]}]
    assert records[0]["layout"]["title"] == {"text": "T"}


def test_numpy_and_dates_survive_to_the_browser():
    figure = go.Figure(go.Scatter(x=np.arange(3), y=np.array([0.5, 1.5, 2.5])))
    figure.add_trace(go.Bar(x=[datetime.date(2024, 1, 2)], y=[np.int64(7)]))
    with Session() as s:
        chart = qd.plotly_chart(figure)
        s.flush()
        chart.fig = {"data": [{"type": "bar", "x": np.array([1, 2]), "y": np.array([3.5, 4.0])}]}
        (sent,) = sent_figs(s.flush())
    assert sent["data"] == [{"type": "bar", "x": [1, 2], "y": [3.5, 4.0]}]
    assert json.loads(figure.to_json())["data"][1]["x"] == ["2024-01-02"]


def test_options_and_defaults():
    with Session() as s:
        chart = qd.plotly_chart("", width=600, height="20rem", config={"displaylogo": False},
                                style="margin: 4px")
        content = s.components[chart.id]["content"]
    data = content["options"]["data"]
    assert data == {"fig": {"data": [], "layout": {}}, "config": {"displaylogo": False},
                    "width": "600px", "height": "20rem", "style": "margin: 4px"}
    assert "<qd-plotly" in content["template"]


@pytest.mark.parametrize("fig, error, words", [
    (42, TypeError, "not int"),
    ([{"type": "bar"}], TypeError, "not list"),
    ("[1, 2]", TypeError, "not list"),
    ("{not json", ValueError, "not a JSON figure"),
    ({"data": "bar"}, TypeError, "list of traces"),
    ({"data": [], "layout": [1]}, TypeError, "layout must be a mapping"),
])
def test_bad_figures_are_refused(fig, error, words):
    with Session() as s:
        with pytest.raises(error, match=words):
            qd.plotly_chart(fig)
        assert s.components == {}


def test_slot_shortcut_puts_the_chart_in_its_slot():
    with Session() as s:
        panels = qd.collapse(["Chart"])
        chart = panels.items[0].content.plotly_chart({"data": [{"type": "pie", "values": [1, 2]}]})
        after = qd.plotly_chart("")
        parent = s.components[chart.id]["parent"]
        assert parent["id"] == panels.id and parent["sec_id"] == panels._data["slot_ids"][0]["content"]
        assert s.components[after.id]["parent"] is None


def test_replacing_the_figure_pushes_one_update_with_the_new_figure():
    with Session() as s:
        chart = qd.plotly_chart({"data": [{"type": "bar", "y": [1]}]})
        s.flush()
        chart.fig = go.Figure(go.Scatter(y=[3, 2, 1]))
        sent = sent_figs(s.flush())
    assert len(sent) == 1 and sent[0]["data"] == [{"type": "scatter", "y": [3, 2, 1]}]
    with pytest.raises(TypeError):
        chart.fig = object()
