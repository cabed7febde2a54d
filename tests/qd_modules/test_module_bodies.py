"""What importing each handler module does: its log line and the names it binds."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CODE = """
import sys, warnings
warnings.simplefilter("ignore")
import quendal
from quendal.qd_core import print as log
log.verbose = {verbose}
import importlib
m = importlib.import_module("quendal.qd_modules." + sys.argv[1])
print("names:", " ".join(n for n in {names} if hasattr(m, n)))
"""

CASES = [
    ("relaydesk", "this is module handlers",
     ["myprint", "inspect", "BytesIO", "traceback", "qd", "handle_component_event", "media_handler",
      "media_handler2"]),
    ("pages", "this is module pages", ["myprint", "qd", "front_notify", "notify_front_refresh"]),
    ("menu", "this is module menu",
     ["myprint", "qd", "os", "yaml", "re", "list_item", "normalize_order_name", "build_simple_menu",
      "extract_yaml_header", "create_sidebar"]),
]


@pytest.mark.parametrize("module,line,names", CASES, ids=[c[0] for c in CASES])
def test_import_logs_one_line_when_verbose(module, line, names):
    if module != "menu":
        pytest.importorskip("quendal.parlune")
    outputs = []
    for verbose in (True, False):
        code = CODE.format(verbose=verbose, names=names)
        done = subprocess.run([sys.executable, "-c", code, module], cwd=ROOT, capture_output=True,
                              text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        outputs.append(done.stdout)
    expected_names = "names: " + " ".join(names) + "\n"
    assert outputs[0] == "\x1b[92m" + line + "\x1b[0m\n" + expected_names
    assert outputs[1] == expected_names
