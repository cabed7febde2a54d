"""The sidebar menu on the real package: built from a pages folder, clicked through the event
dispatcher, one client's highlight kept apart from another's."""
import pytest

pytest.importorskip("quendal.parlune")

import quendal as qd  # noqa: E402
from quendal import qd_ui  # noqa: E402
from quendal.qd_modules import menu  # noqa: E402
from quendal.testing import Session  # noqa: E402

ON, OFF = "background-color: #f2f3f5;", "background-color: initial;"

pytestmark = pytest.mark.skipif(
    any(qd_ui.is_placeholder(getattr(qd_ui, n)) for n in ("collapse", "space", "text")),
    reason="outside components not built")


@pytest.fixture
def app(tmp_path, monkeypatch):
    pages = tmp_path / "pages"
    (pages / "reports").mkdir(parents=True)
    (pages / "intro.py").write_text("'''\ntitle: Welcome\n'''\n", encoding="utf-8")
    (pages / "reports" / "folder.yaml").write_text("alias: Reports\n", encoding="utf-8")
    (pages / "reports" / "daily.py").write_text("", encoding="utf-8")
    monkeypatch.setenv("userscript_dir", str(tmp_path))
    return tmp_path


def rows_of(session):
    return {r["content"]["options"]["data"]["prefix"]: r
            for r in session.components.values()
            if r["type"] == "vuetify" and "prefix" in r["content"]["options"].get("data", {})}


def opened(frames):
    return [f["data"]["pagename"] for f in frames
            if isinstance(f, dict) and f.get("func") == "openpage"]


def sent_styles(frames):
    styles = {}
    for f in frames:
        if isinstance(f, dict) and f.get("type") == "server_mutation":
            for rec in f["components"]:
                data = rec["content"].get("options", {}).get("data", {})
                if "prefix" in data:
                    styles[data["prefix"]] = data["style"]
    return styles


def test_sidebar_mounts_rows_and_opens_pages(app):
    with Session() as s:
        sidebar = menu.create_sidebar()
        s.flush()
        assert sidebar.resource["type"] == "sidebar"
        rows = rows_of(s)
        assert list(rows) == ["Home", "Welcome", "daily"]
        assert all(r["handlers"] is not None and list(r["handlers"]) == ["onclick"] for r in rows.values())
        assert rows["daily"]["content"]["options"]["eventData"] == {"route": "reports/daily"}
        # every row sits inside the sidebar (directly or in the accordion's slots)
        assert rows["Home"]["parent"] == sidebar.resource["id"]
        kinds = [r["type"] for r in s.components.values()]
        assert kinds[0] == "sidebar" and kinds.count("vuetify") >= 7

        frames = s.event(rows["Welcome"]["id"], "onclick")
        assert opened(frames) == ["intro"]
        assert sent_styles(frames)["Welcome"] == ON
        assert rows["Welcome"]["page"] == "main" and qd.config.cp == "second_intro"

        frames = s.event(rows["daily"]["id"], "onclick")
        assert opened(frames) == ["reports/daily"]
        assert sent_styles(frames) == {"Welcome": OFF, "daily": ON}

        frames = s.event(rows["Home"]["id"], "onclick", data=None)
        assert opened(frames) == ["main"]


def test_a_second_client_keeps_its_own_highlight(app):
    with Session() as a:
        menu.create_sidebar()
        a.flush()
        with Session() as b:
            menu.create_sidebar()
            b.flush()
            b_rows = rows_of(b)
            b.event(b_rows["daily"]["id"], "onclick")

        a_rows = rows_of(a)
        frames = a.event(a_rows["Welcome"]["id"], "onclick")
        # a's first click un-highlights nothing: b's row was b's own
        styles = sent_styles(frames)
        assert styles["Welcome"] == ON and OFF not in styles.values()
        assert a_rows["daily"]["content"]["options"]["data"]["style"] == ""
