// Colour picker: an Element Plus colour picker; the chosen colour is the data key `color`.
#include <pybind11/pybind11.h>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;

namespace {

// Draws the picker from a template bound to the component's data and pairs it with a descriptor of
// its change handler. At import the module binds `names` and sets the attributes that calls look
// up later. Each call passes its options to a Form, then gives build_one the template, the event
// name and the descriptor together. The data key `color` joins the two halves: v-model writes it
// in the browser, and the descriptor names it as the value key.
constexpr const char *kTemplate = R"tpl(
        <div style="display: contents">
        <el-color-picker v-model="data.color"
        :size="data.size"
        :show-alpha="data.show_alpha"
        :predefine="data.predefine"
        \@change="(value) => onserver('onchange', value)"
         />
         </div>
    )tpl";

constexpr const char *kDoc = R"(
    创建一个颜色选择器组件

    参数:
    color: 当前颜色，默认为空（未选择颜色）
    size: 尺寸
    show_alpha: 是否支持透明度选择
    predefine: 预定义颜色列表
    onchange: 颜色改变时的回调函数

    A colour picker: a swatch that opens a colour panel.

    Options (all keyword, all optional):
      color=""            the colour ("" for none yet), e.g. "#409EFF"
      show_alpha=False    also pick the transparency
      predefine=[]        colours offered as swatches
      size=""             "large", "default" or "small"
      onchange=None       called with the event when the colour changes; its `value` is the new colour
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component; `.color` is the current colour.

    Example:
        c = qd.colorpicker(color="#409EFF", predefine=["#ff4500", "#90ee90"],
                           onchange=lambda e: print(e.value))
    )";

constexpr const char *kModule = "quendal.qd_ui.colorpicker";

qd::ModuleNames names;  // vuetify, props

using qd::form::EventStep;
using qd::form::Form;
using qd::form::HandlerSpec;

// The text `onchange` has to agree in the template's onserver call, in `callback` here and in the
// calls in colorpicker(). The descriptor holds only the address of `names`, which lives as long as
// the module does.
const HandlerSpec kChange = {.names = &names,
                             .module = kModule,
                             .name = "myonchange",
                             .qualname = "colorpicker.<locals>.myonchange",
                             .callback = "onchange",
                             .value_key = "color",
                             .event_step = EventStep::None};

py::object colorpicker(py::handle, py::tuple a) {
    Form form(a[0]);
    form.use_data_option();
    // These keys are matched by text alone with data.color, data.size, data.show_alpha and
    // data.predefine in the template, so renaming one means changing both.
    form.put_option("color", py::str(""));
    form.put_option("size", py::str(""));
    form.put_option("show_alpha", py::bool_(false));
    // Made anew on each call, so two pickers do not share one default list.
    form.put_option("predefine", py::list());
    form.keep_option("onchange");

    return form.build_one(names.get("vuetify"), kTemplate, "onchange", kChange);
}

}  // namespace

PYBIND11_MODULE(colorpicker, m) {
    names.bind(m);
    qd::form::import_names(m, false);
    m.attr("props") = qd::from_import("qd_core.component", "props");
    m.attr("colorpicker") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "colorpicker", {qd::varkw("kwargs")}, "", kDoc), &colorpicker),
        "(*, color='', show_alpha=False, predefine=[], size='', onchange=None, data={}, **kwargs)");
}
