"""What the audio player and the Web Audio player share: the source kind of a URL and
the playback commands both send alike. Each player's own commands stay in its file."""
import copy
import importlib

import pytest

import quendal  # noqa: F401  (installs the package aliases)
import quendal.qd_core as core

audio_module = importlib.import_module("quendal.qd_ui.audio")
wa_module = importlib.import_module("quendal.qd_ui.web_audio")
PLAYERS = pytest.mark.parametrize("module, make", [
    (audio_module, lambda: audio_module.audio("a.mp3")),
    (wa_module, lambda: wa_module.web_audio(stream_mode=True)),
], ids=["audio", "web_audio"])


@pytest.mark.parametrize("module", [audio_module, wa_module], ids=["audio", "web_audio"])
@pytest.mark.parametrize("url, kind", [
    ("http://h/a.mp3", "http/https"), ("HTTPS://h/a", "http/https"), ("https://h/a", "http/https"),
    ("/tmp/a.wav", "file"), ("a.mp3", "file"), ("file:///tmp/a.wav", "file"), ("ftp://h/a", "file"),
    ("", "file"),
])
def test_url_type(module, url, kind):
    assert module.url_type(url) == kind


@PLAYERS
@pytest.mark.parametrize("call, method", [
    (lambda p: p.play(), "play"), (lambda p: p.pause(), "pause"), (lambda p: p.reload(), "reload"),
])
def test_playback_commands(session, monkeypatch, module, make, call, method):
    sent = []
    monkeypatch.setattr(module, "send_message", lambda func, data: sent.append((func, copy.deepcopy(data))))
    monkeypatch.setattr(core, "send_message", lambda func, data: sent.append((func, copy.deepcopy(data))))
    p = make()
    before = copy.deepcopy(session.components[p.id]["content"])
    assert call(p) is None
    assert sent == [("call_method", {"cid": p.id, "method": method})]
    assert session.components[p.id]["content"] == before
