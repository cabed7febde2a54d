"""The data table: clean rows, derived columns, the live data dictionary and the table commands."""
import importlib
import math
import re

import numpy as np
import pandas as pd
import pytest

import quendal  # noqa: F401  (installs the package aliases)

T = importlib.import_module("quendal.qd_ui.table")


def collapsed(text):
    return re.sub(r"\s+", " ", text).strip()


def options_data(session, t):
    return session.components[t.id]["content"]["options"]["data"]


# ======================================================================== building


def test_template_text(session):
    t = T.table()
    template = session.components[t.id]["content"]["template"]
    assert template.startswith("\n        ") and template.endswith("\n    ")
    assert collapsed(template) == collapsed(
        """<div style="margin-bottom: 15px;"> <el-table :key="data.render_key" :data="data.tableData"
        :style="data.style" ref="myTableRef"
        :border="(!data.tableData || data.tableData.length === 0) ? true : data._border"
        :highlight-current-row="data.highlight_current_row" :table-layout="data.table_layout"
        :row-class-name="(row, rowIndex) =>{{{{ return invoke_js('row_class_name', row, rowIndex) }}}}"
        :stripe="data.stripe" :height="data.height" :show-overflow-tooltip="data.show_overflow_tooltip"
        :show-selection="data.show_selection" :empty-text="data.empty_text"
        \\@row-click="(row, column, event) => onserver('onrowclick', row)" >
        <el-table-column v-if="data.show_selection" type="selection" width="55" />
        <el-table-column v-for="col in data.columns" :key="col.prop" :prop="col.prop" :label="col.label"
        :width="col.width || ''" :fixed="col.fixed || false"
        :show-overflow-tooltip="col.showOverflowTooltip || data.show_overflow_tooltip"
        :sortable="col.sortable || false" > <template #default="scope" v-if="col.customTemplate">
        <mycell :item="scope.row" :code="col.customTemplate"></mycell> </template> </el-table-column>
        </el-table> </div>""")


def test_empty_table_defaults_and_the_options_mirror(session):
    t = T.table()
    data = t.data
    assert type(data).__name__ == "TableAutoUpdateDict" and isinstance(data, importlib.import_module("quendal.qd_core.vuetify").AutoUpdateDict)
    assert list(data) == ["options", "border", "_border", "row_class_name", "stripe", "tableData", "_css",
                          "show_overflow_tooltip", "show_selection", "height", "width", "highlight_current_row",
                          "fixed_columns", "empty_text", "testme", "table_layout", "render_key", "style", "columns"]
    assert (data["tableData"], data["columns"], data["style"], data["empty_text"], data["render_key"]) == (
        [], [], "width: 100%", "No Data", 0)
    mirror = data["options"]
    assert "columns" not in mirror and "_border" not in mirror
    assert mirror["tableData"] is data["tableData"]
    assert list(session.components[t.id]["handlers"]) == ["onrowclick"]


@pytest.mark.parametrize("args, kwargs, expected", [
    ([[{"a": 1}]], {"tableData": [{"b": 1}], "data": [{"c": 1}]}, "a"),
    ([], {"tableData": [{"b": 1}], "data": [{"c": 1}]}, "b"),
    ([], {"data": [{"c": 1}]}, "c"),
    ([], {"table_data": [{"d": 1}]}, "d"),
])
def test_which_rows_are_used(session, args, kwargs, expected):
    t = T.table(*args, **kwargs)
    assert [c["prop"] for c in t.data["columns"]] == [expected]


def test_second_positional_argument_is_refused(session):
    with pytest.raises(TypeError, match="positional"):
        T.table([], [])


def test_derived_columns_follow_the_first_row(session):
    t = T.table([{"userName": "x", "ID": 1}, {"other": 2}])
    assert t.data["columns"] == [{"prop": "userName", "label": "Username", "sortable": False},
                                 {"prop": "ID", "label": "Id", "sortable": False}]


def test_explicit_columns_are_kept_and_an_empty_list_derives(session):
    cols = [{"prop": "a", "label": "Alpha", "width": 80, "customTemplate": "<b>{{ row.a }}</b>"}]
    assert T.table([{"a": 1}], columns=cols).data["columns"] is cols
    assert T.table([{"a": 1}], columns=[]).data["columns"][0]["label"] == "A"


