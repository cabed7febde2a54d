"""Confirmation popover: data, handlers, the trigger label and the reference slot."""
import re

import pytest

import quendal as qd
from layout_support import data, mount_parent, only_record, records, template


def test_default_popconfirm(session):
    p = qd.popconfirm()
    rec = only_record(session)
    d = data(rec)
    assert list(d)[:8] == ["title", "confirm_button_text", "cancel_button_text", "confirm_button_type",
                           "cancel_button_type", "placement", "button_text", "ref_slot_id"]
    assert [d[k] for k in list(d)[:7]] == ["popconfirm", "确认", "取消", "primary", "default", "top-start", "popconfirm"]
    assert re.fullmatch(r"[0-9a-f]{8}-ref_slot", d["ref_slot_id"])
    assert vars(p.ref_slot) == {"id": p.id, "index": 0, "sec_id": d["ref_slot_id"], "owner": "columns"}
    assert set(rec["handlers"]) == {"onconfirm", "cancel"}
    assert rec["handlers"]["onconfirm"] is not rec["handlers"]["cancel"]
    assert rec["handlers"]["onconfirm"]() is None
    tpl = template(rec)
    for fragment in ["\\@confirm=\"onserver('onconfirm')\"", "\\@cancel=\"onserver('cancel')\"",
                     '<el-button v-show="data.button_text">{{ data.button_text }}</el-button>',
                     '<div :id="data.ref_slot_id"></div>', '<div data-content="true"></div>',
                     ':placement="data.placement"']:
        assert fragment in tpl
    assert tpl.endswith("   \n    ")


@pytest.mark.parametrize("options, label", [
    ({"title": "Delete?"}, "Delete?"),
    ({"title": "Delete?", "placement": "bottom"}, "Delete?"),
    ({"button_text": "Go"}, "Go"),
    ({"button_text": ""}, ""),
])
def test_trigger_label(session, options, label):
    qd.popconfirm(**options)
    assert data(only_record(session))["button_text"] == label


def test_callbacks_and_ignored_options(session):
    calls = []
    p = qd.popconfirm(onconfirm=lambda: calls.append("yes"), oncancel=lambda event: calls.append(event.value),
                      handlers={"x": print}, style="s", visible=False)
    rec = only_record(session)
    assert set(rec["handlers"]) == {"onconfirm", "cancel"} and "style" not in data(rec)
    assert rec["content"]["options"]["visible"] is True
    session.event(p, "onconfirm")
    session.event(p, "cancel")
    assert calls == ["yes", None]
    q = qd.popconfirm()
    session.event(q, "onconfirm")  # the default does nothing and raises nothing
    assert p.data["ref_slot_id"] != q.data["ref_slot_id"]


def test_reference_slot_and_body(session):
    p = qd.popconfirm()
    assert mount_parent(session, qd.divider, p.ref_slot)["sec_id"] == p.data["ref_slot_id"]
    with p:
        qd.divider()
    assert records(session)[-1]["parent"] == p.id
    with pytest.raises(TypeError):
        qd.popconfirm("x")
