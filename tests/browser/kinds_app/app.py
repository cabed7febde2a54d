"""The component kinds other than templates, and the commands, for the browser tests."""
import os

import quendal as qd

HERE = os.path.dirname(os.path.abspath(__file__))

status = qd.vuetify("""<div id="status">{{ data.text }}</div>""", data={"text": ""})


def say(text):
    status.text = str(text)


def button(bid, label, callback):
    return qd.vuetify(
        f"""<el-button id="{bid}" \\@click="onserver('click')">{label}</el-button>""",
        handlers={"click": callback})


SFC = """<template>
  <div class="sfc">word: <span id="sfc-word">{{ shown }}</span>
    <button id="sfc-send" @click="send">send</button></div>
</template>
<script>
module.exports = {
  data() { return { shown: '' } },
  computed: {
    data_updated() { var d = this.fetchData(); this.shown = d ? d.word : ''; return d }
  },
  methods: {
    send() { this.wirestage.forwardData(this, eventname="onsend", value="sent by " + this.componentId) }
  },
}
</script>"""

sfc = qd.loadvue(template=SFC, data={"word": "first"},
                 handlers={"onsend": lambda event: say(event.value)})


def next_word():
    sfc.data = {"word": "second"}


button("sfc-next", "Next word", next_word)
qd.loadvue(path=os.path.join(HERE, "served.vue"), data={"word": "from a file"})

pongs = []


def pong(event):
    pongs.append(str(event.value))
    say(event.value)


frame = qd.component(os.path.join(HERE, "frame.html"), width=400, height=60,
                     data={"hello": "initial"}, handlers={"pong": pong})
button("ping", "Ping", lambda: frame.postMessage("ping"))
button("pongs", "Pongs", lambda: say("pongs " + ",".join(pongs)))

target = qd.vuetify("""<div id="target" ref="box">target</div>""")


def hide_target():
    qd.hide(target)
    qd.batch_process()


button("hide", "Hide", hide_target)
button("eval", "Eval", lambda: qd.send_message("call_method", {
    "cid": target.id, "method": "eval_js", "args": {"word": "changed by script"},
    "script": "inner_refs.box.textContent = word"}))
button("toast", "Toast", lambda: qd.send_message("message", {
    "msg": "<i>saved</i>", "type": "success", "plain": True, "dangerously_use_html_string": False,
    "custom_class": "my-toast", "duration": 3000, "show_close": True, "offset": 20,
    "placement": "top", "grouping": False, "repeat_num": 1}))
button("js", "Run JS", lambda: qd.experimental_js("document.body.dataset.ran = 'yes'"))
button("api-title", "Title", lambda: qd.system_api("title", title="Set by the app"))
button("debug", "Debug", lambda: qd.debug())

storage = qd.testit()
button("storage", "Storage", lambda: say("theme=" + str(storage.get("theme"))))

qd.html("""<p id="raw">raw <i>markup</i></p>""")
qd.html("""<p id="hidden-raw">hidden</p>""", visible=False)

with qd.when(lambda: True, style="border: 1px dashed #999"):
    qd.vuetify("""<span id="in-when">in the conditional container</span>""")

shown = {"on": False}
with qd.when(lambda: shown["on"]):
    qd.vuetify("""<input id="in-off-when" v-model="data.text">""", data={"text": ""})
button("toggle-when", "Toggle", lambda: shown.update(on=not shown["on"]))

with qd.sidebar(position="right"):
    qd.vuetify("""<div id="in-sidebar">in the sidebar</div>""")

# The components the session core adds on top of the wrapper.
panels = qd.collapse(items=["", "Second panel"], accordion=True, active=0)
with panels.items[0].header:
    qd.text("Header made in a slot", css_class="first-header")
with panels.items[0].content:
    qd.text("<b>not bold</b>", css_class="first-body")
with panels.items[1].content:
    qd.chip("a chip", css_class="second-body")
    qd.listitem("a row", lambda: say("row clicked"), css_class="a-listitem")
with qd.grid(3, css_class="three"):
    for n in range(3):
        qd.metric(f"m{n}", n, "-1" if n else "+1")
with qd.row(css_class="a-row"):
    with qd.col(12):
        qd.link("bad link", "javascript:alert(1)", css_class="bad-link")
        later = qd.link("later link", "https://example.org/", css_class="later-link")
    with qd.col(12):
        qd.alert("an alert", type="success")

picks = []


def picked(event):
    picks.append(event.value)
    say("picked " + ",".join(picks))


qd.autocomplete(["apple", "pear"], onchange=picked, css_class="fruit")
button("picks", "Picks", lambda: say("picks " + ",".join(picks)))

qd.vuetify("""<img id="loaded-img" :src="data.src" :onload="data.code">""",
           data={"src": "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7",
                 "code": "this.dataset.loaded = 'yes'"})

qd.vuetify("""<el-table :data="data.rows" class="cells">
  <el-table-column label="name"><template #default="scope">
    <mycell :item="scope.row" :code="data.code"></mycell>
  </template></el-table-column>
</el-table>""", data={"rows": [{"name": "ada"}, {"name": "<b>bob</b>"}],
                     "code": '<span class="cell">{{ item.name }}!</span>'})

# A chart record as the chart component registers it.
from quendal.qd_core import getcm  # noqa: E402

getcm().add_component("echarts", content={
    "option": {"xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"},
               "series": [{"type": "bar", "data": [1, 2]}]},
    "width": "400px", "height": "200px", "border": True}, handlers={})

LINK_WRITES = iter(["/docs/a:b", "mailto:a@b.c", " java\tscript:alert(1)", "\x01javascript:alert(1)",
                    "data:text/html,<script>alert(1)</script>", "vbscript:x", "https://example.org/x"])
relinks = {"n": 0}


def relink():
    later.href = next(LINK_WRITES)
    relinks["n"] += 1
    say(f"relinked {relinks['n']}")


button("relink", "Relink", relink)
