'''Content: markdown with slots, write, icons, tags, message boxes, timers, raw HTML, badges, descriptions.

title: Content
order_name: 3
'''
import quendal as qd

from showcase_util import have, heading, not_built


def action(label, callback):
    """A button, from the form components when they are built."""
    if have("button"):
        return qd.button(label, onclick=callback)
    return qd.template('<el-button \\@click="onserver(\'click\')">{{ data.label }}</el-button>',
                       label=label, handlers={"click": callback})


def tell(text):
    if have("message"):
        qd.message(text)
    else:
        print(text)


def in_a_row(text, count):
    """A line of markdown with `count` slots after the text: components side by side."""
    return qd.write(text + " " + " ".join(["{slot}"] * count)).containers


heading("Content")

# ---------------------------------------------------------------- markdown and write
if have("markdown", "write"):
    heading("Markdown with slots", 3)
    page = qd.markdown("""
Markdown is rendered in the browser: **bold**, *italic*, `code`, [links](https://www.debian.org),
tables and lists. A slot marker leaves a place for other components:

| marker | gives |
|---|---|
| &#123;slot} | an anonymous slot: {slot} |
| &#123;slot#} | a numbered slot: {slot#} |
| &#123;slot#price} | a named slot: {slot#price} |
| &#123;slot#help#a tip} | a named slot with a tip: {slot#help#Hover me} |

A span written in the text is a slot too: <span id="mine"></span>

```
Inside fenced code a {slot} stays as it is.
```
""", className="showcase-markdown")
    with page.slot():             # the first slot not handed out yet: slot_0, the numbered marker
        qd.badge(value=7, type="primary", style="margin: 0 14px")  # room for the badge's bubble
    with page["price"]:           # by id
        qd.tag("€ 12.50", effect="dark")
    with page.slot("help"):
        qd.icon("info-filled", color="info")
    with page.slot(index=3):      # by position: the markers with a # come first, then {slot}
        qd.tag("anonymous slot", type="success")
    with page.container("mine"):  # container is another name of slot
        qd.icon("bi-hand-thumbs-up", color="success")

    heading("write", 3)
    qd.write("`write` turns any values into one markdown text:", 42, [1, 2, 3], {"key": "value"}, 3.5, None)
    qd.write("""
        A text written with the indentation of the code
        loses that indentation, so **markdown** still works:

        - one
        - two
        """)
    cell = qd.write("Slots work in `write` too: {slot#here}")
    with cell.slot("here"):
        qd.tag("in a written slot", type="warning")
else:
    not_built("markdown")

# ---------------------------------------------------------------- icons
if have("icon", "icon_with_bg"):
    heading("Icons", 3)
    element = [("edit", "primary"), ("circle-check", "success"), ("warning-filled", "warning"),
               ("circle-close", "danger"), ("info-filled", "info")]
    for slot, (name, colour) in zip(in_a_row("Element Plus icons by name, in semantic colours:", 5), element):
        with slot:
            qd.icon(name, size=28, color=colour)
    bootstrap = [("bi-star-fill", "#E6A23C"), ("bi-heart-fill", "danger"), ("bi-github", "#333"),
                 ("bi-emoji-smile", "success")]
    for slot, (name, colour) in zip(in_a_row("Bootstrap icons by their `bi-` class:", 4), bootstrap):
        with slot:
            qd.icon(name, size=28, color=colour)
    spinning = in_a_row("Loading icons spin:", 2)
    with spinning[0]:
        qd.icon("loading", loading=True, size=28)
    with spinning[1]:
        qd.icon("bi-arrow-repeat", loading=True, size=28)

    icon_state = qd.State(name="sunny")
    with in_a_row("A reactive icon follows its state, across the two icon sets:", 1)[0]:
        qd.icon(icon_state.name, size=32, color="warning")
    choices = ["sunny", "moon", "bi-cloud-rain", "bi-snow"]
    action("Next icon", lambda: setattr(
        icon_state, "name", choices[(choices.index(icon_state.name.value) + 1) % len(choices)]))

    squares = [("star", "warning", "rgba(230, 162, 60, 0.15)"), ("bi-bell", "primary", "rgba(64, 158, 255, 0.15)"),
               ("check2", "success", "rgba(103, 194, 58, 0.15)")]
    for slot, (name, colour, background) in zip(in_a_row("Icons on a coloured square:", 3), squares):
        with slot:
            qd.icon_with_bg(name, color=colour, bg_color=background)
