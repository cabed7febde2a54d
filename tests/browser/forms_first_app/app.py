"""Buttons, the drop-down, text fields and checkboxes, for the browser tests: every callback
reports to the status line."""
import asyncio

import quendal as qd

status = qd.vuetify("""<div id="status">{{ data.text }}</div>""", data={"text": ""})


def say(text):
    status.text = str(text)


qd.button("Click me", css_class="b-plain", onclick=lambda e: say(f"clicked {e.value['type']}"))


async def slow():
    await asyncio.sleep(0.05)
    say("async done")


qd.button("Async", css_class="b-async", onclick=slow)

with qd.button_group():
    qd.button("Left", css_class="b-left", onclick=lambda: say("left"))
    qd.button("Right", css_class="b-right", onclick=lambda: say("right"))

busy = qd.button("Work", css_class="b-busy")
busy.click(lambda: busy.loading("Working")).then(lambda: say("worked"))

toggle = qd.button_toggle(["Plain", ("{{ 1 + 1 }} <b>bold</b>", 2)], "Plain",
                          onchange=lambda e: say(f"toggle {e.value!r}"))
qd.button("Re-send the toggle", css_class="b-resend", onclick=lambda: setattr(toggle, "note", "sent"))

qd.pickwell([("Apple", 1), ("Pear", 2)], value=1, label="Fruit", css_class="p-one",
            onchange=lambda e: say(f"picked {e.value}"))
many = qd.pickwell(["x", "y", "z"], multiple=True, all_selectable=True, all_text="Every one")
qd.button("Show choice", css_class="b-show", onclick=lambda: say(f"many {many.value_label['label']}"))

qd.text_input(placeholder="Your name", label="Name",
              onchange=lambda e: say(f"name {e.value}"), onsubmit=lambda e: say(f"submitted {e.value}"))
count = qd.input(value=0, placeholder="A number", onchange=lambda e: say(f"count {count.value!r}"))
kept = qd.input(placeholder="Any text", onchange=lambda e: say(f"text {kept.value!r}"))

qd.checkbox("Agree", class_="c-agree", onchange=lambda e: say(f"agree {e.value}"))
qd.checkboxes(["Tea", ("Hot chocolate", "cocoa")], model_value=["Tea"],
              onchange=lambda e: say(f"drinks {e.value}"))
