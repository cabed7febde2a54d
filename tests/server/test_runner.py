import os

import pytest

from quendal.qd_core import main as core
from quendal.server.runner import PageRunner, page_key, registry_key


@pytest.fixture
def runner(tmp_path):
    (tmp_path / "app.py").write_text(
        "from quendal.qd_core import getcm\n"
        "getcm().add_component('html', {'html': 'main'})\n")
    pages = tmp_path / "pages"
    (pages / "docs").mkdir(parents=True)
    (pages / "docs" / "intro.py").write_text(
        "from quendal.qd_core import getcm\n"
        "getcm().add_component('html', {'html': 'intro'})\n"
        "raise ValueError('half built')\n")
    (pages / "about.py").write_text("x = 1\n")
    (pages / "__init__.py").write_text("")
    (pages / ".hidden.py").write_text("")
    (tmp_path / "secret.py").write_text("")
    runtime = core.optional_module("quendal.parlune")
    registry = getattr(runtime, "modules", None)
    saved = (dict(core.page_modules.shared), getattr(registry, "_data", None))
    r = PageRunner(str(tmp_path / "app.py"))
    yield r
    for cid in list(core.cm_pools):
        core.release_client(cid)
    core.page_modules.shared.clear()
    core.page_modules.shared.update(saved[0])
    if registry is not None:
        registry.add("_data", saved[1])


def test_page_names_resolve_only_to_pages_of_the_folder(runner, tmp_path):
    assert os.environ["userscript_dir"] == str(tmp_path)
    for given, found in [("", "main"), (None, "main"), ("main", "main"),
                         ("docs___intro", "docs/intro"), ("docs/intro", "docs/intro"),
                         ("about.py", "about"), ("../secret", None),
                         ("..___secret", None), ("/etc/passwd", None),
                         ("pages/about", None), ("__init__", None), (".hidden", None),
                         (5, None)]:
        assert runner.resolve(given) == found, given
    (tmp_path / "pages" / "later.py").write_text("")
    assert runner.resolve("later") == "later"          # found by a rescan


def test_keys():
    assert page_key("main") == "main" and registry_key("main") == "main"
    assert page_key("docs/intro") == "second_docs___intro"
    assert registry_key("docs/intro") == "pages.docs.intro"


def test_pages_are_built_per_client_and_rebuilt_after_a_drop(runner, capsys):
    runner.start()
    assert [r["content"]["html"] for r in core.cm.components.values()] == ["main"]
    a, b = core.new_clientid(), core.new_clientid()
    for cid in (a, b):
        assert runner.build(cid, "main") is True
        assert runner.build(cid, "docs/intro") is True      # error reported, kept
    assert "half built" in capsys.readouterr().err
    ma, mb = core.cm_pools[a], core.cm_pools[b]
    assert [r["page"] for r in ma.components.values()] == ["main", "second_docs___intro"]
    assert set(ma.components).isdisjoint(mb.components)
    assert runner.build(a, "docs/intro") is False
    for key in [k for k, r in ma.components.items() if r["page"] == "second_docs___intro"]:
        del ma.components[key]
    assert runner.build(a, "docs/intro") is True
    assert runner.build(b, "docs/intro") is False
    assert len(ma.components) == 2 and len(mb.components) == 2
    # each client's hooks and page functions are those of its own run
    def module_for(cid):
        token = core.ctx_clientid.set(cid)
        try:
            return core.page_modules["pages.docs.intro"]
        finally:
            core.ctx_clientid.reset(token)
    template = core.page_modules["pages.docs.intro"]
    assert len({id(module_for(a)), id(module_for(b)), id(template)}) == 3
    runtime = core.optional_module("quendal.parlune")
    if runtime is not None:   # the page handler's registry looks up the same way
        assert runtime.modules.get("pages.docs.intro") is template
        token = core.ctx_clientid.set(a)
        assert runtime.modules.get("pages.docs.intro") is module_for(a)
        core.ctx_clientid.reset(token)
    core.release_client(b)
    assert module_for(b) is template
    # a page that makes no records is built once
    assert runner.build(a, "about") is True and runner.build(a, "about") is False
    assert core.ctx_clientid.get() is None and core.config.cp == "main"


def test_run_command_refuses_a_missing_app(tmp_path):
    import subprocess
    import sys
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = subprocess.run([sys.executable, "-m", "quendal", "run", str(tmp_path / "nope.py")],
                         cwd=root, capture_output=True, text=True, timeout=60)
    assert out.returncode == 2 and "no app script at" in out.stderr


def test_scripts_are_compiled_once_per_version_and_the_menu_built_once_per_folder_state(
        runner, tmp_path, monkeypatch):
    import builtins
    import time
    compiled = []
    real_compile = builtins.compile

    def spy(source, filename, *args, **kwargs):
        compiled.append(os.path.basename(filename))
        return real_compile(source, filename, *args, **kwargs)
    monkeypatch.setattr(builtins, "compile", spy)
    built = []

    def build_menu(pages=None):
        built.append(pages)
        return {}, [("About", "about")]
    menu = runner.cached_menu(build_menu)
    runner.start()
    for _ in range(3):
        cid = core.new_clientid()
        runner.build(cid, "main")
        runner.build(cid, "about")
        assert menu() == ({}, [("About", "about")])
    assert compiled == ["app.py", "about.py"] and built == [None]
    # a changed page file is compiled again, and the menu built again
    time.sleep(0.01)
    (tmp_path / "pages" / "about.py").write_text("x = 2\n")
    runner.build(core.new_clientid(), "about")
    menu()
    assert compiled[-1] == "about.py" and len(compiled) == 3 and built == [None, None]
    menu(str(tmp_path / "pages"))   # an explicit folder is never cached
    assert built[-1] == str(tmp_path / "pages")
