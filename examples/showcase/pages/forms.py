'''Form inputs: text, selection, switches, sliders.

title: Form inputs
order_name: 1
'''
import quendal as qd

from showcase_util import have, heading, not_built

heading("Form inputs")

if have("text_input", "notify"):
    qd.text_input(placeholder="Your name",
                  onchange=lambda e: qd.notify(title="Hello", msg=str(e.value)))
else:
    not_built("text input")

if have("pickwell"):
    qd.pickwell(["red", "green", "blue"], value="green")
if have("slider"):
    qd.slider(value=30)
if have("switch"):
    qd.switch(value=True)
