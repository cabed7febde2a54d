"""Carousel: data, options, item ids and the items manager."""
import pytest

import quendal as qd
from layout_support import data, mount_parent, only_record, records, template


def test_default_carousel(session):
    c = qd.carousel()
    rec = only_record(session)
    d = data(rec)
    assert list(d)[:5] == ["_css", "options", "width", "items_count", "item_ids"]
    assert d["options"] == {"autoplay": True, "direction": "horizontal"}
    assert d["width"] == "200px" and d["items_count"] == 3
    ids = d["item_ids"]
    assert [i[8:] for i in ids] == ["-item-0", "-item-1", "-item-2"] and len({i[:8] for i in ids}) == 3
    assert [vars(s) for s in c.items.items] == [
        {"id": c.id, "index": 0, "sec_id": i, "owner": "columns"} for i in ids]
    assert c.items.item_ids == ids and c.items.parent_res is c and d["items"] is c.items
    for fragment in ['<el-carousel min-height="100px" :style="{width: data.width, textAlign: \'center\'}" '
                     'v-bind="data.options">',
                     '<el-carousel-item v-for="(id, index) in data.item_ids" :key="id">',
                     '<div :id="id" class="carousel-item-content"></div>']:
        assert fragment in template(rec)
    css = d["_css"]
    assert "/* Element Plus Carousel默认奇偶项背景色效果 */" in css and ".el-carousel__item:nth-child(2n + 1)" in css
    assert type(c.items).__qualname__ == "carousel.<locals>.CarouselItemsManager"


def test_items_manager_indexing_and_iteration(session):
    c = qd.carousel()
    assert list(c.items) == c.items.items and c.items[2] is c.items.items[2]
    for index in [-1, 3]:
        with pytest.raises(IndexError) as err:
            c.items[index]
        assert str(err.value) == f"Item index {index} out of range"
    with pytest.raises(TypeError):
        len(c.items)
    empty = qd.carousel(items=0)
    assert list(empty.items) == [] and data(records(session)[-1])["item_ids"] == []
    with pytest.raises(IndexError, match="^Item index 0 out of range$"):
        empty.items[0]


def test_add_refuses_instead_of_handing_back_the_last_slot(session):
    c = qd.carousel()
    with pytest.raises(NotImplementedError, match="items="):
        c.items.add()
    assert len(c.items.items) == 3


def test_options_and_given_data(session):
    given = {"keep": 1}
    qd.carousel(data=given, autoplay=False, direction="vertical", indicator_position="outside", width=300, items=2)
    d = data(only_record(session))
    assert d["options"] == {"autoplay": False, "direction": "vertical", "indicator-position": "outside"}
    assert d["width"] == 300 and d["items_count"] == 2 and d["keep"] == 1
    assert list(given) == ["keep", "_css", "options", "width", "items_count", "item_ids"]


def test_children_mount_in_items_and_errors(session):
    c = qd.carousel(items=2)
    parent = mount_parent(session, qd.divider, c.items[1])
    assert parent == {"id": c.id, "owner": "columns", "index": 0, "sec_id": c.items[1].sec_id}
    for call in [lambda: qd.carousel("x"), lambda: qd.carousel(items=2.5), lambda: qd.carousel(data=None)]:
        with pytest.raises(TypeError):
            call()
    assert len(records(session)) == 2
