'''Form inputs: text, selection, switches, sliders, choices, numbers, ratings, colours, uploads.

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

# Sliders, lists, switches, choices, numbers, ratings, colours and uploads: each reports
# what the user did on one line below them.
said = qd.template('<p style="color: #606266">{{ data.msg }}</p>', msg="Use a control below.")


def say(text):
    said.msg = text


if have("slider"):
    # `change` chains handlers onto the slider's change event
    qd.slider("Volume", value=30, width=320).change(lambda e: say(f"Volume: {e.value}"))
if have("pickrows"):
    qd.pickrows([{"text": "Inbox", "icon": "mdi-inbox"}, {"text": "Starred", "icon": "mdi-star"},
                 {"text": "Sent", "icon": "mdi-send"}], label="Folders", width=240,
                onchange=lambda e: say(f"Folder: {e.value} (row {e.index})"))
if have("switch"):
    qd.switch(value=True, active_text="Dark mode", onchange=lambda e: say(f"Dark mode: {e.value}"))
    qd.switch(active_color="#13ce66", inactive_color="#ff4949", inline_prompt=True,
              active_text="on", inactive_text="off", onchange=lambda e: say(f"Coloured switch: {e.value}"))
if have("radio"):
    qd.radio(["Small", "Medium", "Large"], "Medium", onchange=lambda e: say(f"Size: {e.value}"))
    qd.radio([1, 2, 3], 2, border=True, onchange=lambda e: say(f"Copies: {e.value}"))
if have("input_number"):
    qd.input_number(value=1.5, step=0.5, min=0, max=10, onchange=lambda e: say(f"Amount: {e.value}"))
if have("rate"):
    qd.rate(value=3, show_score=True, onchange=lambda e: say(f"Rated {e.value} stars"))
if have("colorpicker"):
    qd.colorpicker(color="#409eff", predefine=["#409eff", "#67c23a", "#e6a23c", "#f56c6c"],
                   onchange=lambda e: say(f"Colour: {e.value}"))
if have("upload"):
    qd.upload(drag=True, onsuccess=lambda e: say(f"Uploaded {e.value['name']} ({e.value['size']} bytes)"))
