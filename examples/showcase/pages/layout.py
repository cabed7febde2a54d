'''Layout: columns, cards, tabs.

title: Layout
order_name: 2
'''
import quendal as qd

from showcase_util import have, heading, not_built

heading("Layout")

if have("columns", "write"):
    left, right = qd.columns(2)
    with left:
        qd.write("Left column")
    with right:
        qd.write("Right column")
else:
    not_built("columns")

if have("card", "write"):
    with qd.card():
        qd.write("Inside a card")
