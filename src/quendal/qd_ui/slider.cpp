// Slider: an Element Plus slider with a label of its own above it. The object it returns also
// carries `change`, which chains further handlers onto the slider's change event.
#include <pybind11/pybind11.h>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// Builds an Element Plus slider under an optional label and gives the resulting component a
// `change` method of its own. `slider` writes the options into a Form, whose data the template
// reads under the same names, and `build_one` makes the component with the handler described by
// `kChange`. `change_body` later starts a Linkstep chain on that component's `onchange`, using the
// eventData that the Form kept. So the options must be kept before `change` is made, and the
// component must exist before `change` can be bound to it.
constexpr const char *kTemplate = R"tpl(
        <div style="display: block;">
            <div v-if="data.label" style="font-weight: normal; font-size: smaller; color: #606266; margin: 0; padding: 0;">
                {{ data.label }}
            </div>
            <div :style="{ width: data.width, margin: 0, padding: 0 }">
                <el-slider v-model="data.value" 
                :disabled = "data.disabled"
                :height = "data.height"
                :marks = "data.marks"
                :max = "data.max"
                :min = "data.min"
                :placement = "data.placement"
                :range = "data.range"
                :show-input = "data.show_input"
                :show-tooltip = "data.show_tooltip"
                :show-stops = "data.show_stops"
                :size = "data.size"
                :step = "data.step"
                :vertical = "data.vertical"
                \@change="(value) => onserver('onchange', value)"
                />
            </div>
        </div>
    )tpl";

constexpr const char *kChangeDoc = R"(
        绑定滑块变化事件处理函数

        用法:
        1. 直接传入处理函数: slider.change(handler)
        2. 链式调用: slider.change(handler).then(next_handler)
        3. 关键字参数: slider.change(fn=handler, inputs=[...], outputs=[...])

        返回 Linkstep 对象，可继续调用 then 添加后续步骤

        Starts a new chain of steps run each time the slider's value changes: `handler` (or the
        option `fn`) is the first step, with the options `inputs` and `outputs`. Returns the chain;
        its `then(...)` adds the next step, e.g. `s.change(save).then(refresh_chart)`.
        )";

constexpr const char *kDoc = R"(
    A slider to pick a number (or, with `range`, a pair of numbers) between `min` and `max`.

    Options:
      label=""            the text above the slider (positional, or `label`, or `title`)
      value=0             the number ([low, high] with `range`)
      min=0, max=100, step=1
      range=False         pick a range: `value` is a list of two numbers
      marks={}            labels under the bar: {number: text}
      show_input=False    an input box beside the slider
      show_tooltip=True   show the value while dragging
      placement="top"     where that tooltip shows
      show_stops=False    show a dot at each step
      vertical=False      upright; give it a `height`
      height="", width="" a number of pixels or a CSS length
      size=""             "large", "default" or "small"
      disabled=False      read-only
      onchange=None       called with the event when the user lets go; its `value` is the new number
      eventData=None      extra data handed to the event
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component; `.value` is the current number. Its `change(handler=None, **kwargs)`
    starts a chain of steps run at each change.

    Example:
        volume = qd.slider("Volume", value=30, max=50,
                           onchange=lambda e: print(e.value))
    )";

constexpr const char *kModule = "quendal.qd_ui.slider";

qd::ModuleNames names;  // vuetify, handle_event_data, Linkstep

using qd::form::EventStep;
using qd::form::Form;
using qd::form::HandlerSpec;
using qd::form::Store;

// The event is handed on first; the result's value is written through the `data` property.
const HandlerSpec kChange = {.names = &names,
                             .module = kModule,
                             .name = "myonchange",
                             .qualname = "slider.<locals>.myonchange",
                             .callback = "onchange",
                             .store = Store::ThroughData,
                             .event_step = EventStep::Before};

