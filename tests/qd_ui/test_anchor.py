"""Anchor navigation: the links, the style sheet and the click handler."""
import pytest

import quendal as qd
from layout_support import data, only_record, template


def test_anchor(session):
    links = [{"href": "#intro", "title": "Intro"}]
    given = {}
    qd.anchor(links, data=given, style="ignored")
    rec = only_record(session)
    assert data(rec)["links"] is links and list(given) == ["links", "_css"]
    tpl = template(rec)
    assert tpl.startswith('\n<el-anchor :offset="70">')
    for fragment in ['v-for="link in data.links"', ':href="link.href"', 'mark="true"', "{{ link.title }}",
                     "\\@click.prevent=\"const anchorEl = $el.ownerDocument.getElementById("
                     "link.href.replace('#', '')); if (anchorEl) anchorEl.scrollIntoView({ behavior: 'smooth' });\""]:
        assert fragment in tpl
    assert "link.href =" not in tpl  # the bound href is never rewritten
    css = data(rec)["_css"]
    assert ".el-anchor__link{" in css and "font-size : smaller;" in css and "font-weight: bold;" in css
    with pytest.raises(TypeError):
        qd.anchor(links, links)
