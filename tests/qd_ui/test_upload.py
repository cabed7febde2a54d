"""Upload: template branches, data and the upload handler (its width rule: test_form_conventions.py)."""
import pytest

import quendal as qd

# every component is made for a client of its own, never in the template context
pytestmark = pytest.mark.usefixtures("session")

TEMPLATE = "\n" + "\n".join([
    '        <el-upload v-model:file-list="data.value"',
    '            action="/upload"',
    '            :drag = "data.drag"',
    '            :multiple = "data.multiple"',
    "            :on-success = \"(uploadFile) => onserver('on_uploaded', uploadFile)\"",
    "        >",
    '            <template v-if="!data.drag">',
    '                <el-button type="primary">Click to upload</el-button>',
    "            </template>",
    "            <template v-else>",
    '                <el-icon class="el-icon--upload"><upload-filled /></el-icon>',
    '                <div class="el-upload__text">',
    "                Drop file here or <em>click to upload</em>",
    "                </div>",
    "            </template>",
    "        </el-upload>",
]) + "\n    "


def test_template_and_defaults(record):
    u = qd.upload()
    assert record(u)["content"]["template"] == TEMPLATE
    assert list(u._data.items()) == [("width", ""), ("drag", False), ("multiple", False), ("value", [])]
    assert qd.upload()._data["value"] is not u._data["value"]
    assert set(record(u)["handlers"]) == {"on_uploaded"}
    with pytest.raises(TypeError):
        qd.upload("x")


def test_the_callback_gets_the_servers_record_of_this_clients_own_upload(session, caplog):
    from quendal.qd_core import utils
    seen = []
    u = qd.upload(drag=True, multiple=True, onsuccess=seen.append)
    mine, theirs = "m" * 24, "t" * 24
    utils.set_upload_owner(session.clientid, mine)
    stored = {"name": "a.txt", "size": 3, "content_type": "text/plain",
              "path": "/up/1f.txt", "url": "/media/k1/a.txt"}
    utils.remember_upload(mine, "k1", stored)
    utils.remember_upload(theirs, "k2", dict(stored, url="/media/k2/b.txt"))
    try:
        # the browser's copy only names the upload: what it says of the path is not used
        session.event(u, "on_uploaded", dict(stored, path="/etc/passwd"))
        assert [e.value for e in seen] == [stored] and u._data["value"] == []
        seen.clear()
        for forged in [{"path": "/etc/passwd"}, "/etc/passwd", {"url": "/media/nokey/a.txt"},
                       {"url": "/media/k2/b.txt"}, None, {"url": ["/media/k1"]},
                       {"url": "http://[/media/k1/a.txt"}]:
            session.event(u, "on_uploaded", forged)
        assert seen == []
        assert "upload event naming no upload of this client" in caplog.text
        session.event(qd.upload(), "on_uploaded", stored)  # no callback: nothing happens
    finally:
        utils.forget_upload_client(session.clientid)
    assert "k1" not in utils._uploads and "k2" in utils._uploads
    del utils._uploads["k2"]
