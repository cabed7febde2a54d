"""The chart helper: which data forms each chart reads, and the option it builds."""
import importlib
import inspect

import numpy as np
import pandas as pd
import pytest

import quendal as qd

P = importlib.import_module("quendal.qd_ui.plot")
PALETTE = ["#4C72B0", "#DD8452", "#55A868"]


@pytest.fixture
def charts(monkeypatch):
    """What each method hands to `echarts` (the module global, looked up per call)."""
    calls = []

    def fake(**kwargs):
        calls.append(kwargs)
        return ("handle", len(calls))

    monkeypatch.setattr(P, "echarts", fake)
    return calls


def option_of(charts):
    return charts[-1]["option"]


def test_the_helper_object():
    assert qd.plot is P.plot and isinstance(P.plot, P.Plot)
    assert qd.plot.line.__func__ is P.Plot.line


def test_line_option_in_full(charts):
    result = P.plot.line([1, 2], [3, 4], x_label="X", y_label="Y", title="T", color="red", smooth=True,
                         width="5px", height="6px")
    assert result == ("handle", 1)
    assert charts[0] == {"option": {
        "title": {"text": "T", "left": "center"},
        "tooltip": {"trigger": "axis"},
        "legend": {"data": ["数据"], "bottom": "0"},
        "xAxis": {"type": "category", "data": [1, 2], "name": "X"},
        "yAxis": {"type": "value", "name": "Y"},
        "grid": {"show": True},
        "series": [{"name": "数据", "type": "line", "data": [3, 4], "smooth": True, "lineStyle": {"color": "red"}}],
    }, "width": "5px", "height": "6px"}
    assert list(charts[0]) == ["option", "width", "height"]


def test_bar_option_and_defaults(charts):
    P.plot.bar(["a", "b", "c"], [1, 2], title="", legend=0, color="", grid=False)
    option = option_of(charts)
    assert option["title"] == {} and option["legend"] == {"show": False} and option["grid"] == {"show": False}
    assert option["xAxis"]["data"] == ["a", "b", "c"]
    assert option["series"] == [{"name": "数据", "type": "bar", "data": [1, 2], "itemStyle": {}}]
    assert (charts[-1]["width"], charts[-1]["height"]) == ("800px", "400px")


@pytest.mark.parametrize("data, x, y", [
    ({"p": 1, "q": 2}, ["p", "q"], [1, 2]),
    ([("p", 1), ["q", 2]], ["p", "q"], [1, 2]),
    ([5, 7, 9], [0, 1, 2], [5, 7, 9]),
    ([(1, 2), 3], [0, 1], [(1, 2), 3]),
    ([(1, 2, 3)], [0], [(1, 2, 3)]),
    ([], [], []),
    ({}, [], []),
    (pd.DataFrame({"a": [1]}), ["given"], [9]),
    (np.array([1, 2]), ["given"], [9]),
])
@pytest.mark.parametrize("method", ["line", "bar"])
def test_axis_data_forms(charts, method, data, x, y):
    getattr(P.plot, method)(["given"], [9], data=data)
    option = option_of(charts)
    assert option["xAxis"]["data"] == x and option["series"][0]["data"] == y


def test_a_plain_list_is_the_series_itself(charts):
    values = [5, 7]
    P.plot.line(data=values)
    assert option_of(charts)["series"][0]["data"] is values
    P.plot.line(y=[1, 2])
    assert option_of(charts)["xAxis"]["data"] is None


def test_scatter_option(charts):
    P.plot.scatter([1, 2], [3, 4], x_label="X", y_label="Y", color="teal")
    option = option_of(charts)
    assert option["tooltip"] == {"trigger": "item"}
    assert option["xAxis"] == {"type": "value", "name": "X", "nameLocation": "middle", "nameGap": 30,
                               "scale": True, "boundaryGap": False}
    assert option["yAxis"] == {"type": "value", "name": "Y", "nameLocation": "middle", "nameGap": 40,
                               "nameRotate": 90, "axisLabel": {"rotate": 0}, "scale": True, "boundaryGap": False}
    assert option["series"] == [{"name": "数据", "type": "scatter", "data": [[1, 3], [2, 4]],
                                 "itemStyle": {"color": "teal"}}]


@pytest.mark.parametrize("kwargs, points", [
    ({"x": [1, 2, 3], "y": [4, 5]}, [[1, 4], [2, 5]]),
    ({"x": [1, 2]}, []),
    ({"data": [3, 8]}, [[0, 3], [1, 8]]),
    ({"data": [(1, 2), (3, 4)]}, [[1, 2], [3, 4]]),
    ({"data": {"a": 1}}, [["a", 1]]),
    ({"data": pd.DataFrame({"a": [1]}), "x": [1], "y": [2]}, []),
    ({"x": [1], "y": [2], "hue": "ignored"}, [[1, 2]]),
])
def test_scatter_points(charts, kwargs, points):
    P.plot.scatter(**kwargs)
    assert option_of(charts)["series"][0]["data"] == points


def test_scatter_pairs_a_filtered_series_by_position(charts):
    x, y = pd.Series([1, 2, 3, 4]), pd.Series([10, 20, 30, 40])
    P.plot.scatter(x[x > 2], y[y > 20])
    assert option_of(charts)["series"][0]["data"] == [[3, 30], [4, 40]]


