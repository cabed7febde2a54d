'''Data: a table and a chart.

title: Tables and charts
order_name: 4
'''
import quendal as qd

from showcase_util import have, heading, not_built

heading("Tables and charts")

rows = [{"city": "Lyon", "people": 522}, {"city": "Nice", "people": 342},
        {"city": "Lille", "people": 236}]

if have("table"):
    import pandas as pd
    qd.table(pd.DataFrame(rows))
else:
    not_built("tables")

heading("A Plotly figure", level=3)
try:
    import plotly.graph_objects as go
except ImportError:  # plotly is optional: a mapping draws the same figure
    go = None
figure = {"data": [{"type": "bar", "x": [r["city"] for r in rows], "y": [r["people"] for r in rows],
                    "name": "people (thousands)"}],
          "layout": {"title": {"text": "People per city"}, "margin": {"t": 48}}}
if go is not None:
    figure = go.Figure(figure)
qd.plotly_chart(figure, height=360)
