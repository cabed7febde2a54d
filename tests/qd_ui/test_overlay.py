"""The overlay: the activator's selector and the message."""
import pytest

import quendal as qd
from layout_support import data, only_record, records, template


class Activator:
    def __init__(self, id):
        self.id = id


@pytest.mark.parametrize("cid, selector", [
    ("abc12345", '[id="abc12345"] *:first-child'),
    ("1abc", '[id="1abc"] *:first-child'),
    (42, '[id="42"] *:first-child'),
    ("a'b\"c\\", '[id="a&#x27;b\\&quot;c\\\\"] *:first-child'),
])
def test_overlay_activator_selector(session, cid, selector):
    qd.overlay(Activator(cid))
    rec = only_record(session)
    assert template(rec) == (
        '\n<div class="d-flex justify-center">\n'
        f'  <v-overlay location-strategy="connected" activator=\'{selector}\'>\n'
        '    <v-card class="pa-2">\n      hello\n    </v-card>\n  </v-overlay>\n</div>\n\n      ')
    assert dict(data(rec)) == {}


def test_overlay_message_and_errors(session):
    qd.overlay(Activator("a"), "<b>bold</b>")
    assert "\n      <b>bold</b>\n" in template(only_record(session))
    qd.overlay(Activator("a"), msg=7)
    assert "\n      7\n" in template(records(session)[-1])
    for call in [lambda: qd.overlay(object()), lambda: qd.overlay(Activator("a"), "m", "x"),
                 lambda: qd.overlay(Activator("a"), style="x")]:
        with pytest.raises((AttributeError, TypeError)):
            call()
    assert len(records(session)) == 2
