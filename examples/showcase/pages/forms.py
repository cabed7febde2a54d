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

    qd.button_toggle(["Left", "Center", "Right"], "Center", onchange=lambda e: say(f"Aligned {e.value}"))
    qd.checkbox("Send me the newsletter", onchange=lambda e: say(f"Newsletter: {'yes' if e.value else 'no'}"))
    qd.checkboxes(["Tea", "Coffee", ("Hot chocolate", "cocoa")], model_value=["Tea"],
                  onchange=lambda e: say("Drinks: " + (", ".join(e.value) or "none")))
else:
    not_built("buttons and checkboxes")
