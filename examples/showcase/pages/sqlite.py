'''SQLite: the app keeps its notes in a database of its own.

title: SQLite notes
order_name: 6
'''
import html
import os
import sqlite3
import tempfile

import quendal as qd
from quendal.qd_api.backup import myparse
from quendal.qd_api.sqlite import sqlite

from showcase_util import have, heading

heading("SQLite notes")

if have("write"):
    qd.write("The app keeps its notes in an SQLite file of its own. Add one: it is stored, and the "
             "table shows it at once.")

# The helper opens existing files only: make the app's database once.
DBFILE = os.path.join(tempfile.gettempdir(), "quendal-showcase-notes.db")
if not os.path.exists(DBFILE):
    sqlite3.connect(DBFILE).close()

db = sqlite(DBFILE)
db.execute("create table if not exists notes(note text not null)")
if not db.fetchData("select 1 from notes limit 1"):
    db.execute("insert into notes(note) values (?)",
               [("Bought bread",), ("Called <Ada>",), ("Wrote the [weekly] report",)])
db.commit()


def rows():
    # the note's id is the frame's index, which the table shows as its first column
    return db.loadTable("notes").rename(columns={"rowid": "id"}).set_index("id")


if have("table"):
    view = qd.table(rows())

    def show():
        view.updateData(rows())
else:
    # Until the data table lands: the same rows in a plain template (Vue escapes the text).
    view = qd.template(
        '<table class="table table-sm"><thead><tr><th>id</th><th>note</th></tr></thead>'
        '<tbody><tr v-for="r in data.rows" :key="r.id"><td>{{ r.id }}</td><td>{{ r.note }}</td>'
        '</tr></tbody></table>',
        rows=rows().reset_index().to_dict("records"))

    def show():
        view.rows = rows().reset_index().to_dict("records")


def add(event):
    note = str(event.value or "").strip()
    if note:
        db.execute("insert into notes(note) values (?)", (note,))
        db.commit()
        show()


qd.template(
    '<div style="display:flex;gap:8px;max-width:480px;margin:8px 0">'
    '<el-input v-model="data.text" placeholder="A new note"></el-input>'
    '<el-button type="primary" @click="onserver(\'add\', data.text)">Add</el-button></div>',
    text="", handlers={"add": add})

# The marker text extractor, on the notes themselves.
notes = " ".join(rows()["note"])
inside = myparse(notes).x("[", "]").text()
qd.html("<p>Text between the first brackets of the notes: <b>" + html.escape(inside) + "</b></p>")
