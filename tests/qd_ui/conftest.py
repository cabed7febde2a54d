import copy
import importlib

import pytest

from quendal.testing import Session


@pytest.fixture
def session():
    """A fresh client for the test: its component manager, session state and recording socket."""
    with Session() as s:
        yield s


@pytest.fixture
def pushes(monkeypatch, session):
    """A copy of a component's data each time the component object pushes it, taken at that
    moment (a frame is written later, so it would show later writes too)."""
    vuetify_module = importlib.import_module("quendal.qd_core.vuetify")
    real = vuetify_module.update_cm
    seen = []

    def record(cid):
        data = session.components[cid]["content"]["options"]["data"]
        seen.append(copy.deepcopy(dict(data)))
        return real(cid)

    monkeypatch.setattr(vuetify_module, "update_cm", record)
    return seen


@pytest.fixture
def sent(monkeypatch):
    """Commands handed to send_message by a module: sent(module) starts recording."""
    seen = []

    def start(module):
        monkeypatch.setattr(module, "send_message", lambda func, data: seen.append((func, copy.deepcopy(data))))
        return seen

    return start
