"""Number input: template, data, precision from the step, session control, the handler."""
import pytest

import quendal as qd
from quendal.qd_core.reactive import State

# every component is made for a client of its own, never in the template context
pytestmark = pytest.mark.usefixtures("session")

TEMPLATE = "\n" + "\n".join([
    '        <el-input-number v-model="data.value" ',
    '        :disabled = "data.disabled"',
    '        :min = "data.min"',
    '        :max = "data.max"',
    '        :step = "data.step"',
    '        :step-strictly = "data.step_strictly"',
    '        :precision = "data.precision"',
    '        :size = "data.size"',
    '        :readonly = "data.readonly"',
    '        :controls = "data.controls"',
    '        :controls-position = "data.controls_position"',
    '        :name = "data.name"',
    '        :placeholder = "data.placeholder"',
    '        :disabled-scientific = "data.disabled_scientific"',
    '        :align = "data.align"',
    "        \\@change=\"(value) => onserver('onchange', value)\"",
    "        />",
]) + "\n    "


def test_template_and_defaults(record):
    n = qd.input_number()
    assert record(n)["content"]["template"] == TEMPLATE
    assert list(n._data.items()) == [
        ("disabled", False), ("min", 0), ("max", 100), ("step", 1), ("step_strictly", False), ("precision", 0),
        ("size", ""), ("readonly", False), ("controls", True), ("controls_position", ""), ("name", ""),
        ("placeholder", ""), ("value", 0), ("disabled_scientific", False), ("align", "center")]
    with pytest.raises(TypeError):
        qd.input_number(5)


@pytest.mark.parametrize("step, precision, expected", [
    (0.1, 0, 1), (0.25, 0, 2), (1.0, 0, 1), (2.5, 0.0, 1), (0.5, False, 1),
    (0.00001, 0, 5), (1.5e-07, 0, 8), (1e-10, 0, 10), (1e16, 0, 0), (float("inf"), 0, 0),
    (2, 0, 0), ("0.1", 0, 0), (0.1, 3, 3), (0.1, None, None),
])
def test_precision_from_a_float_step(step, precision, expected):
    assert qd.input_number(step=step, precision=precision)._data["precision"] == expected


@pytest.mark.parametrize("value, controlled", [("@count", True), ("5", False), (5, False)])
def test_session_controlled_value(session, value, controlled):
    seen = []
    n = qd.input_number(value=value, onchange=seen.append)
    session.event(n, "onchange", 7)
    assert n._data["value"] == (value if controlled else 7)
    assert [e.value for e in seen] == [7]


def test_handler_writes_through_data_and_carries_into_state(session):
    state = State(count=3)
    n = qd.input_number(value=state.count)
    assert n._data["value"] == 3
    session.flush()
    session.event(n, "onchange", 8)
    assert n._data["value"] == 8 and state.count.value == 8
