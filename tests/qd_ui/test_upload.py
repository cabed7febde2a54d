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


def test_upload_event_calls_onsuccess_with_the_event_and_stores_nothing(session):
    seen = []
    u = qd.upload(drag=True, multiple=True, onsuccess=seen.append)
    record = {"name": "a.txt", "size": 3, "content_type": "text/plain", "path": "/x", "url": "/media/k/a.txt"}
    session.event(u, "on_uploaded", record)
    assert [e.value for e in seen] == [record] and u._data["value"] == []
    session.event(qd.upload(), "on_uploaded", record)  # no callback: nothing happens
