"""A page without a Plotly chart; pages/chart.py has one."""
import quendal as qd

qd.vuetify("""<el-button id="plain">A page without charts</el-button>""")
