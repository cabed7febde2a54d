"""The clone installed with pip into a fresh virtual environment, no package index, and an
app in a folder of its own served by the installed ``quendal`` command."""
import asyncio
import os
import re
import subprocess
import sys
import textwrap

import pytest
import requests

from liveserver import ROOT, serve
from wsclient import Browser, connect

HELPER = 'WORD = "from the helper, first version"\n'
APP = '''
import quendal as qd
from helper import WORD

count = qd.State(n=0)


def clicked():
    count.n = count.n.value + 1


qd.html("<h2>First version of the script</h2>")
qd.html(WORD)
qd.template('<el-button @click="onserver(\\'click\\')">{{ data.n }}</el-button>',
            n=count.n, handlers={"click": clicked})
'''


def clean_env():
    return {k: v for k, v in os.environ.items() if k != "PYTHONPATH" and not k.startswith("PIP_")}


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    where = tmp_path_factory.mktemp("venv")
    env = clean_env()
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(where)],
                   check=True, env=env, timeout=120)
    # The clone's CMake build folder is reused: after `make test`'s bootstrap nothing compiles.
    done = subprocess.run(
        [str(where / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation",
         "--no-index", "--no-cache-dir", "--disable-pip-version-check", ROOT],
        cwd=str(where), env=env, capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout + done.stderr
    return where


@pytest.fixture(scope="module")
def app_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("myapp")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    (folder / "helper.py").write_text(HELPER)
    return folder


@pytest.fixture(scope="module")
def served(venv, app_folder):
    yield from serve(app_folder, "app.py", {"QUENDAL_UPLOAD_DIR": str(app_folder / "uploads")},
                     command=[str(venv / "bin" / "quendal")])


def package_files(folder):
    """What a working install needs of the package: code, compiled modules, stubs, front end."""
    found = set()
    for where, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in files:
            rel = os.path.relpath(os.path.join(where, name), folder)
            if name.startswith("_common_selftest"):
                continue
            if (name.endswith((".py", ".so", ".pyi")) or name == "py.typed"
                    or rel.startswith(os.path.join("server", "static") + os.sep)):
                found.add(rel)
    return found


def test_the_install_holds_the_package_and_imports_from_any_folder(venv, app_folder):
    done = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import os, quendal, quendal.parlune, quendal.qd_ui.button\n"
         "print(os.path.dirname(quendal.__file__))\n"
         "print(quendal.parlune.__file__)"],
        cwd=str(app_folder), env=clean_env(), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    installed, runtime = done.stdout.split()
    assert installed.startswith(str(venv)) and runtime.startswith(installed)
    clone = package_files(os.path.join(ROOT, "quendal"))
    assert any(f.endswith(".so") for f in clone) and "server/static/index.html" in clone
    assert sorted(clone - package_files(installed)) == []


def test_the_command_serves_the_page_its_assets_and_the_first_frame(served, app_folder):
    page = requests.get(served.base + "/", timeout=5)
    assert page.status_code == 200 and "text/html" in page.headers["content-type"]
    assets = re.findall(r'(?:src|href)="(/static/assets/[^"]+)"', page.text)
    assert assets, page.text
    for asset in assets:
        got = requests.get(served.base + asset, timeout=5)
        assert got.status_code == 200 and got.content, asset

    async def tab():
        async with Browser(await connect(f"{served.ws_url}?page=")) as browser:
            first = await browser.frame()
            assert first["type"] == "server_mutation"
            button = next(r for r in first["components"] if r["type"] == "vuetify")
            await browser.event(button["id"], "click")
            update = await browser.frame()
            while not await browser.quiet():
                pass
            return first, update

    first, update = asyncio.run(tab())
    texts = [r["content"].get("html") for r in first["components"] if r["type"] == "html"]
    assert texts == ["<h2>First version of the script</h2>", "from the helper, first version"]
    assert update["components"][0]["content"]["options"]["data"]["n"] == 1
    assert "Traceback" not in served.log()


def test_a_new_tab_reads_the_scripts_again_but_not_the_modules_they_import(served, app_folder):
    async def texts(page=""):
        async with Browser(await connect(f"{served.ws_url}?page={page}")) as browser:
            first = await browser.frame()
            return [r["content"].get("html") for r in first["components"] if r["type"] == "html"]

    script = app_folder / "app.py"
    helper = app_folder / "helper.py"
    old_script, old_helper = script.read_text(), helper.read_text()
    try:
        script.write_text(old_script.replace("First version", "Second version"))
        helper.write_text(old_helper.replace("first version", "second version"))
        assert asyncio.run(texts()) == ["<h2>Second version of the script</h2>",
                                        "from the helper, first version"]
        # a page added while the server runs
        (app_folder / "pages").mkdir()
        (app_folder / "pages" / "later.py").write_text('import quendal as qd\nqd.html("later")\n')
        assert asyncio.run(texts("later"))[-1] == "later"
    finally:
        script.write_text(old_script)
        helper.write_text(old_helper)
