import asyncio
import io
import os
import subprocess
import sys
import textwrap

import pytest

import quendal as qd
from quendal import qd_core, qd_ui
from quendal.qd_core import main
from quendal.qd_core.base import Event
from quendal.qd_core.component import props
from quendal.qd_core.utils import convertPath2Url, handle_event_data, media_path
from quendal.testing import Session

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

RUNTIME_NAMES = (
    "affix anchor audio web_audio wave_audio autocomplete avatar badge "
    "breadcrumb button button_group button_toggle card section container "
    "carousel checkbox checkboxes colorpicker collapse columns panes "
    "descriptions dialog divider empty grid rawpane icon icon_with_bg image "
    "input text_input textarea input_number link pickrows markdown md menu "
    "messagebox overlay panel popconfirm radio rate row col center pickwell "
    "slider space splitter switch table ledgera tabs text timer video upload "
    "alert write plot tag").split()


def test_aliases_give_one_module_object():
    import qd_core as short_core
    import qd_core.main as short_main
    import qd_ui as short_ui
    import qd_modules.errors as short_errors
    assert short_core is qd_core and short_ui is qd_ui
    assert sys.modules["qd_core.main"] is sys.modules["quendal.qd_core.main"]
    assert short_main is main
    assert short_errors is sys.modules["quendal.qd_modules.errors"]
    # the package keeps its functions when a same-named submodule is imported
    if hasattr(qd_core, "vuetify"):
        __import__("qd_core.vuetify")
        assert isinstance(qd_core.vuetify, type)


def test_modules_reached_by_a_short_name_keep_their_own_spec():
    # A fresh interpreter, so that each short name goes through the finder.
    code = textwrap.dedent("""
        import importlib, sys
        import quendal
        short = ["qd_core.base", "qd_ui", "qd_modules.errors", "qd_core"]
        if importlib.util.find_spec("quendal.parlune") is not None:
            short.append("parlune")
        for name in short:
            module = importlib.import_module(name)
            assert module is sys.modules["quendal." + name], name
            print(name, module.__spec__.name, module.__name__)
    """)
    out = subprocess.run([sys.executable, "-c", code], cwd=ROOT,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    for line in out.stdout.splitlines():
        name, spec_name, module_name = line.split()
        assert spec_name == module_name == "quendal." + name


def test_parlune_alias():
    pytest.importorskip("quendal.parlune")
    import parlune
    assert sys.modules["parlune"] is sys.modules["quendal.parlune"] is parlune


def test_qd_ui_offers_every_runtime_name():
    missing = [n for n in RUNTIME_NAMES if not hasattr(qd_ui, n)]
    assert missing == [] and len(RUNTIME_NAMES) == 65
    for name in ("chip", "listitem", "metric", "plotly_chart", "spacer"):
        assert callable(getattr(qd_ui, name))
    # the package namespace offers them too
    assert qd.button is qd_ui.button and qd.text is qd_ui.text


def test_import_works_with_no_component_module_built():
    # Hide every built extension module of the package from the import system.
    code = textwrap.dedent("""
        import importlib.abc, sys
        class Hide(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path=None, target=None):
                parts = name.split(".")
                if name == "quendal.parlune" or (
                        len(parts) == 3 and parts[0] == "quendal"
                        and parts[1] in ("qd_ui", "qd_core", "qd_api", "qd_modules")
                        and parts[2] not in ("main", "component", "utils", "base",
                                             "template", "errors")):
                    raise ModuleNotFoundError(name=name)
                return None
        sys.meta_path.insert(0, Hide())
        import quendal as qd
        try:
            qd.button("OK")
        except NotImplementedError as e:
            print("E:", e)
        from quendal.qd_core.template import AutoUpdateDict
        d = AutoUpdateDict(None, {"options": {"label-width": 1}})
        d.label_width = 3
        print(d["options"], d._needs_update)
    """)
    out = subprocess.run([sys.executable, "-c", code], cwd=ROOT,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["E: button is not available yet",
                                       "{'label-width': 3} True"]


def test_props_handles():
    with Session():
        rec = main.getcm().add_component("vue_file", {"vuefile": "x", "data": 1})
        handle = props(props(rec))
        assert handle.id == rec["id"]

        class myprops(props):
            @property
            def data(self):
                return main.getcm().components[self.id]["content"]["data"]

        h = myprops(rec)
        h.anything = 5
        h.__getitem__ = lambda key: f"slot {key}"
        assert h.data == 1 and h.anything == 5 and h["a"] == "slot a"
        assert props(rec)["type"] == "vue_file"


def test_handle_event_data_and_event():
    ev = Event()
    ev.value = {"type": "localStorage_sync", "data": {"k": 1}}
    ev.data = {"a": 1}
    ev.bytes_io = io.BytesIO(b"abc")
    ev.bytes_len = 3
    ev.extra = "x"
    assert ev.get("type") == "localStorage_sync" and ev.get("nope", 7) == 7

    out = handle_event_data(ev, {"route": "r"})
    assert out is not ev
    assert (out.value, out.data, out.bytes_len, out.extra) == (ev.value, ev.data, 3, "x")
    assert out.event_data == {"route": "r"} and out.bytes_io is ev.bytes_io
    assert not hasattr(ev, "event_data")

    plain = handle_event_data(None, None)
    assert plain.value is None and plain.event_data is None
    scalar = Event()
    scalar.value = 4
    assert scalar.get("x") is None


def test_convert_path_to_url(tmp_path):
    f = tmp_path / "clip one.wav"
    f.write_bytes(b"RIFF")
    url = convertPath2Url(str(f))
    assert url.startswith("/media/") and url.endswith("/clip%20one.wav")
    key = url.split("/")[2]
    assert media_path(key) == os.path.realpath(f)
    assert convertPath2Url(str(f)) == url            # one key per file
    assert str(tmp_path) not in url                   # no server path leaks
    for given in ("", None):
        assert convertPath2Url(given) == ""
    for url_in in ("https://example.org/a.mp3", "data:audio/wav;base64,AA=="):
        assert convertPath2Url(url_in) == url_in
    assert media_path("not-a-key") is None


def test_error_hooks_are_coroutines():
    import errors
    from quendal.qd_modules.errors import my_error_handle
    assert asyncio.iscoroutinefunction(errors.my_error_handle)
    from quendal.testing import run
    assert run(my_error_handle(ValueError("x"))) is None


def test_qd_core_exports_what_the_runtime_star_imports():
    needed = ("getcm props socket_pools ctx_clientid get_context_var "
              "set_context_var tasks cm cm_pools config context_page "
              "context_kwargs session get_active_components qd get_state_copy "
              "util get_storage").split()
    assert set(needed) <= set(qd_core.__all__)
    ns = {}
    exec("from quendal.qd_core import *", ns)
    assert all(n in ns for n in needed)
    assert qd.store is main.qd.store and qd.session is main.session