@pytest.mark.parametrize("kwargs, text", [
    ({"empty-text": "dashed", "empty_text": "under"}, "dashed"),
    ({"empty_text": "under"}, "under"),
])
def test_empty_text(session, kwargs, text):
    assert T.table(**kwargs).data["empty_text"] == text


def test_frame_records_carry_the_index(session):
    unnamed = T.table(pd.DataFrame({"a": [1, 2]}))
    assert unnamed.data["tableData"] == [{"index": 0, "a": 1}, {"index": 1, "a": 2}]
    assert [c["label"] for c in unnamed.data["columns"]] == ["Index", "A"]
    named = T.table(pd.DataFrame({"a": [1]}, index=pd.Index([7], name="id")))
    assert named.data["tableData"] == [{"id": 7, "a": 1}]
    assert [c["label"] for c in named.data["columns"]] == ["Id", "A"]


def test_frame_built_from_an_array_gets_text_labels(session):
    t = T.table(pd.DataFrame(np.arange(4).reshape(2, 2)))
    assert t.data["tableData"][1] == {"index": 1, 0: 2, 1: 3}
    assert [(c["prop"], c["label"]) for c in t.data["columns"]] == [("index", "Index"), (0, "0"), (1, "1")]


@pytest.mark.parametrize("pandas, numpy, expected", [
    (True, True, ["", "", "", 0]),
    (False, True, ["", "", "", 0]),
    (True, False, ["", "", math.inf, 0]),
    (False, False, ["", math.nan, math.inf, 0]),
])
def test_cleaning_by_library(session, monkeypatch, pandas, numpy, expected):
    monkeypatch.setattr(T, "PANDAS_AVAILABLE", pandas)
    monkeypatch.setattr(T, "NP_AVAILABLE", numpy)
    row = {"a": None, "b": float("nan"), "c": float("inf"), "d": 0}
    got = list(T.table([row]).data["tableData"][0].values())
    assert [("nan" if isinstance(v, float) and math.isnan(v) else v) for v in got] == [
        ("nan" if isinstance(v, float) and math.isnan(v) else v) for v in expected]


def test_cleaning_copies_and_handles_library_values(session):
    rows = [{"none": None, "np_nan": np.float64("nan"), "neg_inf": -np.inf, "nat": pd.NaT, "na": pd.NA,
             "cells": [1, None], "arr": np.array([1.0, np.nan]), "n": np.int64(3), "s": "x", "t": True},
            "not a row", 5]
    t = T.table(rows)
    first = t.data["tableData"][0]
    assert {k: v for k, v in first.items() if k not in ("arr",)} == {
        "none": "", "np_nan": "", "neg_inf": "", "nat": "", "na": "", "cells": [1, None], "n": 3, "s": "x",
        "t": True}
    assert first["arr"] is rows[0]["arr"]
    assert t.data["tableData"][1:] == ["not a row", 5]
    # the caller's rows keep their values
    assert rows[0]["none"] is None and math.isnan(rows[0]["np_nan"])


def test_cleaned_frame_values(session):
    df = pd.DataFrame({"x": [1.5, np.nan], "when": [pd.Timestamp("2024-01-02"), pd.NaT]})
    rows = T.table(df).data["tableData"]
    assert rows[0]["x"] == 1.5 and rows[1]["x"] == "" and rows[1]["when"] == ""
    assert rows[0]["when"] == pd.Timestamp("2024-01-02")


def test_rows_that_cannot_give_columns(session):
    with pytest.raises(AttributeError):
        T.table([None])
    with pytest.raises(KeyError):
        T.table({"a": 1})


# ======================================================================== live data


@pytest.mark.parametrize("write", [
    lambda t, v: t.data.__setitem__("tableData", v),
    lambda t, v: setattr(t.data, "tableData", v),
    lambda t, v: setattr(t.prop, "tableData", v),
    lambda t, v: setattr(t, "tableData", v),
])
def test_every_write_route_cleans_and_derives(session, write):
    t = T.table([{"old": 1}])
    rows = [{"name": "a", "score": None}]
    write(t, rows)
    assert t.data["tableData"] == [{"name": "a", "score": ""}]
    assert rows[0]["score"] is None
    assert [c["prop"] for c in t.data["columns"]] == ["name", "score"]
    assert t.data["render_key"] == 1
    # the options mirror keeps its first rows
    assert t.data["options"]["tableData"] == [{"old": 1}]


