"""Cost of building components through the `vuetify` wrapper, against bare registrations.

Builds 10,000 `vuetify` components in one client and, in the same run, makes 10,000 bare
`add_component` calls with the same content; prints the ratio (the wrapper's own overhead,
lower is better). Best of several rounds of each, interleaved.

    /usr/bin/python3 bench/bench_vuetify.py
"""
import gc
import importlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import quendal  # noqa: E402,F401
from quendal.qd_core import main as core_main  # noqa: E402
from quendal.testing import Session  # noqa: E402

vuetify = importlib.import_module("quendal.qd_core.vuetify").vuetify

N = 10_000
ROUNDS = 7
TEMPLATE = '<el-button :type="data.type" @click="onserver(\'click\')">{{data.label}}</el-button>'


def handler(event):
    pass


def options(i):
    return {"label": f"button {i}", "type": "primary", "size": "default", "handlers": {"click": handler}}


def with_wrapper():
    for i in range(N):
        vuetify(TEMPLATE, **options(i))


def bare():
    getcm = core_main.getcm
    for i in range(N):
        opts = options(i)
        data = {k: v for k, v in opts.items() if k != "handlers"}
        opts["data"] = data
        opts["visible"] = True
        getcm().add_component("vuetify", {"template": TEMPLATE, "options": opts}, opts["handlers"])


def timed(fn, session):
    session.components.clear()
    gc.collect()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    best = {"vuetify": float("inf"), "add_component": float("inf")}
    with Session() as session:
        for _ in range(ROUNDS):
            best["vuetify"] = min(best["vuetify"], timed(with_wrapper, session))
            best["add_component"] = min(best["add_component"], timed(bare, session))
    ratio = best["vuetify"] / best["add_component"]
    print(f"vuetify x{N}: {best['vuetify'] * 1e3:.1f} ms; bare add_component x{N}: "
          f"{best['add_component'] * 1e3:.1f} ms; ratio {ratio:.2f} (lower is better)")


if __name__ == "__main__":
    main()
