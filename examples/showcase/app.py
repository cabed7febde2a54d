"""The showcase: what quendal offers so far.  Serve it with ``make run``."""
import quendal as qd
from quendal.qd_core.main import optional_module

from showcase_util import have, heading, side_by_side

heading("quendal showcase", 1)

if have("write"):
    qd.write("An ordinary Python script drives this page: every click below runs Python on the "
             "server. The pages in the menu show each family of components at work.")

# The page menu, built from the pages/ folder.
menu = optional_module("quendal.qd_modules.menu")
if menu is not None and have("sidebar", "openpage", "collapse", "space", "text"):
    menu.create_sidebar()

# A component straight from a Vue template, its data bound to reactive state.
clicks = qd.State(n=0)


def clicked():
    clicks.n = clicks.n.value + 1
    if clicks.n.value % 5 == 0:
        qd.notify(title="Well done", msg=f"{clicks.n.value} clicks so far.", type="success")


with side_by_side():
    if have("button", "notify"):
        qd.button("Say hello", onclick=lambda: qd.notify(title="Hello", msg="from Python"))
    qd.template('<el-button type="primary" @click="onserver(\'click\')">'
                "Clicked {{ data.n }} times</el-button>",
                n=clicks.n, handlers={"click": clicked})
qd.template('<p>The same state, bound to a second component: <b>{{ data.n }}</b></p>',
            n=clicks.n)

if have("alert", "collapse", "text"):
    qd.alert(title="Every browser tab is its own client: its clicks stay its own.",
             type="info", closable=False)
    faq = qd.collapse(["What runs where?", "How do events come back?"])
    with faq.items[0].content:
        qd.text("The script runs in Python on the server; the browser renders what it builds.")
    with faq.items[1].content:
        qd.text("The browser sends each event to the server, which calls your function.")