def test_scatter_groups_and_colour_cycle(charts):
    P.plot.scatter(data=[(0, 0), (1, 1), (2, 2), (3, 3), (4, 4)], hue_data=["p", "q", "p", "r", "s"])
    option = option_of(charts)
    assert [(s["name"], s["data"], s["itemStyle"]["color"]) for s in option["series"]] == [
        ("p", [[0, 0], [2, 2]], PALETTE[0]), ("q", [[1, 1]], PALETTE[1]), ("r", [[3, 3]], PALETTE[2]),
        ("s", [[4, 4]], PALETTE[0])]
    assert option["legend"] == {"data": ["p", "q", "r", "s"], "bottom": "0"}
    P.plot.scatter(data=[1, 2, 3], hue_data=[1, 2, 1])
    option = option_of(charts)
    assert [s["name"] for s in option["series"]] == ["1", "2"] and option["legend"]["data"] == [1, 2]


@pytest.mark.parametrize("kwargs, series_names, legend", [
    ({"data": [1, 2], "hue_data": ["a", "b", "c"], "color": "red"}, ["数据"], {"data": ["数据"], "bottom": "0"}),
    ({"hue_data": []}, [], {"data": [], "bottom": "0"}),
    ({"data": [1], "hue_data": ["a"], "legend": False}, ["a"], {"show": False}),
])
def test_scatter_grouping_edges(charts, kwargs, series_names, legend):
    P.plot.scatter(**kwargs)
    option = option_of(charts)
    assert [s["name"] for s in option["series"]] == series_names and option["legend"] == legend


def test_pie_option(charts):
    P.plot.pie({"p": 3, "q": 5}, title="Share")
    assert option_of(charts) == {
        "title": {"text": "Share", "left": "center"},
        "tooltip": {"trigger": "item", "formatter": "{a} <br/>{b}: {c} ({d}%)"},
        "legend": {"orient": "vertical", "left": "left"},
        "series": [{"name": "数据", "type": "pie", "radius": "55%", "center": ["50%", "60%"],
                    "data": [{"name": "p", "value": 3}, {"name": "q", "value": 5}]}],
    }


@pytest.mark.parametrize("kwargs, slices", [
    ({"labels": ["a", "b", "c"], "values": [1, 2]}, [{"name": "a", "value": 1}, {"name": "b", "value": 2}]),
    ({"labels": [], "values": [1]}, []),
    ({"data": pd.DataFrame({"a": [1]}), "labels": ["a"], "values": [1]}, []),
])
def test_pie_slices(charts, kwargs, slices):
    P.plot.pie(**kwargs)
    assert option_of(charts)["series"][0]["data"] == slices


def test_pie_keeps_whole_slice_dicts(charts):
    full = {"name": "a", "value": 1, "itemStyle": {"color": "red"}}
    P.plot.pie([full, {"name": "b"}, 7], legend=False)
    option = option_of(charts)
    assert option["series"][0]["data"][0] is full and len(option["series"][0]["data"]) == 1
    assert option["legend"] == {"show": False}


# An empty legend mapping would draw a legend of every series: a chart asked for none says so.
@pytest.mark.parametrize("chart, args, shown", [
    ("line", ([1, 2], [3, 4]), {"data": ["数据"], "bottom": "0"}),
    ("bar", (["a"], [1]), {"data": ["数据"], "bottom": "0"}),
    ("scatter", ([1, 2],), {"data": ["数据"], "bottom": "0"}),
    ("pie", ({"p": 1},), {"orient": "vertical", "left": "left"}),
])
def test_a_falsy_legend_hides_the_legend(charts, chart, args, shown):
    for off in (False, 0, None, ""):
        getattr(P.plot, chart)(*args, legend=off)
        assert option_of(charts)["legend"] == {"show": False}, (chart, off)
    getattr(P.plot, chart)(*args, legend="yes")
    assert option_of(charts)["legend"] == shown


@pytest.mark.parametrize("call, message", [
    (lambda: P.plot.line(*range(13)), "line() takes at most 13 positional arguments (14 given)"),
    (lambda: P.plot.bar(*range(12)), "bar() takes at most 12 positional arguments (13 given)"),
    (lambda: P.plot.scatter(*range(14)), "scatter() takes at most 14 positional arguments (15 given)"),
    (lambda: P.plot.pie(*range(8)), "pie() takes at most 8 positional arguments (9 given)"),
    (lambda: P.Plot.pie(), "pie() takes at least 1 positional argument (0 given)"),
    (lambda: P.plot.line(nope=1), "line() got an unexpected keyword argument 'nope'"),
    (lambda: P.plot.scatter([1], x=[2]), "scatter() got multiple values for keyword argument 'x'"),
])
def test_argument_errors_register_nothing(charts, call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message
    assert charts == []


def test_signatures_are_the_real_ones():
    assert list(inspect.signature(P.plot.pie).parameters) == [
        "data", "labels", "values", "title", "width", "height", "legend"]
    assert inspect.signature(P.plot.line).parameters["smooth"].default is False


def test_a_real_chart_is_registered(session):
    chart = qd.plot.bar(data={"a": 1})
    record = session.components[chart.id]
    assert record["type"] == "echarts" and record["content"]["width"] == "800px"
    assert record["content"]["border"] is True and record["handlers"] is None
