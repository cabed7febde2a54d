"""Layout components whose objects refer back to themselves (per-call methods, item managers,
slot objects in the data) are freed by the cycle collector once the page lets go of them."""
import gc
import weakref

import pytest

import quendal as qd


@pytest.mark.parametrize("make", [qd.dialog, qd.carousel, qd.popconfirm, qd.card])
def test_component_cycles_are_collected(session, make):
    obj = make()
    ref = weakref.ref(obj)
    session.flush()  # the queued pushes hold the record until they are sent
    session.components.clear()
    del obj
    gc.collect()
    assert ref() is None
