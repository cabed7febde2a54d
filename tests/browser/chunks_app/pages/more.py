"""Records whose libraries are named in other places than a template's tags."""
import quendal as qd
from quendal.qd_core import getcm

# a Vuetify component
qd.vuetify("""<v-btn id="vbtn" color="primary">Vuetify</v-btn>""")
# an icon named by the data, drawn through a bound `is`
qd.vuetify("""<el-icon id="dyn-icon"><component :is="data.icon" /></el-icon>""", data={"icon": "Search"})
# an icon name the template computes: loaded when it first renders
qd.vuetify("""<el-icon id="late-icon"><component :is="data.prefix + 'Filled'" /></el-icon>""",
           data={"prefix": "Star"})
# Bootstrap Icons' classes in raw HTML
qd.html("""<i id="bi-star" class="bi bi-star"></i>""")
# Element Plus classes in Markdown's inline HTML
getcm().add_component("markdown", content={
    "markdown": 'Some *text* <span id="md-tag" class="el-tag">tag</span>', "options": {}}, handlers=None)
# a single-file component whose template uses an Element Plus component
qd.loadvue(template="""<template><el-tag id="sfc-tag" type="success">in a file</el-tag></template>
<script>module.exports = {}</script>""", data={})
# a Vuetify utility class on a plain element
qd.vuetify("""<div id="utility" class="pa-4">padded</div>""")
