import pytest

from quendal.testing import Session


@pytest.fixture
def session():
    """A fresh client for the test: its component manager, session state and recording socket."""
    with Session() as s:
        yield s
