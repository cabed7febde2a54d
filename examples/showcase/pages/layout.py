'''Layout: grids, panes, cards, tabs, dialogs and page furniture.

title: Layout
order_name: 2
'''
import quendal as qd

from showcase_util import have, heading, not_built

heading("Layout")


def say(text):
    """One line of text in whatever container is open."""
    if have("write"):
        qd.write(text)
    elif have("text"):
        qd.text(text)


def part(anchor_id, text):
    """A sub-heading the anchor links scroll to."""
    if have("html"):
        qd.html(f'<h3 id="{anchor_id}">{text}</h3>')


def click_button(label, onclick):
    if have("button"):
        qd.button(label, onclick=onclick)
    else:
        qd.template('<el-button @click="onserver(\'click\')">{{ data.label }}</el-button>',
                    label=label, handlers={"click": onclick})


if have("anchor"):
    if have("text"):
        qd.text("On this page", size="small", type="info")
    qd.anchor([{"href": "#grids", "title": "Grids and panes"}, {"href": "#boxes", "title": "Boxes"},
               {"href": "#switching", "title": "Tabs, carousel, splitter"},
               {"href": "#dialogs", "title": "Dialogs and popovers"}])

if have("breadcrumb"):
    qd.breadcrumb(items=[{"name": "Showcase", "to": "/"}, {"name": "Layout"}])

part("grids", "Grids and panes")

if have("columns"):
    left, middle, right = qd.columns([1, 2, 1], align="middle")
    with left:
        say("A narrow column")
    with middle:
        say("The middle column takes half the width: ratios 1, 2, 1.")
        if have("columns"):
            inner_a, inner_b = qd.columns(2, border=False)
            with inner_a:
                say("A grid inside a column")
            with inner_b:
                say("…and its second column")
    with right:
        click_button("Notify", lambda: qd.notify(title="Columns", msg="a button in a column"))
else:
    not_built("columns")

if have("panes"):
    settings, preview = qd.panes(2, labels=["Settings", "Preview"])
    with settings:
        say("Each pane is a box of its own, with a label tab.")
    with preview:
        if have("tag"):
            qd.tag("inside a pane")
        else:
            say("Inside a pane")
else:
    not_built("panes")

if have("divider"):
    qd.divider(border_style="dashed")

part("boxes", "Boxes")

if have("card"):
    box = qd.card(shadow="hover", header_class="card-title")
    with box.header:
        say("Card header")
    with box:
        say("The card body holds what the with block creates.")
    with box.footer:
        click_button("Footer button", lambda: qd.notify(title="Card", msg="from the footer"))

    with qd.container(color="grey-lighten-4", rounded="lg", style="margin-top: 8px"):
        say("A container is a sheet whose style comes from a few options:")
        say("a colour, rounded corners, a border and extra style text.")

    with qd.section("A titled section", border=False):
        say("A section is a container with a title attribute.")
else:
    not_built("card")

if have("panel"):
    with qd.panel(label="Panel", elevation=2, width="100%"):
        say("A plain box with a heading, a shadow and rounded corners.")
else:
    not_built("panel")

part("switching", "Tabs, carousel, splitter")

if have("tabs"):
    first, second, third = qd.tabs(["First", "Second", "Third"], type="border-card")
    with first:
        say("The first tab's content.")
    with second:
        if have("panel"):
            with qd.panel(label="A panel in a tab"):
                say("Components nest in tabs.")
        else:
            say("The second tab.")
    with third:
        say("The third tab.")
else:
    not_built("tabs")

if have("carousel"):
    slides = qd.carousel(items=3, width="100%", height="160px", interval=4000)
    for number, slot in enumerate(slides.items, start=1):
        with slot:
            say(f"Slide {number}")
else:
    not_built("carousel")

if have("splitter"):
    navigation, body = qd.splitter(2, panel_sizes=["30%"], panel_mins=[100], height="180px")
    with navigation:
        say("Drag the border →")
    with body:
        say("The right panel grows as the left one shrinks.")
else:
    not_built("splitter")

part("dialogs", "Dialogs and popovers")

if have("dialog"):
    def dialog_closed(event):
        qd.notify(title="Dialog", msg="confirmed" if event.value else "cancelled")

    dlg = qd.dialog("A dialog", width="40%", onclose=dialog_closed)
    with dlg:
        say("The dialog's body is filled by a with block; Confirm or Cancel close it.")
    click_button("Open the dialog", dlg.open)
else:
    not_built("dialog")

if have("popconfirm"):
    pop = qd.popconfirm(title="Delete this item?", button_text="Delete…",
                        confirm_button_text="Delete", cancel_button_text="Keep",
                        onconfirm=lambda: qd.notify(title="Popconfirm", msg="deleted"),
                        oncancel=lambda: qd.notify(title="Popconfirm", msg="kept"))
    with pop.ref_slot:
        say("(this text opens it too)")
else:
    not_built("popconfirm")

if have("overlay", "card"):
    target = qd.card()
    with target:
        say("Click this card for an overlay.")
    qd.overlay(target, "An overlay next to its activator")

if have("affix"):
    # the last thing on the page: held at the bottom of the window until the page scrolls to it
    qd.affix(children="<el-tag>This tag stays in view as the page scrolls</el-tag>", position="bottom", offset=16)
