"""A live server on a free loopback port, serving a small app written per test module."""
import textwrap

import pytest

from liveserver import serve

APP = '''
import os
from quendal.qd_core import getcm, update_cm
from quendal.qd_core.utils import convertPath2Url

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA = convertPath2Url(os.path.join(HERE, "clip.bin"))
try:  # keys of the file-key map, one live and one already expired
    from quendal.qd_core.tokenfold import file_key_map
    KEYS = [file_key_map.add(os.path.join(HERE, "clip.bin")),
            file_key_map.add(os.path.join(HERE, "app.py"), expiration_time=-1)]
except ImportError:
    KEYS = []


def bump():
    rec["content"]["n"] += 1
    update_cm(rec["id"])


def add_one():
    getcm().add_component("html", {"html": "added"})


def drop_intro():
    manager = getcm()
    for key in [k for k, r in manager.components.items()
                if r["page"] == "second_docs___intro"]:
        del manager.components[key]


def got_bytes(event):
    rec["content"]["bytes"] = event.bytes_io.read().decode()
    update_cm(rec["id"])


def reload_intro():
    import parlune
    parlune.openpage("docs/intro", reload=True)


rec = getcm().add_component("html", {"html": "hi", "n": 0, "media": MEDIA, "keys": KEYS}, {
    "bump": bump, "add": add_one, "drop": drop_intro, "bin": got_bytes,
    "reload": reload_intro})
'''

HOOKS = '''
from quendal.qd_core import getcm, update_cm

mine = getcm().add_component("html", {"html": "mine", "n": 0})


def onPageLoad():
    getcm().add_component("html", {"html": "loaded"})
    count(1)


def count(by):
    mine["content"]["n"] += by
    update_cm(mine["id"])
'''

INTRO = '''
from quendal.qd_core import getcm
getcm().add_component("html", {"html": "intro"})
'''


@pytest.fixture(scope="module")
def live(tmp_path_factory):
    folder = tmp_path_factory.mktemp("app")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    (folder / "pages" / "docs").mkdir(parents=True)
    (folder / "pages" / "docs" / "intro.py").write_text(INTRO)
    (folder / "pages" / "about.py").write_text(INTRO)
    (folder / "pages" / "hooks.py").write_text(HOOKS)
    (folder / "clip.bin").write_bytes(bytes(range(256)) * 4)
    yield from serve(folder, folder / "app.py", {
        "QUENDAL_MAX_FRAME_BYTES": "65536", "QUENDAL_MAX_UPLOAD_BYTES": "100000",
        "QUENDAL_UPLOAD_DIR": str(folder / "uploads"),
        "QUENDAL_ALLOWED_ORIGINS": "http://friend.example",
        "QUENDAL_ALLOWED_HOSTS": "friend.local"})
