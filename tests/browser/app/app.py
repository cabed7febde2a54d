"""The app the browser tests drive: each part appears only when it is built."""
import time

import quendal as qd
from quendal.qd_ui import is_placeholder


def have(name):
    f = getattr(qd, name, None)
    return f is not None and not is_placeholder(f)


clicks = {"n": 0}


def on_click():
    clicks["n"] += 1
    counter.label = f"Clicked {clicks['n']}"


counter = qd.vuetify(
    """<el-button id="count" \\@click="onserver('click')">{{ data.label }}</el-button>""",
    data={"label": "Clicked 0"}, handlers={"click": on_click})


def on_input(event):
    # the browser's text is what the server holds once sent: keep it, or the
    # next push of the component empties the field
    greeting._data["value"] = event.value
    greeting.echo = "Hello " + str(event.value)


greeting = qd.vuetify(
    """<div>
      <el-input id="name" v-model="data.value" \\@input="(v) => onserver('oninput', v)"></el-input>
      <span id="echo">{{ data.echo }}</span>
    </div>""",
    data={"value": "", "echo": ""}, handlers={"oninput": on_input})

def on_typed(event):
    # as an input component does: keep the browser's text, and answer on the
    # same component while the next keystrokes are typed (the pause makes
    # sure they are)
    time.sleep(0.02)
    typed._data["value"] = event.value
    typed.echo = "Got " + str(event.value)


typed = qd.vuetify(
    """<div>
      <el-input id="typed" v-model="data.value" \\@input="(v) => onserver('oninput', v)"></el-input>
      <span id="typed-echo">{{ data.echo }}</span>
    </div>""",
    data={"value": "", "echo": ""}, handlers={"oninput": on_typed})


# Inputs that keep the browser's value on change without sending it, as the
# form components do; the app then empties them: from another component's
# handler, or from the input's own (a submit that clears the field).
def keep_draft(event):
    draft._data["value"] = event.value


draft = qd.vuetify(
    """<el-input id="draft" v-model="data.value" \\@change="(v) => onserver('onchange', v)"></el-input>""",
    data={"value": ""}, handlers={"onchange": keep_draft})
qd.vuetify("""<el-button id="clear-draft" \\@click="onserver('click')">Clear</el-button>""",
           handlers={"click": lambda: setattr(draft, "value", "")})


def submit_note(event):
    note._data["value"] = event.value
    note.value = ""


note = qd.vuetify(
    """<el-input id="note" v-model="data.value" \\@change="(v) => onserver('onchange', v)"></el-input>""",
    data={"value": ""}, handlers={"onchange": submit_note})

box = qd.vuetify("""<section class="box"><h4 id="box-title">{{ data.title }}</h4><div class="inside" data-content="true"></div></section>""",
                 data={"title": "Box 0"})
with box:
    qd.vuetify("""<em id="child">child of the box</em>""")
    qd.vuetify("""<input id="child-input" v-model="data.text">""", data={"text": ""})

retitles = {"n": 0}


def retitle():
    retitles["n"] += 1
    box.title = f"Box {retitles['n']}"


qd.vuetify("""<el-button id="retitle" \\@click="onserver('click')">Retitle</el-button>""",
           handlers={"click": retitle})
qd.vuetify("""<el-button id="hide-box" \\@click="onserver('click')">Hide box</el-button>""",
           handlers={"click": lambda: setattr(box, "visible", False)})

qd.vuetify("""<span id="numbers">{{ String(data.ratio) }} {{ String(data.big) }}</span>""",
           data={"ratio": float("nan"), "big": float("-inf")})

qd.vuetify("""<div class="scoped-target" id="main-scoped">not on the second page</div>""")

if have("notify"):
    qd.vuetify("""<el-button id="notify" \\@click="onserver('click')">Notify</el-button>""",
               handlers={"click": lambda: qd.notify(title="Hi there", msg="<b>bold</b>")})
    qd.vuetify("""<el-button id="notify-html" \\@click="onserver('click')">Notify HTML</el-button>""",
               handlers={"click": lambda: qd.notify(
                   title="With markup", msg='<b>bold</b><img src=x onerror="window.__pwned=1">',
                   dangerouslyUseHTMLString=True)})

if have("openpage"):
    qd.vuetify("""<el-button id="go" \\@click="onserver('click')">Second page</el-button>""",
               handlers={"click": lambda: qd.openpage("second")})
    qd.vuetify("""<el-button id="go-nested" \\@click="onserver('click')">Nested page</el-button>""",
               handlers={"click": lambda: qd.openpage("docs/intro")})
    qd.vuetify("""<el-button id="go-reload" \\@click="onserver('click')">Second page, rebuilt</el-button>""",
               handlers={"click": lambda: qd.openpage("second", "", 1)})

# A markdown record with a slot span, made as the markdown component makes it
# (the kind is the browser's; this does not need the markdown module).
from quendal.qd_core import getcm  # noqa: E402
from quendal.qd_core.container import inner_context  # noqa: E402

doc = getcm().add_component("markdown", content={
    "markdown": 'Before <span class="slot-container" id="md_slot"></span> after '
                '<img src=x onerror="window.__pwned=1"><style>body{display:none}</style>\n\n'
                # a slot may be named like a document property
                'Named <span class="slot-container" id="title"></span>\n\n'
                '<a href="javascript:window.__pwned=2">raw link</a> [md link](javascript:window.__pwned=3)'
                ' [fine link](https://example.org/)',
    "options": {"className": "doc"}})
with inner_context(doc["id"], "md_slot", "md_slot", owner="markdown"):
    qd.vuetify("""<el-tag id="in-markdown">in the text</el-tag>""")
with inner_context(doc["id"], "title", "title", owner="markdown"):
    qd.vuetify("""<el-tag id="in-title-slot">named slot</el-tag>""")
