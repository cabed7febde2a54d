"""Records that count their renders: a click adds siblings and changes one record."""
import quendal as qd

TICK = "(window.__renders = window.__renders || {}, window.__renders[data.n] = (window.__renders[data.n] || 0) + 1, '')"


def counted(n, label=""):
    return qd.vuetify("""<span class="counted" :id="'r-' + data.n">{{ data.label }}{{ invoke_js('tick') }}</span>""",
                      data={"n": n, "label": label or n, "tick": TICK})


counted("a")
changed = counted("b")
box = qd.vuetify("""<div id="box"><b>{{ invoke_js('tick') }}</b><div data-content="true"></div></div>""",
                 data={"n": "box", "tick": TICK})
with box:
    counted("in1")
    counted("in2")


def grow():
    counted("new")  # a new sibling at the root of the page
    with box:
        counted("in3")  # a new child of the container
    changed.label = "b changed"


qd.vuetify("""<el-button id="grow" \\@click="onserver('click')">Grow</el-button>""", handlers={"click": grow})
