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


@pytest.mark.parametrize("msg, shown", [
    ("<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"),
    ('{{ ({}).constructor.constructor("alert(1)")() }}',
     "&#123;&#123; (&#123;&#125;).constructor.constructor(&quot;alert(1)&quot;)() &#125;&#125;"),
    ("<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"),
    ("it's \\@click & more", "it&#x27;s &#92;@click &amp; more"),
    (7, "7"),
])
def test_overlay_message_is_text(session, msg, shown):
    # escaped for HTML, braces and the backslash too: the template compiler shows it, never runs it
    qd.overlay(Activator("a"), msg)
    assert f'<v-card class="pa-2">\n      {shown}\n    </v-card>' in template(only_record(session))


def test_overlay_errors(session):
    for call in [lambda: qd.overlay(object()), lambda: qd.overlay(Activator("a"), "m", "x"),
                 lambda: qd.overlay(Activator("a"), style="x")]:
        with pytest.raises((AttributeError, TypeError)):
            call()
    assert records(session) == []