else:
    not_built("icon")

# ---------------------------------------------------------------- tags and badges
if have("tag"):
    heading("Tags", 3)
    kinds = ["primary", "success", "info", "warning", "danger"]
    for slot, kind in zip(in_a_row("Types:", 5), kinds):
        with slot:
            qd.tag(kind, type=kind)
    looks = in_a_row("Looks and events:", 5)
    with looks[0]:
        qd.tag("dark", effect="dark", type="success")
    with looks[1]:
        qd.tag("plain round", effect="plain", round=True)
    with looks[2]:
        qd.tag("click me", type="warning", onclick=lambda event: tell("the tag was clicked"))
    with looks[3]:
        qd.tag("close me", closable=True, onclose=lambda event: tell("the close icon was clicked"))
    with looks[4]:
        # a check tag keeps its state where the application puts it: a click flips it here
        def flip(event):
            options = dict(check.data["options"])
            options["checked"] = not options["checked"]
            check.options = options
            tell("checked" if options["checked"] else "unchecked")

        check = qd.tag("a check tag", checked=True, onclick=flip)
else:
    not_built("tag")

if have("badge"):
    heading("Badges", 3)
    badges = [{"value": 12}, {"value": 120, "max": 99, "type": "warning"}, {"is_dot": True},
              {"value": "new", "type": "success"}]
    for options in badges:
        options["style"] = "margin: 0 18px"
    for slot, options in zip(in_a_row("A value, a maximum, a dot, a text:", 4), badges):
        with slot:
            qd.badge(**options)
else:
    not_built("badge")

# ---------------------------------------------------------------- description lists
if have("descriptions"):
    heading("Descriptions", 3)
    qd.descriptions(title="A contact card, with borders", border=True,
                    items=[("Name", "Ada Lovelace"), ("Phone", "+44 20 7946 0000"), ("City", "London"),
                           ("Role", "Analyst"), ("Address", "12 Marylebone Road, London")])
    qd.descriptions(title="Your own rows, laid out vertically", direction="vertical",
                    items=[("Package", "quendal"), ("Language", "C++ and Python"), ("Front end", "Vue 3")])
else:
    not_built("descriptions")

# ---------------------------------------------------------------- message boxes
if have("messagebox"):
    heading("Message boxes", 3)

    def answered(event):
        tell(f"The box was closed with {event.value!r}")

    boxes = [("Alert", "Notice", "Something happened.", ""),
             ("Confirm", "Delete", "Delete the file?", "confirm"),
             ("Prompt", "Name", "What is your name?", "prompt")]
    def opener(title, text, kind):
        return lambda: qd.messagebox(title, text, kind, onclose=answered)

    for slot, (label, title, text, kind) in zip(in_a_row("Open one:", 3), boxes):
        with slot:
            action(label, opener(title, text, kind))
else:
    not_built("messagebox")

# ---------------------------------------------------------------- timers
if have("timer"):
    heading("Timers", 3)
    countdown = qd.timer(minutes=0.25, mode="countdown",
                         ontimerend=lambda event: tell("The countdown has ended"))
    for slot, (label, command) in zip(in_a_row("A quarter of a minute:", 3),
                                      [("Start", countdown.start), ("Stop", countdown.stop),
                                       ("Reset", countdown.reset)]):
        with slot:
            action(label, command)
    forward = qd.timer(minutes=1, ontimerend=lambda event: tell("A minute has passed"))
    action("Start the minute", forward.start)
else:
    not_built("timer")

# ---------------------------------------------------------------- raw HTML
if have("rawpane"):
    heading("Raw HTML pane", 3)
    qd.rawpane("""
        <style>body { font-family: sans-serif; } .box { padding: 12px; background: #ecf5ff; }</style>
        <div class="box">
          <h3>HTML in a frame</h3>
          <p>The frame takes the height of its content.</p>
          <button onclick="this.textContent = 'clicked'">A button of the frame's own</button>
        </div>
    """)
    qd.rawpane("<p style='font-family: sans-serif'>A pane of a fixed height, without a border.</p>",
               height=80, border=False)
else:
    not_built("rawpane")
