// Splitter: a framed box of fixed height split into panels whose borders the user can drag;
// one slot object per panel.
#include <pybind11/pybind11.h>

#include <string>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;
namespace layout = qd::layout;
using layout::text;

namespace {

// Writes the markup of an Element Plus splitter as text and returns one container per panel for
// use in `with` blocks. `splitter` gives each panel a div with a unique id, adds the size limits
// through `panel_attribute`, and creates the component from the finished template. The ids and the
// component's own id then go to `layout::slots`, which makes the containers. Values from the
// caller are placed directly in the markup, so each kind of place needs its own conversion:
// attribute text, number or script string.
constexpr const char *kModule = "quendal.qd_ui.splitter";

constexpr const char *kSplitterDoc = R"(创建分割面板组件 - 参考Element Plus Splitter组件实现

参数:
    panels: 面板数量, 默认 2
    layout: 分割方向 'horizontal' 或 'vertical', 默认 'horizontal'
    panel_sizes: 各面板的大小, 例如 ["30%", "70%"], 默认 None (平均分配)
    panel_mins: 各面板的最小尺寸, 例如 [100, 150], 默认 None
    panel_maxs: 各面板的最大尺寸, 例如 [300, 400], 默认 None
    height: 容器高度, 默认 "200px"
    resizable: 是否可拖动调整大小, 默认 True
    collapsible: 面板是否可折叠, 默认 False

返回:
    每个面板一个容器对象的列表, 用 with 语句向面板中添加组件

Panels divided by bars the user drags to resize them; each panel is a container that the
components made in its `with` block go into.

Options:
    panels=2            the number of panels
    layout="horizontal" side by side, or "vertical" (stacked)
    panel_sizes=None    the size of each panel, e.g. ["30%", "70%"] (None: equal)
    panel_mins=None     the smallest size of each panel in pixels, e.g. [100, 150]
    panel_maxs=None     the largest, e.g. [300, 400]
    height="200px"      the height of the whole
    resizable=True      the bars can be dragged
    collapsible=False   a panel can be collapsed
Other options are ignored.

Returns a list of the panel containers, one per panel.

Example:
    left, right = qd.splitter(panel_sizes=["30%", "70%"], height="300px")
    with left:
        qd.write("tree")
)";

qd::ModuleNames names;

// " name='value'" for the panel at `position` when `values` is truthy and long enough. The
// static `size` is escaped for its attribute; `:min` and `:max` are expressions the browser
// evaluates, so they take numbers only (`option` names them in the error).
std::string panel_attribute(py::handle values, size_t position, const char *name, const char *option) {
    // None and an empty list both mean no attribute. A list shorter than the number of panels is
    // allowed too: the panels past its end go without the attribute.
    if (!qd::truthy(values)) return "";
    Py_ssize_t count = PyObject_Length(values.ptr());
    if (count < 0) throw py::error_already_set();
    if (static_cast<Py_ssize_t>(position) >= count) return "";
    py::object value = values[py::int_(position)];
    // A leading colon marks a Vue binding, and that chooses the conversion. Name "size" with "30%"
    // gives " size='30%'", while ":min" with 100 gives " :min='100'". For the second panel's
    // minimum the error text starts from "splitter: panel_mins[1]".
    if (name[0] != ':') return std::string(" ") + name + "='" + layout::attribute_text(value) + "'";
    std::string what = std::string("splitter: ") + option + "[" + std::to_string(position) + "]";
    return std::string(" ") + name + "='" + layout::number_text(value, what) + "'";
}

py::object splitter(py::handle, py::tuple args) {
    py::handle panels = args[0], layout_value = args[1], panel_sizes = args[2], panel_mins = args[3],
               panel_maxs = args[4], height = args[5];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[6]);

    // One prefix per call keeps the panel ids of two splitters on the same page apart. With the
    // prefix "ab12" the panels are "ab12-panel-0", "ab12-panel-1" and so on.
    py::str prefix = layout::short_id(names.get("uuid"));
    // Nothing is written for the default. The colon matters: without it the component would
    // receive the string "false", not the boolean.
    std::string resizable = qd::truthy(qd::read_option(kwargs, "resizable", py::bool_(true))) ? "" : ":resizable=false";
    std::string collapsible =
        qd::truthy(qd::read_option(kwargs, "collapsible", py::bool_(false))) ? ":collapsible=true" : "";

    py::list panel_ids;
    std::string markup;
    // Python's own range does the counting, so a value that is not an integer raises TypeError,
    // and zero or a negative number gives no panels and an empty id list.
    py::object positions = qd::builtin("range")(panels);
    size_t i = 0;
    for (py::handle position : positions) {
        std::string panel_id = prefix.cast<std::string>() + "-panel-" + text(position);
        panel_ids.append(py::str(panel_id));
        markup += "<el-splitter-panel" + panel_attribute(panel_sizes, i, "size", "panel_sizes") +
                  panel_attribute(panel_mins, i, ":min", "panel_mins") +
                  panel_attribute(panel_maxs, i, ":max", "panel_maxs") + " " + resizable + " " + collapsible + ">";
        // The container for this panel finds its place by this id, so it must be the same string
        // that was added to panel_ids.
        markup += "<div id='" + panel_id + "' index='" + text(position) + "' style='margin:10px'></div>";
        markup += "</el-splitter-panel>";
        ++i;
    }

    // The layout is a string literal inside a bound attribute, :layout="'vertical'", so it is
    // converted as script text; the height sits in a plain style attribute.
    std::string tpl = "\n    <div style=\"height: " + layout::attribute_text(height) +
                      "; margin:10px; box-shadow: 0 0 10px #e4e7ed;\">\n        <el-splitter :layout=\"'" +
                      layout::script_string_text(layout_value) + "'\">\n            " + markup +
                      "\n        </el-splitter>\n    </div>\n    ";

    // The component comes first because its id is the owner passed to the slots. The ids go along
    // in panel order, which is what lets a caller unpack the result as `left, right`.
    py::object component = names.get("vuetify")(py::str(tpl));
    py::object owner = component.attr("id");
    return layout::slots(names.get("inner_context"), owner, panel_ids);
}

}  // namespace

PYBIND11_MODULE(splitter, m) {
    names.bind(m);
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("inner_context") = qd::from_import("qd_core", "inner_context");
    m.attr("splitter") = qd::make_function(
        qd::function_spec(kModule, "splitter",
                          {qd::arg("panels", py::int_(2)), qd::arg("layout", py::str("horizontal")),
                           qd::arg("panel_sizes", py::none()), qd::arg("panel_mins", py::none()),
                           qd::arg("panel_maxs", py::none()), qd::arg("height", py::str("200px")), qd::varkw("kwargs")},
                          "", kSplitterDoc),
        &splitter);
    qd::show_signature(m.attr("splitter"),
                       "(panels=2, layout='horizontal', panel_sizes=None, panel_mins=None, panel_maxs=None, "
                       "height='200px', *, resizable=True, collapsible=False, **kwargs)");
}
