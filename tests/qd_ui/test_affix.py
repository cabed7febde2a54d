"""The affix: data keys and the content placed into the template."""
import quendal as qd
from layout_support import data, only_record, records, template


def test_affix_defaults(session):
    qd.affix(other=1)
    rec = only_record(session)
    assert dict(data(rec)) == {"offset": 0, "position": "top", "z_index": 100, "target": ""}
    assert template(rec) == (
        '<el-affix :offset="data.offset" :position="data.position" :z-index="data.z_index" '
        ":target=\"data.target\"><el-button type='primary'>固定在顶部</el-button></el-affix>")


def test_affix_children_and_options(session):
    children = "<div class='x' :title=\"'{a}'\">{children} {{ 1 }}</div>"
    qd.affix(children=children, position="bottom", offset=20, data={"k": 1})
    rec = only_record(session)
    assert children in template(rec)
    assert dict(data(rec)) == {"k": 1, "offset": 20, "position": "bottom", "z_index": 100, "target": ""}
    qd.affix(children=42)
    assert ">42</el-affix>" in template(records(session)[-1])
