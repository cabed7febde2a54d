"""Fixtures for the runtime's tests: a fresh client with a recording socket."""
import pytest


@pytest.fixture
def parlune():
    return pytest.importorskip("quendal.parlune")


@pytest.fixture
def client(parlune):
    from quendal.testing import Session

    with Session() as s:
        s.flush()
        yield s


@pytest.fixture
def verbose():
    """Switch the console logger on for one test."""
    from quendal.qd_core import print as logmod

    old = logmod.verbose
    logmod.verbose = True
    yield
    logmod.verbose = old

