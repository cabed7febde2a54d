'''Data: tables and charts.

title: Tables and charts
order_name: 4
'''
import random

import numpy as np
import pandas as pd

import quendal as qd

from showcase_util import have, heading, not_built, side_by_side

heading("Tables and charts")

# What the last click reported.
status = qd.vuetify("""<p class="data-status"><em>{{ data.text }}</em></p>""",
                    data={"text": "Click a row, a page or a chart."})


def say(text):
    status.text = str(text)


def action(label, callback):
    if have("button"):
        return qd.button(label, onclick=callback)
    return qd.vuetify(f"""<el-button \\@click="onserver('click')">{label}</el-button>""",
                      handlers={"click": callback})


def note(text):
    if have("write"):
        qd.write(text)
    else:
        qd.vuetify("""<p>{{ data.text }}</p>""", data={"text": text})


if have("table"):
    heading("A data frame", 3)
    note("Columns come from the frame, its index first. NaN, None, infinities and NaT "
         "show as empty cells; NumPy and pandas values are shown as they are.")
    frame = pd.DataFrame(
        {"city": ["Lyon", "Nice", "Lille", "Metz"],
         "people": [522_250, np.nan, 236_234, None],
         "growth": [np.float64(0.4), np.inf, -0.1, np.int64(1)],
         "founded": [pd.Timestamp("2000-01-01"), pd.NaT, pd.Timestamp("2001-05-02"), pd.Timestamp("1999-12-31")]},
        index=pd.Index(["LY", "NI", "LI", "ME"], name="code"))
    cities = qd.table(frame, show_selection=True, highlight_current_row=True, stripe=True, width=720,
                      onrowclick=lambda e: say(f"Row {e.value['code']}: {e.value['city']}"))
    with side_by_side():
        action("Select all", cities.toggleAllSelection)
        action("Clear selection", cities.clearSelection)
        action("Current row: Nice", lambda: cities.setCurrent(1))

    heading("Columns of your own, and live data", 3)
    note("These columns carry labels, widths and a cell template, and they stay when new rows "
         "arrive. Rows can be replaced through an attribute, an item of `data`, or `updateData`.")
    scores = [{"name": "Ada", "score": 91}, {"name": "Bob", "score": None}, {"name": "Cy", "score": 78}]
    columns = [{"prop": "name", "label": "Player", "width": 160},
               {"prop": "score", "label": "Score", "customTemplate": "<b>{{ row.score }}</b> pts"}]
    board = qd.table(scores, columns=columns, border=True, width="60%", empty_text="Nobody yet")

    def add_player():
        rows = list(board.data["tableData"])
        rows.append({"name": f"P{len(rows) + 1}", "score": random.randint(40, 99)})
        board.tableData = rows  # an attribute write: cleaned and pushed at once

    def shuffle():
        rows = list(board.data["tableData"])
        random.shuffle(rows)
        board.data["tableData"] = rows  # an item write: cleaned, pushed with the next push
        board.data  # reading `data` pushes it

    with side_by_side():
        action("Add a player", add_player)
        action("Shuffle", shuffle)
        action("Reset (updateData)", lambda: board.updateData(pd.DataFrame(scores).set_index("name")))
        action("Empty", lambda: setattr(board, "tableData", []))

    heading("Derived columns", 3)
    qd.table([{"userName": "ada", "ID": 1, "tags": ["a", "b"]}, {"userName": "bob", "ID": 2, "tags": []}],
             width="auto", table_layout="fixed")
else:
    not_built("tables")

if have("ledgera"):
    heading("Paginated table", 3)
    note("The bar reports page and size changes; the application answers with the rows of that page.")
    people = [{"n": i, "name": f"person {i}", "age": 18 + i % 50} for i in range(1, 96)]
    paging = {"size": 10}

    def page_rows(number):
        size = paging["size"]
        return people[(number - 1) * size:number * size]

    def on_page(change):
        if change["type"] == "size":
            paging["size"] = change["value"]
            ledger.updateData(page_rows(1), total=len(people), current_page=1)
        else:
            ledger.updateData(page_rows(change["value"]), total=len(people), current_page=change["value"])
        say(f"Page change: {change['type']} {change['value']}")

    ledger = qd.ledgera(page_rows(1), total=len(people), background=True, highlight_current_row=True,
                        onpagechange=on_page, onrowclick=lambda e: say(f"Row: {e.value['name']}"))
else:
    not_built("paginated table")

if have("plot", "echarts"):
    heading("Charts", 3)
    days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
    # one series each: no legend needed
    qd.plot.line(days, [120, 132, 101, 134, 90, 230, 210], title="Visits", x_label="day", y_label="visits",
                 smooth=True, color="#5470c6", width="100%", height="320px", legend=False)
    qd.plot.bar(data={"apples": 12, "pears": 7, "plums": 15}, title="Fruit", color="#91cc75",
                width="100%", height="320px", legend=False)
    rng = np.random.default_rng(3)
    xs, ys = rng.normal(size=60).round(2), rng.normal(size=60).round(2)
    groups = ["north" if y > 0.5 else "south" if y < -0.5 else "middle" for y in ys]
    qd.plot.scatter(pd.Series(xs), pd.Series(ys), hue_data=groups, title="Points by group", x_label="x",
                    y_label="y", width="100%", height="360px")
    pie = qd.plot.pie({"Chrome": 61, "Safari": 20, "Firefox": 7, "Other": 12}, title="Browsers",
                      width="100%", height="320px")
    pie.on_click(lambda e: say(f"Slice: {e.value['name']} ({e.value['value']})"))

    heading("An ECharts option of your own", 3)
    gauge = qd.echarts({"series": [{"type": "gauge", "data": [{"value": 42, "name": "load"}]}]},
                       width="100%", height="300px", border=False)
    with side_by_side():
        action("New reading", lambda: gauge.update_option(
            {"series": [{"type": "gauge", "data": [{"value": random.randint(0, 100), "name": "load"}]}]}))
        action("Clear", gauge.clear)
else:
    not_built("charts")

heading("A Plotly figure", level=3)
rows = [{"city": "Lyon", "people": 522}, {"city": "Nice", "people": 342},
        {"city": "Lille", "people": 236}]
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
