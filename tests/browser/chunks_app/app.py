"""A page of Element Plus records only; a click adds a chart (browser chunk tests)."""
import quendal as qd
from quendal.qd_core import getcm

qd.vuetify("""<el-button id="plain-ep" type="primary">Element Plus only</el-button>""")


def add_chart():
    getcm().add_component("echarts", content={
        "option": {"xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"},
                   "series": [{"type": "bar", "data": [3, 5]}]},
        "width": "300px", "height": "200px"}, handlers={})


qd.vuetify("""<el-button id="add-chart" \\@click="onserver('click')">Add a chart</el-button>""",
           handlers={"click": add_chart})
