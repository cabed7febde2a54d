"""The paginated table: its data, pagination, events, row calls and data refresh."""
import gc
import importlib
import re
import weakref

import pandas as pd
import pytest

import quendal as qd

L = importlib.import_module("quendal.qd_ui.ledgera")

ROWS = [{"name": "a", "age": 1}, {"name": "b", "age": 2}, {"name": "c", "age": 3}]


def collapsed(text):
    return re.sub(r"\s+", " ", text).strip()


def test_bindings_and_module_names():
    assert qd.ledgera is L.table and L.testme is L.table
    assert L.AutoUpdateDict is importlib.import_module("quendal.qd_core.template").AutoUpdateDict


def test_template_text(session):
    t = L.table()
    template = session.components[t.id]["content"]["template"]
    assert template.startswith("\n<div>")
    assert "<!-- 分页组件 -->" in template
    assert collapsed(template) == collapsed(
        """<div> <el-table :key="data.render_key" :data="data.tableData" :style="data.style" ref="myTableRef"
        :border="data.border" :highlight-current-row="data.highlight_current_row"
        :table-layout="data.table_layout"
        :row-class-name="(row, rowIndex) =>{{{{ return invoke_js('row_class_name', row, rowIndex) }}}}"
        :stripe="data.stripe" :height="data.height" :show-overflow-tooltip="data.show_overflow_tooltip"
        :show-selection="data.show_selection"
        \\@row-click="(row, column, event) => onserver('onrowclick', row)" >
        <el-table-column v-if="data.show_selection" type="selection" width="55"></el-table-column>
        <el-table-column v-for="col in data.columns" :key="col.prop" :prop="col.prop" :label="col.label"
        :width="col.width || ''" :fixed="col.fixed || false"
        :show-overflow-tooltip="col.showOverflowTooltip || data.show_overflow_tooltip"
        :sortable="col.sortable || false" > <template #default="scope" v-if="col.customTemplate">
        <mycell :item="scope.row" :code="col.customTemplate"></mycell> </template> </el-table-column>
        </el-table> <!-- 分页组件 -->
        <div style="margin-top: 16px; display: flex; justify-content: flex-end;"> <el-pagination
        v-model:current-page="data.pagination.current_page" v-model:page-size="data.pagination.page_size"
        :page-sizes="data.pagination.page_sizes" :layout="data.pagination.layout"
        :total="data.pagination.total" :background="data.pagination.background"
        :hide-on-single-page="data.pagination.hide_on_single_page"
        \\@size-change="(size) => onserver('onpagechange', { type: 'size', value: size })"
        \\@current-change="(current) => onserver('onpagechange', { type: 'current', value: current })"
        ></el-pagination> </div> </div>""")


def test_empty_table(session):
    t = L.table()
    data = t.data
    assert data["tableData"] == [] and data["columns"] == [] and data["render_key"] == 0
    assert data["style"] == "width: 100%"
    assert data["pagination"] == {"total": 0, "page_size": 10, "current_page": 1,
                                  "page_sizes": [10, 20, 30, 50, 100],
                                  "layout": "prev, pager, next, jumper, ->, total, sizes",
                                  "background": False, "hide_on_single_page": True}
    assert data["options"]["pagination"] is data["pagination"] and "columns" not in data["options"]
    assert list(session.components[t.id]["handlers"]) == ["onrowclick", "onpagechange"]


def test_rows_columns_and_choice_of_data(session):
    t = L.table([{"name": "x", "age": 3}])
    assert t.data["columns"] == [{"prop": "name", "label": "Name", "sortable": False},
                                 {"prop": "age", "label": "Age", "sortable": False}]
    assert t.data["pagination"]["total"] == 1
    assert L.table(data=ROWS).data["tableData"] is ROWS
    assert L.table(tableData=[{"t": 1}], data=ROWS).data["tableData"] == [{"t": 1}]
    assert L.table([{"p": 1}], tableData=[{"t": 1}]).data["tableData"] == [{"p": 1}]
    # cells pass as they are
    assert L.table([{"a": None}]).data["tableData"] == [{"a": None}]


@pytest.mark.parametrize("kwargs, key, value", [
    ({"page_size": 20}, "page_size", 20),
    ({"page_size": 20, "pagination": {"page_size": 50}}, "page_size", 50),
    ({"total": 500}, "total", 500),
])
def test_pagination_options(session, kwargs, key, value):
    assert L.table(ROWS, **kwargs).data["pagination"][key] == value


@pytest.mark.parametrize("columns, rows, expected", [
    ([{"prop": "x", "label": "X!"}], ROWS, [{"prop": "x", "label": "X!"}]),
    (None, ROWS, ["name", "age"]),
    (None, [], None),
])
def test_columns_option(session, columns, rows, expected):
    got = L.table(rows, columns=columns).data["columns"]
    if expected and isinstance(expected[0], str):
        got = [c["prop"] for c in got]
    assert got == expected


def test_frames(session):
    t = L.table(pd.DataFrame({"a": [1]}, index=pd.Index([7], name="id")))
    assert t.data["tableData"] == [{"id": 7, "a": 1}] and t.data["columns"][0]["label"] == "Id"
    assert L.table(pd.DataFrame({"a": [1]})).data["tableData"] == [{"index": 0, "a": 1}]


@pytest.mark.parametrize("call", [lambda: L.table(x for x in ()), lambda: L.table(ROWS, pagination=None),
                                  lambda: L.table([None])])
def test_failures(session, call):
    with pytest.raises((TypeError, AttributeError)):
        call()


# ======================================================================== events


