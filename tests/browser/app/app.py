"""The app the browser tests drive: each part appears only when it is built."""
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
    greeting.echo = "Hello " + str(event.value)


greeting = qd.vuetify(
    """<div>
      <el-input id="name" v-model="data.value" \\@input="(v) => onserver('oninput', v)"></el-input>
      <span id="echo">{{ data.echo }}</span>
    </div>""",
    data={"value": "", "echo": ""}, handlers={"oninput": on_input})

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

if have("openpage"):
    qd.vuetify("""<el-button id="go" \\@click="onserver('click')">Second page</el-button>""",
               handlers={"click": lambda: qd.openpage("second")})

if have("markdown"):
    doc = qd.markdown("Before {slot#md_slot} after <img src=x onerror=\"window.__pwned=1\">")
    with doc.slot("md_slot"):
        qd.vuetify("""<el-tag id="in-markdown">in the text</el-tag>""")
