"""The content display components, for the browser tests."""
import quendal as qd

status = qd.vuetify("""<div id="status">{{ data.text }}</div>""", data={"text": ""})
answers = []


def say(text):
    status.text = str(text)


def button(bid, label, callback):
    return qd.vuetify(
        f"""<el-button id="{bid}" \\@click="onserver('click')">{label}</el-button>""",
        handlers={"click": callback})


# Two markdown components whose automatic slot ids are the same (slot_0).
first = qd.markdown("First: {slot} and a tip {slot#q#say \"hi\" & <go>}.", className="md-first")
with first.slot():
    qd.tag("in the first", className="tag-first")
with first["q"]:
    qd.tag("in the tip slot", className="tag-tip")
second = qd.write("## Second\n", "Here: {slot}")
with second.slot():
    qd.tag("in the second", className="tag-second", onclick=lambda e: say("tag clicked"))

# One icon of each family, and the reactive form choosing between them.
qd.icon("circle-check", color="success", class_name="ep-icon")
qd.icon("bi-star", color="warning", class_name="bi-icon")
names = qd.State(icon="arrow-down")
qd.icon(names.icon, class_name="state-icon")
qd.icon_with_bg("heart", color="danger", class_="bg-icon")
button("swap-icon", "Swap icon", lambda: setattr(names, "icon", "bi-heart"))


def answered(event):
    answers.append(event.value)
    say("answers " + ",".join(str(a) for a in answers))


button("ask", "Ask", lambda: qd.messagebox("Delete?", "Really delete it?", "confirm", onclose=answered))
button("alert", "Alert", lambda: qd.messagebox("Note", "Something happened", onclose=answered))
# A box that was answered before the page was sent does not open.
done = qd.messagebox("Old", "Answered before", "confirm")
done.data["answered"] = True
button("refresh", "Refresh", lambda: qd.refresh())

clock = qd.timer(minutes=0.1, mode="countdown", ontimerend=lambda e: say("ended " + e.value))
button("start", "Start", clock.start)
button("stop", "Stop", clock.stop)


def push_clock():
    clock.data["minutes"] = 0.1
    clock.update()
    say("pushed")


button("push", "Push", push_clock)

qd.rawpane("<div id='tall' style='height: 320px; background: #eef'>tall content</div>"
           "<p id='last'>last line</p>")

# A forward run started while the page is built: its command goes out ahead of the page.
auto_status = qd.vuetify("""<div id="auto">{{ data.text }}</div>""", data={"text": ""})
auto = qd.timer(minutes=0.05, ontimerend=lambda e: setattr(auto_status, "text", e.value))
auto.start()
