"""Tables and charts for the browser tests."""
import pandas as pd

import quendal as qd

status = qd.vuetify("""<div id="status">{{ data.text }}</div>""", data={"text": ""})


def say(text):
    status.text = str(text)


def button(bid, label, callback):
    return qd.vuetify(
        f"""<el-button id="{bid}" \\@click="onserver('click')">{label}</el-button>""",
        handlers={"click": callback})


# A frame with a missing value, a row-click callback and a selection column.
frame = pd.DataFrame({"city": ["Lyon", "Nice", "Lille"], "people": [522, None, 236]})
with qd.vuetify("""<div class="frame-table" data-content="true"></div>"""):
    cities = qd.table(frame, show_selection=True, highlight_current_row=True,
                      onrowclick=lambda e: say("row " + e.value["city"]))
button("select-all", "Select all", cities.toggleAllSelection)
button("current", "Current", lambda: cities.setCurrent(2))
button("more-cities", "More cities",
       lambda: cities.updateData(pd.DataFrame({"city": ["Metz"], "area": [41.9]})))

# A paginated table: the application hands it the rows of each page.
people = [{"n": i, "name": f"p{i}"} for i in range(1, 26)]


def page_of(number, size=10):
    return people[(number - 1) * size:number * size]


def on_page(change):
    if change["type"] == "current":
        pages.updateData(page_of(change["value"]), total=len(people))
        say(f"page {change['value']}")


with qd.vuetify("""<div class="paged" data-content="true"></div>"""):
    pages = qd.ledgera(page_of(1), total=len(people), onpagechange=on_page)
button("restyle", "Restyle", lambda: setattr(pages, "stripe", True))

# Every chart kind; the pie reports clicks.
qd.plot.line(["Mon", "Tue", "Wed"], [3, 5, 4], title="Line", width="400px", height="240px")
qd.plot.bar(data={"a": 2, "b": 7}, title="Bar", width="400px", height="240px")
qd.plot.scatter(data=[(1, 2), (2, 3), (3, 1)], hue_data=["x", "y", "x"], title="Scatter",
                width="400px", height="240px")
pie = qd.plot.pie({"only": 5}, title="Pie", width="400px", height="240px", legend=False)
pie.on_click(lambda e: say("slice " + str(e.value["name"])))
