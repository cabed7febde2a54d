"""Tabs: data, tab records, errors, and one slot object per pane."""
import pytest

import quendal as qd
from layout_support import data, mount_parent, only_record, records, template


def test_default_tab_set(session):
    slots = qd.tabs(["A", "B", "C"])
    rec = only_record(session)
    d = data(rec)
    ids = [s.sec_id for s in slots]
    prefix = ids[0][:8]
    assert ids == [f"{prefix}-tab-{i}" for i in range(3)]
    assert dict(d) == {
        "type": "", "tab_position": "top", "closable": False, "addable": False, "editable": False,
        "stretch": False, "active_name": "0",
        "tab_list": [{"id": ids[i], "name": str(i), "label": t} for i, t in enumerate("ABC")],
    }
    assert list(d["tab_list"][0]) == ["id", "name", "label"]
    assert [(s.id, s.index, s.sec_id, s.owner) for s in slots] == [
        (rec["id"], i, ids[i], "columns") for i in range(3)]
    tpl = template(rec)
    assert tpl.startswith("<el-tabs") and tpl.endswith("</el-tabs>")
    for fragment in [':model-value="data.active_name"', 'v-for="tab in data.tab_list"', ':closable="data.closable"',
                     '<div :id="tab.id" class="tab-pane-container" style="padding: 16px; min-height: 100px;"></div>']:
        assert fragment in tpl
    assert "@" not in tpl


@pytest.mark.parametrize("titles, message", [
    (("A", "B"), "tab_titles必须是字符串数组"),
    ("AB", "tab_titles必须是字符串数组"),
    (None, "tab_titles必须是字符串数组"),
    ([], "tab_titles不能为空数组"),
])
def test_titles_are_checked_first(session, titles, message):
    with pytest.raises(ValueError) as err:
        qd.tabs(titles)
    assert str(err.value) == message
    assert records(session) == []


def test_options_stored_unchanged_and_others_ignored(session):
    class Titles(list):
        pass

    qd.tabs(Titles([1, 2]), type="card", closable=True, active_name=1, style="x", data={"y": 1})
    d = data(only_record(session))
    assert d["type"] == "card" and d["closable"] is True and d["active_name"] == 1
    assert [t["label"] for t in d["tab_list"]] == [1, 2] and [t["name"] for t in d["tab_list"]] == ["0", "1"]
    assert "style" not in d and "y" not in d


def test_calls_differ_and_panes_mount(session):
    a = qd.tabs(["x"])
    b = qd.tabs(tab_titles=["y"])
    assert a[0].sec_id[:8] != b[0].sec_id[:8]
    parent = mount_parent(session, lambda: qd.tabs(["z"]), b[0])
    assert parent == {"id": b[0].id, "owner": "columns", "index": 0, "sec_id": b[0].sec_id}
