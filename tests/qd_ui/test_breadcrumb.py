"""The breadcrumb: data keys and the fixed template."""
import quendal as qd
from layout_support import data, records, template


def test_breadcrumb(session):
    items = [{"name": "Home", "to": "/", "replace": False}, {"name": "Page", "to": "/p", "replace": True}]
    qd.breadcrumb(items=items, separator_icon="ArrowRight", separator=">", style="ignored")
    qd.breadcrumb()
    qd.breadcrumb()
    full, a, b = records(session)
    assert dict(data(full)) == {"items": items, "separator": ">", "separator_icon": "ArrowRight"}
    assert dict(data(a)) == {"items": [], "separator": "/", "separator_icon": ""}
    assert data(a)["items"] is not data(b)["items"]
    tpl = template(full)
    assert tpl.startswith(
        "<el-breadcrumb :separator=\"data.separator_icon ? '' : data.separator\" "
        ':separator-icon="data.separator_icon">')
    assert ('<el-breadcrumb-item v-for="(item, index) in data.items" :key="index" :to="item.to" '
            ':replace="item.replace">{{item.name}}</el-breadcrumb-item>') in tpl