// Height and width: nothing for a false value, pixels for an integer, anything else as given.
py::object size_rule(py::handle value) {
    // The two flags pick the cases: kIntegers covers a plain number such as 300, kFalseEmpty
    // covers "" and None. Since 0 is false in Python, it also counts as no size and does not
    // become a zero length.
    return qd::form::width_rule(value, qd::form::kIntegers | qd::form::kFalseEmpty);
}

// change(self, handler=None, **kwargs): a new chain around the handler installed now.
py::object change_body(py::handle kept, py::tuple a) {
    // `kept` is the state given to make_function in `slider`, so its "eventData" entry relies on
    // the keep_option call there. The tuple follows the parameter list of `change`: a[0] is the
    // component, a[1] the handler or None, and a[2] the remaining keywords, such as fn, inputs and
    // outputs.
    return qd::form::new_chain(names.get("Linkstep"), a[0], "onchange", kept[py::str("eventData")], a[1], a[2]);
}

py::object slider(py::handle, py::tuple a) {
    py::tuple args = a[0];
    Form form(a[1]);
    form.use_data_option();
    // A positional label wins, even an empty one; then come `label` and `title`, in that order. An
    // empty label is false in the template's v-if, so the line above the bar is left out
    // altogether.
    form.put("label", py::len(args) > 0 ? py::object(args[0]) : form.get_first({"label", "title"}, py::str("")));
    form.put_option("disabled", py::bool_(false));
    form.put_option("marks", py::dict());
    form.put_option("max", py::int_(100));
    form.put_option("min", py::int_(0));
    form.put_option("placement", py::str("top"));
    form.put_option("range", py::bool_(false));
    form.put_option("show_input", py::bool_(false));
    form.put_option("show_tooltip", py::bool_(true));
    form.put_option("show_stops", py::bool_(false));
    form.put_option("size", py::str(""));
    form.put_option("step", py::int_(1));
    form.put_option("value", py::int_(0));
    form.put_option("vertical", py::bool_(false));
    // Height and width are read, converted and then put, where the options above go in as given;
    // the template uses the results directly as a CSS width and the slider's height.
    form.put("height", size_rule(form.get("height", py::str(""))));
    form.put("width", size_rule(form.get("width", py::str(""))));
    // The template reads neither of these: they serve the Python side. Both must be kept before
    // build_one and before form.kept() is handed to `change` below.
    form.keep_option("onchange");
    form.keep_option("eventData");

    py::object res = form.build_one(names.get("vuetify"), kTemplate, "onchange", kChange);

    // Made anew for each slider, because its state is this call's kept options. A single shared
    // function could not tell one slider's eventData from another's.
    py::object change = qd::make_function(
        qd::function_spec(kModule, "change", {qd::arg("self"), qd::arg("handler", py::none()), qd::varkw("kwargs")},
                          "slider.<locals>.change", kChangeDoc),
        change_body, form.kept());
    // Python does not bind a function that is stored on an instance. Without bind_method,
    // `s.change(save)` would pass `save` as `self` and leave the handler at None.
    py::setattr(res, "change", qd::bind_method(change, res));
    return res;
}

}  // namespace

PYBIND11_MODULE(slider, m) {
    names.bind(m);
    qd::form::import_names(m, true);
    // `change_body` looks this name up through `names`, so it has to be on the module before a
    // chain is started.
    m.attr("Linkstep") = qd::from_import("qd_core.linkstep", "Linkstep");
    // The function really takes *args, of which `slider` reads the first alone; the signature
    // shows that one as the positional-only `label`.
    m.attr("slider") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "slider", {qd::varargs("args"), qd::varkw("kwargs")}, "", kDoc),
                          &slider),
        "(label='', /, *, value=0, min=0, max=100, step=1, range=False, marks={}, show_input=False, "
        "show_tooltip=True, placement='top', show_stops=False, vertical=False, height='', width='', size='', "
        "disabled=False, onchange=None, eventData=None, data={}, **kwargs)");
}
