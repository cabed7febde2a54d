// `badge(**options)`: an Element Plus badge; every option becomes a badge property under its
// kebab-case name.
#include <pybind11/pybind11.h>

#include "common/common.hpp"
#include "common/layout.hpp"

namespace py = pybind11;

namespace {

// Passes its keyword options straight through to an Element Plus badge. The keys are rewritten in
// kebab case and gathered in one dict, which the template spreads over the element, so there is no
// list of accepted options in the code. Module init sets the names it needs first, then prints a
// line on import and publishes the function.
constexpr const char *kModule = "quendal.qd_ui.badge";

constexpr const char *kBadgeDoc =
    "\n"
    "    创建徽章组件\n"
    "    \n"
    "    参数:\n"
    "    - value: 显示的值\n"
    "    - is_dot: 是否显示为小红点，默认为False\n"
    "    - type: 类型\n"
    "    - color: 颜色\n"
    "    - max: 最大值，默认为99\n"
    "    - offset: 偏移量\n"
    "    - icon: 图标名称\n"
    "    - 其他支持的Element Plus Badge属性\n"
    "    \n"
    "    返回:\n"
    "    - 渲染后的徽章组件\n"
    "    \n"
    "    A badge: a number, a text or a dot in a small coloured bubble.\n"
    "\n"
    "    Options (all keyword, all optional; each is written as an attribute of the badge, \"_\" read\n"
    "    as \"-\", so an option not given keeps the library's default):\n"
    "      value               the number or text shown\n"
    "      max                 the largest number shown before \"+\" (the library's default: 99)\n"
    "      is_dot              a small dot instead of the value (default False)\n"
    "      type                \"primary\", \"success\", \"warning\", \"danger\" (the default) or \"info\"\n"
    "      color               a colour of your own\n"
    "      offset              [x, y] in pixels\n"
    "      show_zero           show a value of 0 (default True)\n"
    "      hidden              hide it (default False)\n"
    "\n"
    "    Returns the component.\n"
    "\n"
    "    Example:\n"
    "        qd.badge(value=12, max=10, type=\"primary\")\n"
    "    ";

// `v-bind` without an argument turns each entry of the object into a property of the badge. The
// empty div fills the badge's slot, the content whose corner the bubble sits on.
constexpr const char *kTemplate = R"qd(
    <el-badge v-bind="data.options"><div></div></el-badge>
    )qd";

qd::ModuleNames names;  // vuetify

// badge(**kwargs)
py::object badge_body(py::handle, py::tuple v) {
    py::dict kwargs = v[0];
    py::dict data;
    // For example, is_dot=True becomes the entry "is-dot". No defaults are added here, so an
    // option left out is missing from the dict too.
    data["options"] = qd::layout::hyphenated(kwargs);
    return names.get("vuetify")(kTemplate, py::arg("data") = data);
}

}  // namespace

PYBIND11_MODULE(badge, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("myprint") = qd::from_import("qd_core.print", "myprint");
    // Works because `myprint` was set on the module one line earlier and `names` is already bound.
    names.get("myprint")("this is module badge");
    m.attr("badge") =
        qd::make_function(qd::function_spec(kModule, "badge", {qd::varkw("kwargs")}, "", kBadgeDoc), badge_body);
}
