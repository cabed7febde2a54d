"""A Plotly chart that the app replaces from a click."""
import quendal as qd

chart = qd.plotly_chart(
    {"data": [{"type": "bar", "x": ["a", "b"], "y": [1, 2]}], "layout": {"title": {"text": "First"}}},
    height=320)


def replace():
    chart.fig = {"data": [{"type": "scatter", "y": [3, 1, 2]}, {"type": "scatter", "y": [1, 2, 3]}],
                 "layout": {"title": {"text": "Second"}}}


qd.vuetify("""<el-button id="replace" \\@click="onserver('click')">Replace</el-button>""",
           handlers={"click": replace})
