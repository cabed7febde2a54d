import inspect
import sys
import types

import pytest

msgmod = pytest.importorskip("quendal.qd_api.message")

DEFAULTS = {
    "msg": "t", "type": "info", "plain": False, "dangerously_use_html_string": False,
    "custom_class": "", "duration": 3000, "show_close": False, "offset": 16,
    "placement": "top", "grouping": False, "repeat_num": 1,
}

CLOSE_ALL = (
    "\n"
    "        // 确保ElMessage可用\n"
    "        if (window.ElMessage) {\n"
    "            ElMessage.closeAll();\n"
    "        } else {\n"
    "            console.error('ElMessage is not available');\n"
    "        }\n"
    "        "
)


@pytest.fixture
def sent(monkeypatch):
    """A runtime stand-in under the top-level name the module imports from."""
    out = []
    fake = types.ModuleType("parlune")
    fake.send_message = lambda func, data: out.append((func, data))
    monkeypatch.setitem(sys.modules, "parlune", fake)
    return out


def test_message_with_defaults_only(sent):
    assert msgmod.message("t") is None
    assert sent == [("message", DEFAULTS)]
    assert list(sent[0][1]) == list(DEFAULTS)


@pytest.mark.parametrize("call,expected", [
    (lambda: msgmod.message.success("t", duration=0), {"type": "success", "duration": 0}),
    (lambda: msgmod.message_success("t", duration=0), {"type": "success", "duration": 0}),
    (lambda: msgmod.message.primary("t"), {"type": "primary"}),
    (lambda: msgmod.message_warning("t"), {"type": "warning"}),
    (lambda: msgmod.message.info(message="t"), {"type": "info"}),
    (lambda: msgmod.message_error("t"), {"type": "error"}),
    (lambda: msgmod._message("t", "error", True), {"type": "error", "plain": True}),
    (lambda: msgmod._message("t", on_close=print), {}),
])
def test_payload_variants(sent, call, expected):
    assert call() is None
    assert sent == [("message", {**DEFAULTS, **expected})]


def test_further_options_follow_and_msg_keeps_its_place(sent):
    msgmod._message("a", msg="b", zz=1, aa=2)
    payload = sent[0][1]
    assert payload["msg"] == "b"
    assert list(payload) == list(DEFAULTS) + ["zz", "aa"]


@pytest.mark.parametrize("call", [
    lambda: msgmod.message.warning("x", type="y"),
    lambda: msgmod.message.error(),
    lambda: msgmod.message.info("a", "b"),
    lambda: msgmod._message(),
    lambda: msgmod._message(*range(13)),
    lambda: msgmod.message.closeAll(1),
])
def test_argument_errors_send_nothing(sent, call):
    with pytest.raises(TypeError):
        call()
    assert sent == []


def test_close_all(sent):
    msgmod.message.closeAll()
    msgmod.close_all_messages()
    assert sent == [("experimental_js", {"jscode": CLOSE_ALL})] * 2
    assert len(CLOSE_ALL) == 184 and len(CLOSE_ALL.encode()) == 192


def test_show_redirects_the_instance_only(sent):
    calls = []
    old = msgmod.message.show
    msgmod.message.show = lambda *a, **k: calls.append((a, k))
    try:
        msgmod.message("a")
        msgmod.message.info("b")
        msgmod.message_info("c")
        msgmod.Message()("d")
    finally:
        msgmod.message.show = old
    assert calls == [(("a",), {}), (("b",), {"type": "info"}), (("c",), {"type": "info"})]
    assert [d["msg"] for _, d in sent] == ["d"]


def test_surface():
    assert msgmod.Message.__bases__ == (object,)
    assert msgmod.message.show is msgmod._message
    assert list(inspect.signature(msgmod._message).parameters)[:2] == ["message", "type"]
    doc = msgmod._message.__doc__
    assert doc.startswith("\n    显示消息提示\n\n    参数:\n    message: 消息文字\n")
    # The fixed text comes first, the English explanation after it.
    assert "    **kwargs: 其他参数\n\n    返回:\n    None\n    \n" in doc
    assert msgmod.Message.success.__doc__.startswith("\n        显示成功消息\n        \n")
    assert msgmod.Message.closeAll.__doc__.startswith("\n        关闭所有消息\n        \n")


def test_through_the_runtime():
    pytest.importorskip("quendal.parlune")
    from quendal.qd_core import main
    from quendal.testing import Session

    with Session() as s:
        s.flush()
        msgmod.message.success("t")
        msgmod.close_all_messages()
        frames = s.flush()
        assert [(f["func"], f["data"]) for f in frames] == [
            ("message", {**DEFAULTS, "type": "success"}), ("experimental_js", {"jscode": CLOSE_ALL})]

        del main.socket_pools[s.clientid]  # the browser is gone
        calls = [msgmod.message("t"), msgmod.message.info("t"), msgmod.message_error("t"),
                 msgmod._message("t"), msgmod.message.closeAll(), msgmod.close_all_messages()]
        assert calls == [None] * 6
        assert s.flush() == []
