'''Content: markdown, icons, tags, badges.

title: Content
order_name: 3
'''
import quendal as qd

from showcase_util import have, heading, not_built

heading("Content")

if have("markdown"):
    qd.markdown("Markdown with **bold**, `code` and a [link](https://www.debian.org).")
else:
    not_built("markdown")

if have("icon"):
    qd.icon("Star", size=24, color="warning")
if have("tag"):
    qd.tag("a tag")
if have("badge"):
    qd.badge(value=3)
