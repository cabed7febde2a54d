"""Dialog: data and options, the open/close pushes, and the closed event."""
import pytest

import quendal as qd
from layout_support import data, only_record, records, template


def pushed(pushes, cid):
    """(dialogVisible, dialogInited, confirm) of every push of component `cid`, in order."""
    return [(d["dialogVisible"], d["dialogInited"], d["confirm"]) for i, d in pushes if i == cid]


def test_default_dialog(session):
    dlg = qd.dialog()
    rec = only_record(session)
    d = data(rec)
    assert (d["dialogVisible"], d["dialogInited"], d["confirm"]) == (True, False, False)
    assert d["options"] == {"width": "50%", "destroy-on-close": False, "title": "对话框"}
    assert rec["handlers"] == {}
    assert callable(dlg.open) and callable(dlg.close) and "open" not in d
    tpl = template(rec)
    for fragment in [":style=\"{ display: data.dialogInited ? 'contents' : 'none' }\"",
                     ':model-value="data.dialogVisible"', '@update:model-value="data.dialogVisible = $event"',
                     '\\@open="data.confirm = false"',
                     ':close-on-press-escape="data.dialogInited && data.options[\'close-on-press-escape\'] !== false"',
                     "\\@closed=\"data.dialogVisible = false; onserver('onclose', data.confirm);\"",
                     '<div ref="dialogContent" data-content="true" style="padding: 20px;"></div>',
                     '\\@click="data.dialogVisible = false; data.confirm = false">Cancel</el-button>',
                     '\\@click="data.dialogVisible = false; data.confirm = true">\n          Confirm\n']:
        assert fragment in tpl


def test_options_handlers_and_data(session):
    def onclose(event):
        pass

    handlers = {"other": print}
    given = {"keep": 1}
    qd.dialog("Edit", width="30%", destroy_on_close=True, append_to_body=True, onclose=onclose,
              handlers=handlers, data=given)
    rec = only_record(session)
    assert data(rec)["options"] == {"width": "30%", "destroy-on-close": True, "append-to-body": True, "title": "Edit"}
    assert rec["handlers"] is handlers and handlers == {"other": print, "onclose": onclose}
    assert given["keep"] == 1 and "options" in given
    qd.dialog(onclose=None)
    assert records(session)[-1]["handlers"] == {}


def test_open_close_sequence_pushes_each_final_state(session, pushes):
    dlg = qd.dialog()
    session.flush()
    pushes.clear()
    dlg.open()
    assert pushed(pushes, dlg.id)[-1] == (True, True, False)
    pushes.clear()
    dlg.close()
    assert pushed(pushes, dlg.id) == [(False, True, False)]
    # the browser's Confirm left confirm true on the server's side too
    dlg.data["confirm"] = True
    pushes.clear()
    dlg.open()
    assert pushed(pushes, dlg.id)[-1] == (True, True, False)
    assert data(only_record(session))["confirm"] is False


def test_close_before_any_open_keeps_the_wrapper_hidden(session, pushes):
    dlg = qd.dialog()
    pushes.clear()
    dlg.close()
    assert pushed(pushes, dlg.id)[-1] == (False, False, False)


def test_open_and_close_from_a_worker_thread_push_their_final_state(session, pushes):
    parlune = pytest.importorskip("quendal.parlune")
    from quendal.testing import run

    dlg = qd.dialog()
    seen = {}

    @parlune.thread
    def work(method):
        getattr(dlg, method)()
        seen[method] = pushed(pushes, dlg.id)[-1]

    for method, state in [("open", (True, True, False)), ("close", (False, True, False))]:
        session.flush()
        pushes.clear()
        async def job():
            return await work(method)

        run(job())
        assert seen[method] == state


def test_closed_event_reaches_onclose(session):
    got = []
    dlg = qd.dialog(onclose=lambda event: got.append(event.value))
    session.event(dlg, "onclose", True)
    session.event(dlg, "onclose", False)
    assert got == [True, False]


def test_signature(session):
    with pytest.raises(TypeError):
        qd.dialog("a", "b")
    assert records(session) == []