@pytest.mark.parametrize("value, rows", [
    ([], []),
    (None, None),
    (pd.DataFrame(), [{"old": 1}]),
    ((1, 2), (1, 2)),
])
def test_writes_that_leave_columns_and_render_key(session, value, rows):
    t = T.table([{"old": 1}])
    t.data["tableData"] = value
    assert t.data["tableData"] == rows
    assert t.data["columns"][0]["prop"] == "old" and t.data["render_key"] == 0


def test_render_key_grows_from_the_application_value(session):
    t = T.table([{"a": 1}])
    t.data["render_key"] = 10
    t.data["tableData"] = [{"b": 2}]
    assert t.data["render_key"] == 11


def test_columns_the_application_passed_survive_new_rows(session):
    cols = [{"prop": "a", "label": "Alpha", "width": 80}]
    t = T.table([{"a": 1}], columns=cols)
    t.data["tableData"] = [{"a": 2, "b": 3}]
    t.updateData(pd.DataFrame({"a": [4]}))
    assert t.data["columns"] is cols
    # columns written later are the application's too; an empty list hands them back to the rows
    t.data["columns"] = [{"prop": "b", "label": "Bee"}]
    t.tableData = [{"c": 1}]
    assert t.data["columns"] == [{"prop": "b", "label": "Bee"}]
    t.data["columns"] = []
    t.tableData = [{"c": 1}]
    assert t.data["columns"][0]["prop"] == "c"


def test_failed_derivation_keeps_old_columns(session):
    t = T.table([{"a": 1}])
    with pytest.raises(AttributeError):
        t.data["tableData"] = [None]
    assert t.data["tableData"] == [None]
    assert t.data["columns"][0]["prop"] == "a" and t.data["render_key"] == 0


# ======================================================================== updateData


def test_update_data_with_a_frame_pushes_the_finished_state(session, pushes):
    t = T.table([{"a": 1}])
    pushes.clear()
    t.updateData(pd.DataFrame({"x": [1.0, None, 3.0]}))
    assert t.data["render_key"] == 2
    last = pushes[-1][1]
    assert last["tableData"] == [{"index": 0, "x": 1.0}, {"index": 1, "x": ""}, {"index": 2, "x": 3.0}]
    assert [c["prop"] for c in last["columns"]] == ["index", "x"]
    assert last["render_key"] == 2


def test_testme_ignores_empty_data_as_update_data_does(session, pushes):
    t = T.table([{"a": 1}])
    pushes.clear()
    t.testme([])
    assert pushes == [] and t.data["tableData"] == [{"a": 1}] and t.data["render_key"] == 0


def test_update_data_with_a_tuple(session):
    t = T.table([{"a": 1}])
    rows = ({"b": 1},)
    t.updateData(rows)
    assert t.data["tableData"] is rows and t.data["columns"] == [] and t.data["render_key"] == 1


def test_testme_is_update_data(session):
    t = T.table()
    t.testme([{"a": None}])
    assert t.data["tableData"] == [{"a": ""}] and t.data["render_key"] == 2
    assert t.updateData.__doc__.startswith("真正能刷新列的方法")


# ======================================================================== commands and events


def test_row_click_reaches_the_callback_with_the_event(session):
    got = []
    t = T.table([{"a": 1}], onrowclick=lambda e: got.append(e))
    session.event(t, "onrowclick", {"a": 1})
    assert len(got) == 1 and got[0].value == {"a": 1}
    quiet = T.table([{"a": 1}])
    session.event(quiet, "onrowclick", {"a": 1})  # accepted, does nothing


def test_the_page_gets_clean_json(session):
    t = T.table(pd.DataFrame({"x": [np.nan, np.inf], "y": ["a", None]}))
    session.flush()
    t.updateData([{"x": float("nan")}])
    frames = session.flush()
    data = frames[-1]["components"][0]["content"]["options"]["data"]
    assert data["tableData"] == [{"x": ""}]
