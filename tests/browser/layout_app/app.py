"""Layout components holding child components, for the browser tests."""
import quendal as qd

status = qd.vuetify("""<div id="status">{{ data.text }}</div>""", data={"text": ""})


def say(text):
    status.text = str(text)


def button(bid, label, callback):
    return qd.vuetify(
        f"""<el-button id="{bid}" \\@click="onserver('click')">{label}</el-button>""",
        handlers={"click": callback})


def marker(mid, text="child"):
    """A small child component that a test can find by its element id."""
    return qd.vuetify(f"""<span id="{mid}" class="marker">{text}</span>""")


left, right = qd.columns(2)
with left:
    marker("in-col-0")
with right:
    marker("in-col-1")

# A style with quotes of its own: every declaration must reach the grid's box.
(quoted,) = qd.columns(1, style='font-family: "Courier New", monospace; color: rgb(1, 2, 3)')
with quoted:
    marker("in-quoted-col")

pane_a, pane_b = qd.panes(2, labels=["<b>First</b> {{ 1 + 1 }}", "Second"])
with pane_a:
    marker("in-pane-0")
with pane_b:
    marker("in-pane-1")

box = qd.card()
with box.header:
    marker("in-card-header", "header")
with box:
    marker("in-card-body", "body")
with box.footer:
    marker("in-card-footer", "footer")
bare = qd.card(css_class="bare-card")
with bare:
    marker("in-bare-body", "bare")

tab_a, tab_b = qd.tabs(["Alpha", "Beta"])
with tab_a:
    marker("in-tab-0")
with tab_b:
    marker("in-tab-1")

split_a, split_b = qd.splitter(2)
with split_a:
    marker("in-split-0")
with split_b:
    marker("in-split-1")

slides = qd.carousel(items=3, autoplay=False, width="300px")
with slides.items[0]:
    marker("in-slide-0")
with slides.items[1]:
    marker("in-slide-1")

closes = []


def dialog_closed(event):
    closes.append(event.value)
    say(f"{len(closes)} closed:{str(event.value).lower()}")


dlg = qd.dialog("Layout dialog", onclose=dialog_closed)
with dlg:
    marker("in-dialog", "dialog body")
    button("close-from-python", "Close from Python", dlg.close)
button("open-dialog", "Open", dlg.open)

pop = qd.popconfirm(title="Sure?", onconfirm=lambda: say("confirmed"), oncancel=lambda: say("cancelled"))
with pop.ref_slot:
    marker("in-pop-ref", "reference")
