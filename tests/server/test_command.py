"""What `quendal` tells someone who got its command line or their machine wrong: each message
says what happened and what to do instead, and nothing claims to serve when it does not."""
import importlib.util
import os
import socket
import subprocess
import sys

import pytest

from liveserver import ROOT, free_port

APP = 'import quendal as qd\nqd.html("<p>hi</p>")\n'


def quendal(*args, cwd, code=None, timeout=60):
    env = dict(os.environ, PYTHONPATH=ROOT, PYTHONUNBUFFERED="1")
    command = [sys.executable, "-c", code] if code else [sys.executable, "-m", "quendal"]
    return subprocess.run([*command, *args], cwd=str(cwd), env=env, capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture()
def folder(tmp_path):
    (tmp_path / "app.py").write_text(APP)
    (tmp_path / "pages").mkdir()
    return tmp_path


@pytest.mark.parametrize("args, words", [
    (["run", "nope.py"], ["no app script at nope.py"]),
    (["run", "app"], ["no app script at app: did you mean app.py?"]),
    (["run", "pages"], ["no app script at pages: that is a folder",
                        os.path.join("pages", "app.py")]),
    (["run", "app.py", "--port", "99999"], ["invalid port: 99999", "1 to 65535"]),
    (["run", "app.py", "--port", "0"], ["invalid port: 0"]),
    (["run", "app.py", "--port", "eighty"], ["invalid port: 'eighty'"]),
])
def test_a_wrong_argument_is_refused_with_what_to_give(folder, args, words):
    out = quendal(*args, cwd=folder)
    assert out.returncode == 2 and "Traceback" not in out.stderr, out.stderr
    for word in words:
        assert word in out.stderr
    assert "serving" not in out.stdout


def test_a_port_in_use_says_so_and_never_claims_to_serve(folder):
    port = free_port()
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", port))
        taken.listen()
        out = quendal("run", "app.py", "--port", str(port), cwd=folder)
    assert out.returncode == 1, out.stderr
    assert f"could not listen on 127.0.0.1:{port}" in out.stderr
    assert "choose another port with --port" in out.stderr
    assert "serving" not in out.stdout


@pytest.mark.parametrize("library", ["starlette", "uvicorn", "websockets"])
def test_a_python_without_the_server_s_libraries_is_named_with_the_one_to_use(folder, library):
    code = (f"import sys; sys.modules[{library!r}] = None\n"
            "from quendal.__main__ import main; main(sys.argv[1:])")
    out = quendal("run", "app.py", cwd=folder, code=code)
    assert out.returncode == 1 and "Traceback" not in out.stderr, out.stderr
    assert f"the module {library!r} is missing from" in out.stderr
    assert "/usr/bin/python3" in out.stderr and "--system-site-packages" in out.stderr
    assert "serving" not in out.stdout


def test_the_pyramid_demo_unbuilt_or_cut_short(folder, monkeypatch, capsys):
    from quendal import __main__ as command
    real = importlib.util.find_spec
    monkeypatch.setattr(importlib.util, "find_spec",
                        lambda name, *a: None if name == "quendal.pyramid" else real(name, *a))
    with pytest.raises(SystemExit) as stopped:
        command.main(["pyramid"])
    assert "not built here: run scripts/bootstrap" in str(stopped.value.code)
    monkeypatch.undo()
    # a reader that stops early (`| head`) ends the demo without a traceback
    env = dict(os.environ, PYTHONPATH=ROOT)
    proc = subprocess.Popen([sys.executable, "-m", "quendal", "pyramid"], cwd=str(folder),
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.close()
    err = proc.stderr.read().decode()
    assert proc.wait(60) == 0 and "Traceback" not in err, err
