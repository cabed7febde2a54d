"""The second half of the form inputs, each reporting to one status line."""
import quendal as qd

status = qd.template('<p id="status">{{ data.msg }}</p>', msg="ready")


def report(text):
    status.msg = text


qd.slider("Volume", value=10, width=400, onchange=lambda e: report(f"slider {e.value}"))
qd.pickrows([{"text": "Apples", "icon": "mdi-food-apple"}, {"text": "Pears"}, {"text": "Plums"}],
            label="Fruit", onchange=lambda e: report(f"pickrows {e.value} at {e.index}"))
qd.switch(onchange=lambda e: report(f"switch {e.value}"))
qd.switch(value=True, active_color="#13ce66", inactive_color="#ff4949")
qd.radio(["small", "large", 3], value="small", onchange=lambda e: report(f"radio {e.value}"))
qd.input_number(value=1, step=0.00001, onchange=lambda e: report(f"number {e.value}"))
qd.rate(onchange=lambda e: report(f"rate {e.value}"))
qd.colorpicker(predefine=["#409eff", "#f7ba2a"], onchange=lambda e: report(f"colour {e.value}"))
qd.upload(onsuccess=lambda e: report(f"uploaded {e.value['name']} {e.value['size']} {e.value['url']}"))
