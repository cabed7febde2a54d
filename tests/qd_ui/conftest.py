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
