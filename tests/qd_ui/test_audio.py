"""The audio player: its record, the reactive source, the handle's source, commands and upload
callbacks."""
import copy
import importlib

import pytest

import quendal as qd
import quendal.qd_core as core
import quendal.qd_core.utils as utils

audio_module = importlib.import_module("quendal.qd_ui.audio")
audio = audio_module.audio


@pytest.fixture
def sent(monkeypatch, session):
    log = []

    def send(func, data):
        log.append((func, copy.deepcopy(data)))

    monkeypatch.setattr(core, "send_message", send)
    monkeypatch.setattr(audio_module, "send_message", send)
    return log


@pytest.fixture
def converted(monkeypatch):
    calls = []

    def convert(path):
        calls.append(path)
        return f"url:{path}"

    monkeypatch.setattr(utils, "convertPath2Url", convert)
    return calls


def on_ok(event=None):
    pass


def on_reset(event=None):
    pass


class StatePropBinding:
    """Any object whose type's name says it is a binding counts as one."""


@pytest.mark.parametrize("args, kwargs, options, handlers, conversions", [
    ((), {}, {"minimal": False, "show_wave": False, "downloadable": False, "src": "url:"}, None, [""]),
    (("a.mp3", True, True, True), {"title": "t"},
     {"title": "t", "minimal": True, "show_wave": True, "downloadable": True, "src": "url:a.mp3"}, None, ["a.mp3"]),
    (("a.mp3",), {"onsuccess": on_ok},
     {"minimal": False, "show_wave": False, "downloadable": False, "src": "url:a.mp3"},
     {"audio-upload-success": on_ok}, ["a.mp3"]),
    (("a.mp3",), {"onsuccess": "not callable", "onreset": on_reset},
     {"minimal": False, "show_wave": False, "downloadable": False, "src": "url:a.mp3"},
     {"audio-upload-reset": on_reset}, ["a.mp3"]),
    (("a.mp3",), {"onsuccess": "text"},
     {"minimal": False, "show_wave": False, "downloadable": False, "src": "url:a.mp3"}, None, ["a.mp3"]),
    ((None,), {"block": True},
     {"minimal": False, "show_wave": False, "downloadable": False, "width": "100%", "src": "url:None"}, None, [None]),
    (("a",), {"width": 300, "block": 1, "handlers": {"x": 1}},
     {"width": "100%", "handlers": {"x": 1}, "minimal": False, "show_wave": False, "downloadable": False,
      "src": "url:a"}, None, ["a"]),
])
def test_creation(session, converted, args, kwargs, options, handlers, conversions):
    p = audio(*args, **kwargs)
    rec = session.components[p.id]
    assert rec["type"] == "audio"
    assert rec["content"] == {"src": options["src"], "options": options}
    assert list(rec["content"]["options"]) == list(options)
    assert rec["handlers"] == handlers
    assert converted == conversions
    assert p.src == options["src"]
    assert type(p).__qualname__ == "audio.<locals>.myprops"


@pytest.mark.parametrize("make", [lambda: qd.State(song="a.mp3").song, StatePropBinding])
def test_a_reactive_source_is_kept_as_it_is(session, converted, make):
    binding = make()
    p = audio(binding)
    rec = session.components[p.id]
    assert rec["content"]["src"] is binding and rec["content"]["options"]["src"] is binding
    assert converted == []


def test_call_shapes(session, converted):
    with pytest.raises(TypeError):
        audio("a", False, False, False, "fifth")
    with pytest.raises(TypeError):
        audio("a", src="b")


@pytest.mark.parametrize("value, stored", [("b.mp3", "url:b.mp3"), ("", "url:")])
def test_src_write(session, sent, converted, value, stored):
    p = audio("a.mp3")
    p.src = value
    rec = session.components[p.id]
    assert p.src == stored and rec["content"]["src"] == "url:a.mp3"
    assert [f for f, _ in sent] == ["server_mutation"]
    assert sent[0][1]["components"][0]["content"]["options"]["src"] == stored


def test_src_write_converts_before_it_stores(session, sent, monkeypatch):
    p = audio("")

    def refuse(path):
        raise TypeError("no path")

    monkeypatch.setattr(utils, "convertPath2Url", refuse)
    with pytest.raises(TypeError):
        p.src = 5
    assert p.src == "" and sent == []


@pytest.mark.parametrize("call, payload", [  # play, pause and reload: test_audio_players.py
    (lambda p: p.stop(), {"method": "stop"}),
    (lambda p: p.seek(), {"method": "seek", "seconds": 0}),
    (lambda p: p.seek("1:30"), {"method": "seek", "seconds": "1:30"}),
    (lambda p: p.seek(seconds=2.5), {"method": "seek", "seconds": 2.5}),
])
def test_commands(session, sent, call, payload):
    p = audio("a.mp3")
    assert call(p) is None
    assert sent == [("call_method", {"cid": p.id, **payload})]
    assert type(sent[0][1].get("seconds")) is type(payload.get("seconds"))


def test_upload_setters(session, sent):
    p = audio("a.mp3")
    rec = session.components[p.id]
    assert rec["handlers"] is None
    assert p.on_upload_success(on_ok) is p
    assert rec["handlers"] == {"audio-upload-success": on_ok}
    p.on_upload_reset(on_reset).on_upload_success(on_reset)
    assert rec["handlers"] == {"audio-upload-success": on_reset, "audio-upload-reset": on_reset}
    assert sent == []
    del session.components[p.id]
    assert p.on_upload_reset(on_ok) is p
    with pytest.raises(KeyError):
        p.src
    p.play()
    assert sent == [("call_method", {"cid": p.id, "method": "play"})]


def test_an_upload_report_gives_every_callback_form_the_servers_record(session, caplog):
    got = []
    players = [audio(onsuccess=lambda e: got.append(e.value)),
               audio(onsuccess=lambda state, value: got.append(value)),
               audio().on_upload_success(lambda: got.append("called"))]
    owner = "m" * 24
    stored = {"name": "a.wav", "size": 4, "content_type": "audio/wav",
              "path": "/up/1f.wav", "url": "/media/k1/a.wav"}
    utils.set_upload_owner(session.clientid, owner)
    utils.remember_upload(owner, "k1", stored)
    try:
        for p in players:
            forged = {"path": "/etc/passwd", "url": "/media/nokey/a.wav"}
            session.event(p, "audio-upload-success", forged)
            session.event(p, "audio-upload-success", dict(stored, path="/etc/passwd"))
        assert got == [stored, stored, "called"]
        assert caplog.text.count("upload event naming no upload of this client") == 3
    finally:
        utils.forget_upload_client(session.clientid)