def test_page_change_reaches_the_callback_and_is_kept(session, pushes):
    got = []
    t = L.table(ROWS * 10, onpagechange=got.append)
    pushes.clear()
    session.event(t, "onpagechange", {"type": "current", "value": 3})
    session.event(t, "onpagechange", {"type": "size", "value": 20})
    assert got == [{"type": "current", "value": 3}, {"type": "size", "value": 20}]
    assert pushes == []
    # the next push carries the page the user chose
    t.border = True
    assert pushes[-1][1]["pagination"]["current_page"] == 3 and pushes[-1][1]["pagination"]["page_size"] == 20


def test_page_change_without_callback_still_keeps_the_page(session):
    t = L.table(ROWS * 10)
    session.event(t, "onpagechange", {"type": "current", "value": 2})
    assert t.data["pagination"]["current_page"] == 2


class WithData:
    def __init__(self, _data, value=None):
        self._data = _data
        self.value = value


@pytest.mark.parametrize("event, payload", [
    (WithData({"value": {"type": "current", "value": 3}}), {"type": "current", "value": 3}),
    (WithData({"data": {"k": 1}}), {"k": 1}),
    (WithData({"value": 0}, value={"ignored": 1}), {}),
    ({"type": "size", "value": 30}, {"type": "size", "value": 30}),
    ({}, {}),
])
def test_page_change_payloads(session, event, payload):
    got = []
    t = L.table(ROWS, onpagechange=got.append)
    session.components[t.id]["handlers"]["onpagechange"](event)
    assert got == [payload]


def test_row_click(session):
    got = []
    t = L.table(ROWS, onrowclick=got.append)
    session.event(t, "onrowclick", ROWS[1])
    assert got[0].value == ROWS[1]
    session.event(L.table(ROWS), "onrowclick", ROWS[0])


# ======================================================================== data refresh


def test_update_data_pushes_rows_total_and_page_last(session, pushes):
    t = L.table(ROWS)
    pushes.clear()
    t.updateData([{"n": i} for i in range(10)], total=500, current_page=4)
    last = pushes[-1][1]
    assert len(last["tableData"]) == 10 and last["columns"] == [{"prop": "n", "label": "N", "sortable": False}]
    assert last["pagination"]["total"] == 500 and last["pagination"]["current_page"] == 4
    assert last["render_key"] == t.data["render_key"] == 2  # the hook's +1 and updateData's own


def test_update_data_total_defaults_to_the_row_count(session, pushes):
    t = L.table(ROWS, current_page=2)
    t.updateData(ROWS[:2])
    assert pushes[-1][1]["pagination"]["total"] == 2 and pushes[-1][1]["pagination"]["current_page"] == 2


def test_an_empty_update_leaves_the_pagination(session):
    t = L.table(ROWS)
    before = dict(t.data["pagination"])
    t.updateData([], total=9, current_page=9)
    assert t.data["tableData"] is ROWS and t.data["pagination"] == before


def test_update_data_with_a_tuple_and_a_frame(session):
    t = L.table(ROWS)
    rows = tuple(ROWS)
    t.updateData(rows)
    assert t.data["tableData"] is rows and t.data["columns"] == [] and t.data["render_key"] == 1
    assert t.data["pagination"]["total"] == 3
    t.testme(pd.DataFrame({"v": [1, 2]}, index=pd.Index([5, 6], name="k")))
    assert t.data["tableData"] == [{"k": 5, "v": 1}, {"k": 6, "v": 2}]


def test_item_writes_run_the_hook(session):
    t = L.table(ROWS)
    t.tableData = pd.DataFrame({"q": [1, 2]})
    assert t.data["tableData"] == [{"index": 0, "q": 1}, {"index": 1, "q": 2}]
    assert [c["prop"] for c in t.data["columns"]] == ["index", "q"] and t.data["render_key"] == 1
    # an empty frame leaves no frame behind
    t.data["tableData"] = pd.DataFrame()
    assert t.data["tableData"] == [] and t.data["render_key"] == 1


def test_explicit_setitem_interceptor(session):
    t = L.table(ROWS, current_page=2)
    t.data.__setitem__("tableData", [{"z": 1}])
    data = t.data
    assert data["tableData"] == [{"z": 1}] and data["columns"][0]["prop"] == "z"
    assert data["pagination"]["total"] == 1 and data["pagination"]["current_page"] == 2
    # the interceptor's own +1, then the hook's on each of the two stores
    assert data["render_key"] == 3
    t.data.__setitem__("other", pd.DataFrame({"a": [1]}))
    assert t.data["other"] == [{"index": 0, "a": 1}] and t.data["render_key"] == 3
    t.data.__setitem__("tableData", pd.DataFrame())
    assert t.data["tableData"] == [] and t.data["render_key"] == 3


def test_explicit_setattr_interceptor(session):
    t = L.table(ROWS)
    t.data.__setattr__("tableData", [])
    assert t.data["tableData"] == [] and t.data["render_key"] == 0
    t.data.__setattr__("tableData", [{"y": 1}])
    assert t.data["tableData"] == [{"y": 1}] and t.data["columns"][0]["prop"] == "y"


def test_tables_and_charts_are_collected_with_their_records(session):
    table = importlib.import_module("quendal.qd_ui.table").table
    echarts = importlib.import_module("quendal.qd_ui.echarts").echarts
    made = [L.table(ROWS, onrowclick=print, onpagechange=print), table(ROWS, onrowclick=print), echarts()]
    refs = [weakref.ref(made[0]), weakref.ref(made[0].data), weakref.ref(made[1]), weakref.ref(type(made[2]))]
    session.flush()
    session.components.clear()
    del made
    gc.collect()
    assert [r() for r in refs] == [None] * 4
