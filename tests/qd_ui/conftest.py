import pytest

from quendal.testing import Session


@pytest.fixture
def session():
    """A fresh client: component manager, session state and recording socket."""
    with Session() as s:
        yield s


@pytest.fixture
def record(session):
    """The component record of a component object."""
    return lambda component: session.components[component.id]


@pytest.fixture
def options(record):
    """The options the wrapper kept in a component's record."""
    return lambda component: record(component)["content"]["options"]


@pytest.fixture
def pushes(monkeypatch):
    """Every record push handed to the sender, as it stood at that moment (a deep copy):
    a list of (component id, data dictionary) pairs."""
    import copy

    from quendal.qd_core import main

    sent = []
    original = main._send_message

    def recording(func, data):
        if func == "server_mutation":
            for record in data.get("components", []):
                options = (record.get("content") or {}).get("options") or {}
                sent.append((record["id"], copy.deepcopy(dict(options.get("data") or {}))))
        return original(func, data)

    monkeypatch.setattr(main, "_send_message", recording)
    return sent


@pytest.fixture
def notes():
    """The notifications among the frames a browser got."""
    def read(frames):
        return [f["data"] for f in frames
                if isinstance(f, dict) and f.get("type") == "server_command" and f.get("func") == "notify"]
    return read


@pytest.fixture
def sent(monkeypatch):
    """Commands handed to send_message by a module: sent(module) starts recording (deep copies)."""
    import copy

    seen = []

    def start(module):
        monkeypatch.setattr(module, "send_message", lambda func, data: seen.append((func, copy.deepcopy(data))))
        return seen

    return start
