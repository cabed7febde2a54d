// Number input: an Element Plus number field. A float step with no precision given sets the
// number of decimals shown; a value text beginning with "@" leaves the value to the session.
#include <pybind11/pybind11.h>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// Each binding reads a key that `input_number` puts into the data under the same name, so a new
// option needs a line here and a `put_option` there. `onchange` is the only event sent to the
// server.
constexpr const char *kTemplate = R"tpl(
        <el-input-number v-model="data.value" 
        :disabled = "data.disabled"
        :min = "data.min"
        :max = "data.max"
        :step = "data.step"
        :step-strictly = "data.step_strictly"
        :precision = "data.precision"
        :size = "data.size"
        :readonly = "data.readonly"
        :controls = "data.controls"
        :controls-position = "data.controls_position"
        :name = "data.name"
        :placeholder = "data.placeholder"
        :disabled-scientific = "data.disabled_scientific"
        :align = "data.align"
        \@change="(value) => onserver('onchange', value)"
        />
    )tpl";

constexpr const char *kDoc = R"(
    A number box with minus and plus buttons.

    Options (all keyword, all optional):
      value=0             the number; a text starting with "@" names a session value that the
                          box shows and that the box does not overwrite
      min=0, max=100, step=1
      step_strictly=False only multiples of `step`
      precision=0         the decimals shown; with a float `step` and precision 0, the step's decimals
      controls=True       show the buttons
      controls_position=""  "" (either side) or "right"
      align="center"      where the number sits in the box
      placeholder="", name=""
      size=""             "large", "default" or "small"
      readonly=False, disabled=False
      disabled_scientific=False  refuse numbers typed as 1e5
      onchange=None       called with the event when the number changes; its `value` is the new number
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component; `.value` is the current number.

    Example:
        qty = qd.input_number(value=1, min=1, max=10,
                              onchange=lambda e: print(e.value))
    )";

constexpr const char *kModule = "quendal.qd_ui.input_number";

qd::ModuleNames names;  // vuetify

using qd::form::EventStep;
using qd::form::Form;
using qd::form::HandlerSpec;
using qd::form::Store;

// The browser's number is written through the `data` property; the callback gets the event.
const HandlerSpec kChange = {.names = &names,
                             .module = kModule,
                             .name = "myonchange",
                             .qualname = "input_number.<locals>.myonchange",
                             .callback = "onchange",
                             .store = Store::ThroughData,
                             .event_step = EventStep::None};

// A session-controlled value is left alone: only the callback runs.
const HandlerSpec kSessionChange = {.names = &names,
                                    .module = kModule,
                                    .name = "myonchange",
                                    .qualname = "input_number.<locals>.myonchange",
                                    .callback = "onchange",
                                    .store = Store::Nothing,
                                    .event_step = EventStep::None};

// The decimals of a float step as written out in positional form: 0.25 gives 2, 1.0 gives 1,
// 1e-05 (0.00001) gives 5, 1.5e-07 gives 8. The shortest text that reads back as the step
// decides, through the decimal module; an infinite or NaN step gives 0.
py::object step_decimals(py::handle step) {
    // For 0.25 the text is "0.25", which Decimal holds as the digits 25 with exponent -2, giving
    // 2. Going through the text avoids the long binary expansion that Decimal would show for a
    // float such as 0.1.
    py::object text = py::repr(py::float_(py::reinterpret_borrow<py::object>(step)));
    py::object exponent = py::module_::import("decimal").attr("Decimal")(text).attr("as_tuple")().attr("exponent");
    // Decimal gives a letter instead of a number as the exponent of infinity and NaN, so the cast
    // below must not be reached for them.
    if (!PyLong_Check(exponent.ptr())) return py::int_(0);
    long e = exponent.cast<long>();
    // A large step can have a positive exponent: 1e+16 has exponent 16 and needs no decimals, so
    // it gives 0, not a negative count.
    return py::int_(e < 0 ? -e : 0);
}

py::object input_number(py::handle, py::tuple a) {
    // The function is declared with `**kwargs` alone, so the keyword dict is the first item here.
    Form form(a[0]);
    py::object data = form.use_data_option();
    form.put_option("disabled", py::bool_(false));
    form.put_option("min", py::int_(0));
    form.put_option("max", py::int_(100));
    // Step, precision and value are held on to because the choices after the last option depend on
    // them.
    py::object step = form.put_option("step", py::int_(1));
    form.put_option("step_strictly", py::bool_(false));
    py::object precision = form.put_option("precision", py::int_(0));
    form.put_option("size", py::str(""));
    form.put_option("readonly", py::bool_(false));
    form.put_option("controls", py::bool_(true));
    form.put_option("controls_position", py::str(""));
    form.put_option("name", py::str(""));
    form.put_option("placeholder", py::str(""));
    py::object value = form.put_option("value", py::int_(0));
    form.put_option("disabled_scientific", py::bool_(false));
    form.put_option("align", py::str("center"));

    // A `step` of 0.5 turns precision 0 into 1, while a step of 1 leaves it at 0. An explicit
    // `precision=0` cannot be told from the default and is replaced too; any other precision, such
    // as 3 with a step of 0.25, stands.
    if (qd::equals(precision, py::int_(0)) && PyFloat_Check(step.ptr())) form.put("precision", step_decimals(step));
    // The type test must come first, since a number has no `startswith`. "@count" counts as a
    // session value, 5 or "5" does not. This is settled once, when the component is built.
    bool session_controlled = PyUnicode_Check(value.ptr()) && qd::truthy(value.attr("startswith")("@"));
    // Kept under the key that both handler specs name as their callback.
    form.keep_option("onchange");

    // The two specs differ only in what they store: one writes the browser's number into the data,
    // the other leaves the value as it is. The callback is the same option in both.
    return form.build_one(names.get("vuetify"), kTemplate, "onchange", session_controlled ? kSessionChange : kChange);
}

}  // namespace

PYBIND11_MODULE(input_number, m) {
    names.bind(m);
    qd::form::import_names(m, false);
    // The signature text repeats the fallbacks of `input_number` by hand, so the two have to be
    // changed together.
    m.attr("input_number") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "input_number", {qd::varkw("kwargs")}, "", kDoc), &input_number),
        "(*, value=0, min=0, max=100, step=1, step_strictly=False, precision=0, controls=True, "
        "controls_position='', align='center', placeholder='', name='', size='', readonly=False, disabled=False, "
        "disabled_scientific=False, onchange=None, data={}, **kwargs)");
}
