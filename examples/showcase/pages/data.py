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
