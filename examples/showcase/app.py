"""The showcase: what quendal offers so far.  Serve it with ``make run``."""
import quendal as qd
from quendal.qd_core.main import optional_module

from showcase_util import have, heading, not_built

heading("quendal showcase", 1)

if have("write"):
    qd.write("An ordinary Python script drives this page. The pages in the menu "
             "show the component families that are built so far.")

# The page menu, built from the pages/ folder.
menu = optional_module("quendal.qd_modules.menu")
if menu is not None and have("sidebar", "openpage", "collapse", "space", "text"):
    menu.create_sidebar()

if have("button", "notify"):
    qd.button("Say hello", onclick=lambda: qd.notify(title="Hello", msg="from Python"))
else:
    not_built("buttons and notifications")
