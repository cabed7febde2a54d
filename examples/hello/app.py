# The first app of the README: a counter bound to reactive state.
import quendal as qd

count = qd.State(n=0)


def clicked():
    count.n = count.n.value + 1
    if count.n.value == 3:
        qd.notify("Three", "You clicked three times.")


qd.html("<h2>Hello from Python</h2>")
qd.template('<el-button type="primary" @click="onserver(\'click\')">'
            "Clicked {{ data.n }} times</el-button>",
            n=count.n, handlers={"click": clicked})
