"""Hostile text from the browser and in options, for the browser tests: icon names that are no
element names, and text that would run as template code or markup if it were pasted in."""
import quendal as qd

status = qd.vuetify("""<div id="status">{{ data.text }}</div>""", data={"text": ""})
counter = qd.vuetify("""<div id="counter">{{ data.n }}</div>""", data={"n": 0})
made = []


def say(text):
    status.text = str(text)


def button(bid, label, callback):
    return qd.vuetify(f"""<button id="{bid}" \\@click="onserver('click')">{label}</button>""",
                      handlers={"click": callback})


def make(event):
    # what the browser typed becomes an icon's name, and a name bound to `:is` in a template
    name = str(event.value)
    qd.icon(name, class_name="typed-icon")
    raw = qd.vuetify("""<div class="raw-is"><component :is="data.n" /></div>""", data={"n": name})
    qd.vuetify("""<div class="marker">{{ data.text }}</div>""", data={"text": "after " + name})
    made.append(raw.id)
    counter.n = len(made)
    say(f"made {len(made)} {raw.id}")


qd.input(onchange=make)

# Records whose names change later: one whose own template takes the name, one whose Element Plus
# icon takes it, and a reactive icon.
live = qd.vuetify("""<div class="live"><component :is="data.n" /></div>""", data={"n": "Edit"})
deep = qd.vuetify("""<div class="deep"><el-icon><component :is="data.n" /></el-icon></div>""",
                  data={"n": "Edit"})
names = qd.State(icon="edit")
qd.icon(names.icon, class_name="state-icon")
qd.vuetify(f"""<div id="ids" data-live="{live.id}" data-deep="{deep.id}"></div>""")


def rename(name, icon, text):
    live.n = name
    deep.n = name
    names.icon = icon
    counter.n = counter.n + 100
    say(text)


button("break", "Break", lambda: rename("<z>", "<w>", "broken"))
button("fix", "Fix", lambda: rename("Search", "search", "fixed"))

# Text that must reach the page as text: each would call window.__hit or open a dialog if it ran.
RUN = "window.__hit('{}'); alert('{}')"
activator = button("open-overlay", "<span id='overlay-opener'>Open</span>", lambda: None)
qd.overlay(activator, "{{ ({}).constructor.constructor(\"" + RUN.format("mustache", "mustache") + "\")() }}"
           "<img src=x onerror=\"" + RUN.format("img", "img") + "\"> end of message")
qd.splitter(2, layout="x' + (" + RUN.format("splitter", "splitter").replace(";", ",") + ") + '")
with qd.panel(css_class="hostile-panel\" onmouseover=\"" + RUN.format("panel", "panel") + "\" x=\""):
    qd.vuetify("""<div id="in-panel">in the panel</div>""")
say("ready")
