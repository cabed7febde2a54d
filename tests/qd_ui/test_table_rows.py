"""What the data table and the paginated table share (the row code): the width rule
over the style, the table commands and an empty update. Each module's own
differences stay in its own test file."""
import importlib

import pandas as pd
import pytest

import quendal  # noqa: F401  (installs the package aliases)

T = importlib.import_module("quendal.qd_ui.table")
L = importlib.import_module("quendal.qd_ui.ledgera")
MODULES = pytest.mark.parametrize("module", [T, L], ids=["table", "ledgera"])


@MODULES
@pytest.mark.parametrize("style, width, expected", [
    ("", 300, "width: 300px"),
    ("", 12.5, "width: 12.5px"),
    ("", "50%", "width: 50%"),
    ("", "20rem", "width: 20rem"),
    ("", "300", "width: 300px"),
    ("", "auto", "width: auto"),
    ("color: red", 300, "color: red; width: 300px"),
    ("color: red", "80%", "color: red; width: 80%"),
    ("width: 10px", 300, "width: 10px"),
    ("max-width: 10px", 300, "max-width: 10px"),
    ("color: red", "", "color: red"),
    ("", "", "width: 100%"),
])
def test_width_rule(session, module, style, width, expected):
    assert module.table(style=style, width=width).data["style"] == expected


@MODULES
@pytest.mark.parametrize("call, args, script", [
    (lambda t: t.setCurrent(5), {"rowIndex": 5},
     "inner_refs.myTableRef.setCurrentRow(inner_refs.myTableRef.data[rowIndex]);"),
    (lambda t: t.clearSelection(), {}, "inner_refs.myTableRef.clearSelection();"),
    (lambda t: t.toggleAllSelection(), {}, "inner_refs.myTableRef.toggleAllSelection();"),
])
def test_table_commands(session, sent, module, call, args, script):
    seen = sent(module)
    t = module.table([{"a": 1}])
    assert call(t) is None
    assert seen == [("call_method", {"cid": t.id, "method": "eval_js", "args": args, "script": script})]
    assert list(seen[0][1]) == ["cid", "method", "args", "script"]


@MODULES
@pytest.mark.parametrize("empty", [[], None, pd.DataFrame()], ids=["list", "None", "frame"])
def test_update_data_ignores_empty_data(session, pushes, module, empty):
    rows = [{"a": 1}]
    t = module.table(rows)
    pushes.clear()
    t.updateData(empty)
    assert pushes == [] and t.data["tableData"] == rows and t.data["render_key"] == 0
