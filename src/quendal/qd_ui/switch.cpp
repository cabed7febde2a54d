// Switch: an Element Plus switch, with optional on and off colours as its CSS variables.
#include <pybind11/pybind11.h>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// Builds an Element Plus switch from keyword options alone. `switch_` folds the two colours into
// one style string, converts the width, and writes the rest into a Form whose data the template
// reads under the same names. `build_one` then makes the component with the handler described by
// `kChange`. A flip in the browser is sent as `onchange` with the new state, the name under which
// the callback is kept.
constexpr const char *kTemplate = R"tpl(
        <el-switch v-model="data.value" 
        :active-text = "data.active_text"
        :disabled = "data.disabled"
        :inactive-text = "data.inactive_text"
        :inline-prompt = "data.inline_prompt"
        :size = "data.size"
        :style="data.style"
        :width = "data.width"
        \@change="(value) => onserver('onchange', value)"
        />
    )tpl";

constexpr const char *kDoc = R"(
    An on/off switch.

    Options (all keyword, all optional):
      value=False         on or off
      active_text=""      the text beside the switch for "on"
      inactive_text=""    the text for "off"
      inline_prompt=False show those texts inside the switch
      active_color=""     the colour when on (a CSS colour)
      inactive_color=""   the colour when off
      width=""            a number of pixels or a CSS length
      size=""             "large", "default" or "small"
      disabled=False      read-only
      onchange=None       called with the event when the user flips it; its `value` is the new state
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component; `.value` is the current state.

    Example:
        dark = qd.switch(value=True, active_text="Dark", inactive_text="Light",
                         onchange=lambda e: print(e.value))
    )";

constexpr const char *kModule = "quendal.qd_ui.switch";

qd::ModuleNames names;  // vuetify

using qd::form::EventStep;
using qd::form::Form;
using qd::form::HandlerSpec;

// Raw store, and the callback gets the dispatcher's event itself.
const HandlerSpec kChange = {.names = &names,
                             .module = kModule,
                             .name = "myonchange",
                             .qualname = "switch.<locals>.myonchange",
                             .callback = "onchange",
                             .event_step = EventStep::None};

py::object switch_(py::handle, py::tuple a) {
    Form form(a[0]);
    form.use_data_option();
    py::object active = form.get("active_color", py::str(""));
    py::object inactive = form.get("inactive_color", py::str(""));
    // The switch takes its colours from these two CSS variables. With "green" and "red" the text
    // is "--el-switch-on-color: green; --el-switch-off-color: red". The colours themselves are not
    // put into the data, so changing one later means writing a new `style`.
    py::str style = py::str(py::str("--el-switch-on-color: ") + qd::formatted(active) +
                            py::str("; --el-switch-off-color: ") + qd::formatted(inactive));
    form.put("style", style);
    // kFalseEmpty, which the slider adds for its sizes, is not passed here, so this rule has no
    // special case for false values.
    form.put("width", qd::form::width_rule(form.get("width", py::str("")), qd::form::kIntegers));
    form.put_option("active_text", py::str(""));
    form.put_option("disabled", py::bool_(false));
    form.put_option("inactive_text", py::str(""));
    form.put_option("inline_prompt", py::bool_(false));
    form.put_option("size", py::str(""));
    form.put_option("value", py::bool_(false));
    form.keep_option("onchange");

    // The style is passed twice: in the data, where the template's :style reads it, and in this
    // separate dict for build_one.
    return form.build_one(names.get("vuetify"), kTemplate, "onchange", kChange, py::dict(py::arg("style") = style));
}

}  // namespace

// `switch` is a C++ keyword but a fine module name: the macro only pastes and quotes it.
PYBIND11_MODULE(switch, m) {
    names.bind(m);
    qd::form::import_names(m, false);
    // The Python name is given as a string, so it can be `switch` although the C++ function needs
    // the underscore. The defaults in the signature repeat those in `switch_` and must be changed
    // together with them.
    m.attr("switch") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "switch", {qd::varkw("kwargs")}, "", kDoc), &switch_),
        "(*, value=False, active_text='', inactive_text='', inline_prompt=False, active_color='', "
        "inactive_color='', width='', size='', disabled=False, onchange=None, data={}, **kwargs)");
}
