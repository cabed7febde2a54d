'''Form inputs: text, selection, buttons, checkboxes, sliders, lists, switches, choices, numbers,
ratings, colours, uploads.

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

# Buttons, toggles and checkboxes report to one line of text below them.
if have("button", "button_group", "button_toggle", "checkbox", "checkboxes"):
    heading("Buttons and checkboxes", 3)
    status = qd.template('<p class="forms-status">{{ data.text }}</p>', text="Nothing chosen yet.")

    def say(text):
        status.text = text

    with qd.button_group():
        qd.button("Previous", icon="bi-arrow-left", onclick=lambda: say("Previous pressed"))
        qd.button("Next", rightIcon="bi-arrow-right", type="primary", onclick=lambda: say("Next pressed"))

    # A chain of click steps; the page is refreshed between two steps.
    save = qd.button("Save", type="success")
    save.click(lambda: save.loading("Saving…")).then(lambda: say("Saved")).then(lambda: save.loading(False))

    # the selected button takes the colour
    qd.button_toggle(["Left", "Center", "Right"], "Center", color="#d9ecff",
                     onchange=lambda e: say(f"Aligned {e.value}"))
    qd.checkbox("Send me the newsletter", onchange=lambda e: say(f"Newsletter: {'yes' if e.value else 'no'}"))
    qd.checkboxes(["Tea", "Coffee", ("Hot chocolate", "cocoa")], model_value=["Tea"],
                  onchange=lambda e: say("Drinks: " + (", ".join(e.value) or "none")))
else:
    not_built("buttons and checkboxes")

# Sliders, lists, switches, choices, numbers, ratings, colours and uploads report to one line
# of text above them.
heading("Sliders, lists and other choices", 3)
said = qd.template('<p class="forms-status">{{ data.msg }}</p>', msg="Use a control below.")


def report(text):
    said.msg = text


if have("slider"):
    # `change` chains handlers onto the slider's change event
    qd.slider("Volume", value=30, width=320).change(lambda e: report(f"Volume: {e.value}"))
if have("pickrows"):
    qd.pickrows([{"text": "Inbox", "icon": "mdi-inbox"}, {"text": "Starred", "icon": "mdi-star"},
                 {"text": "Sent", "icon": "mdi-send"}], label="Folders", width=240,
                onchange=lambda e: report(f"Folder: {e.value} (row {e.index})"))
if have("switch"):
    qd.switch(value=True, active_text="Dark mode", onchange=lambda e: report(f"Dark mode: {e.value}"))
    qd.switch(active_color="#13ce66", inactive_color="#ff4949", inline_prompt=True,
              active_text="on", inactive_text="off", onchange=lambda e: report(f"Coloured switch: {e.value}"))
if have("radio"):
    qd.radio(["Small", "Medium", "Large"], "Medium", onchange=lambda e: report(f"Size: {e.value}"))
    # each choice carries its own border: the group passes a choice's extra keys to its radio
    qd.radio([{"value": n, "label": str(n), "border": True} for n in (1, 2, 3)], 2,
             onchange=lambda e: report(f"Copies: {e.value}"))
if have("input_number"):
    qd.input_number(value=1.5, step=0.5, min=0, max=10, onchange=lambda e: report(f"Amount: {e.value}"))
if have("rate"):
    qd.rate(value=3, show_score=True, onchange=lambda e: report(f"Rated {e.value} stars"))
if have("colorpicker"):
    if have("text"):
        qd.text("Colour", size="small", type="info")
    qd.colorpicker(color="#409eff", predefine=["#409eff", "#67c23a", "#e6a23c", "#f56c6c"],
                   onchange=lambda e: report(f"Colour: {e.value}"))
if have("upload"):
    qd.upload(drag=True, onsuccess=lambda e: report(f"Uploaded {e.value['name']} ({e.value['size']} bytes)"))
