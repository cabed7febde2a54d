"""A page in a sub-folder of the pages folder."""
import quendal as qd

qd.vuetify("""<h2 id="intro-title">Intro</h2>""")
qd.vuetify("""<div class="scoped-target" id="intro-scoped">scoped on this page too</div>""")
if hasattr(qd, "css"):
    qd.css(".scoped-target { color: rgb(0, 0, 200); }", use_namespace=True)
