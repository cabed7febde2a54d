"""The second page: a page-scoped style and its own content."""
import uuid

import quendal as qd

qd.vuetify("""<h2 id="second-title">Second page</h2>""")
qd.vuetify("""<div class="scoped-target" id="second-scoped">only here the style applies</div>""")
if hasattr(qd, "css"):
    qd.css(".scoped-target { color: rgb(200, 0, 0); }", use_namespace=True)
# a new token each time the page is built
qd.vuetify("""<span id="second-build">{{ data.token }}</span>""", data={"token": uuid.uuid4().hex})
