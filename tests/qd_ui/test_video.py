"""The video player: its record and the handle's source."""
import copy
import importlib

import pytest

import quendal.qd_core as core

video_module = importlib.import_module("quendal.qd_ui.video")
video = video_module.video


@pytest.mark.parametrize("args, kwargs, content", [
    ((), {}, {"src": "", "options": {"src": ""}}),
    (("https://h/v.mp4",), {"autoplay": True, "loop": False},
     {"src": "https://h/v.mp4", "options": {"autoplay": True, "loop": False, "src": "https://h/v.mp4"}}),
    # a local path is stored unchanged: the source is taken for a URL
    ((), {"src": "/tmp/clip.mp4", "width": 320}, {"src": "/tmp/clip.mp4", "options": {"width": 320, "src": "/tmp/clip.mp4"}}),
])
def test_creation(session, args, kwargs, content):
    p = video(*args, **kwargs)
    rec = session.components[p.id]
    assert (rec["type"], rec["content"], rec["handlers"]) == ("video", content, None)
    assert list(rec["content"]["options"]) == list(content["options"])
    assert p.src == content["src"]
    assert type(p).__qualname__ == "video.<locals>.myprops"


def test_src_write(session, monkeypatch):
    pushes = []
    monkeypatch.setattr(core, "send_message", lambda func, data: pushes.append(copy.deepcopy(data)))
    p = video("a.mp4")
    p.src = "/tmp/b.mp4"
    rec = session.components[p.id]
    assert p.src == "/tmp/b.mp4" and rec["content"]["src"] == "a.mp4"
    assert [d["components"][0]["content"]["options"]["src"] for d in pushes] == ["/tmp/b.mp4"]
    del session.components[p.id]
    with pytest.raises(KeyError):
        p.src = "c.mp4"


def test_call_shapes(session):
    with pytest.raises(TypeError):
        video("a", "b")
    with pytest.raises(TypeError):
        video("a", src="b")
