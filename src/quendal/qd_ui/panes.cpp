// Labelled panes: columns on the 24-span grid, each a bordered box with an optional label tab,
// stacked on narrow screens; one slot object per pane.
#include <pybind11/pybind11.h>

#include <string>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/types.hpp"
#include "common/values.hpp"

namespace py = pybind11;
namespace layout = qd::layout;
using layout::text;

namespace {

// Builds a row of grid columns as one block of markup, registers it as a single component, and
// returns a slot object for each column. The column widths decide how many panes there are; labels
// are matched to them by position. Each pane's inner div gets an id that is also collected in a
// list, and that list is what ties the slot objects to the markup, so the two must be made from
// the same text. The slot class is derived from the module's inner_context and cached on the
// module.
constexpr const char *kModule = "quendal.qd_ui.panes";

constexpr const char *kPanesDoc = R"(创建分隔面板组件 - 参考Element Plus Layout组件实现

参数:
    cols: 面板数(整数)或宽度比例列表, 例如 [1, 2], 默认 2
    border: 是否显示面板边框, 默认 True
    show_divider: 保留参数, 默认 True
    align: 面板内容的垂直对齐方式 'top', 'middle', 'bottom', 默认 'top'
    justify: 水平排列方式 'start', 'center', 'end', 'space-between', 'space-around', 默认 'start'
    gutter: 面板间距(像素), 默认 20
    labels: 面板标签(列表或元组), 按位置对应各面板

返回:
    每个面板一个容器对象的列表, 用 with 语句向面板中添加组件

Panes side by side, each a bordered box that the components made in its `with` block go into;
on a narrow screen they stack.

Options:
    cols=2              the number of panes (at most 24, sharing the row equally), or a list of
                        width ratios such as [1, 2]
    labels=[]           a small label in the corner of each pane, by position
    border=True         a border around each pane
    show_divider=True   accepted, draws nothing
    align="top"         where the content sits in each pane: "top", "middle" or "bottom"
    justify="start"     "start", "center", "end", "space-between" or "space-around"
    gutter=20           the space between panes, in pixels
    background_color="" the row's background colour
    style=""            more inline CSS for the row
    css_class=""        a CSS class for the row
Other options are ignored.

Returns a list of the pane containers, one per pane.

Example:
    a, b = qd.panes(labels=["Input", "Output"])
    with a:
        qd.input(label="Text")
)";

// There is no rule for "top": such a box keeps the normal flow, which starts at the top. For the
// other two values the box becomes a vertical flexbox and its content is pushed along the main
// axis. The selectors depend on the data-align attribute and the col-container class written in
// panes.
constexpr const char *kPanesCss = R"(
    .panes-container .el-col {
        display: flex;
        flex-direction: column;
    }

    .panes-container .col-container {
        flex: 1;
    }

    .panes-container .col-container[data-align="middle"] {
        display: flex;
        flex-direction: column;
        justify-content: center;
    }

    .panes-container .col-container[data-align="bottom"] {
        display: flex;
        flex-direction: column;
        justify-content: flex-end;
    }

    /* 当 panes 是父容器的最后一个子元素时，移除 margin-bottom */
    * > .panes-container:last-child {
        margin-bottom: 0 !important;
    }

    /* 响应式布局 - 小屏幕下的垂直间距 */
    @media only screen and (max-width: 767px) {
        .panes-container .el-col-xs-24.is-guttered {
            margin-bottom: 16px !important;
            display: block !important;
            height:100px !important;
        }

        .panes-container .el-col-xs-24.is-guttered:last-child {
            margin-bottom: 0 !important;
        }
    }
    )";

// Positioned absolutely against the el-col, which is given position: relative for this. The tab
// therefore takes no space of its own, and the pane's top padding has to make room for it.
constexpr const char *kLabelStyle =
    "position: absolute; top: 0; left: 10px; background: transparent; border: 1px solid #dcdfe6; border-left: none; "
    "border-top: none; border-radius: 0 0 4px 0; padding: 2px 8px; font-weight: normal; font-size: smaller; "
    "color: #606266; z-index: 1;";

// Lookups through it find the attributes set on this module below, among them uuid, inner_context
// and the class cache.
qd::ModuleNames names;

// The `label` of a pane's slot object: always the empty text; what is shown comes from the
// `labels` option alone.
py::object label_get(py::handle, py::tuple) { return py::str(""); }
// Accepts the value and drops it. Without a setter the property would be read-only, and assigning
// a label to a slot object would raise AttributeError.
py::object label_set(py::handle, py::tuple) { return py::none(); }

// The slot class of panes: the module's current `inner_context` with the fixed `label`
// property, made once per base class.
py::object pane_slot_class(py::handle base) {
    // The cache is keyed by the base class itself, so if the module's inner_context is replaced,
    // the next call derives a new class instead of reusing one built on the old base.
    py::dict made = names.get("_pane_slot_classes");
    if (made.contains(base)) return made[base];
    py::dict ns;
    // A property on the subclass takes precedence over an instance attribute of the same name, so
    // label assignments made by the base's own code end in label_set too.
    ns["label"] = qd::make_property(
        qd::make_function(qd::method_spec(kModule, "inner_context", "label", {}), &label_get),
        qd::make_function(qd::method_spec(kModule, "inner_context", "label", {qd::arg("value")}), &label_set));
    // The subclass carries its base's usual name, so the slot objects still show as inner_context.
    py::object cls = qd::make_class("inner_context", py::make_tuple(base), ns, kModule);
    made[base] = cls;
    return cls;
}

py::object panes(py::handle, py::tuple args) {
    py::handle cols = args[0];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[1]);

    // One grid width per pane; the length of this list drives the loop below.
    py::list widths = layout::spans(cols);

    py::object border = qd::read_option(kwargs, "border", py::bool_(true));
    qd::read_option(kwargs, "show_divider", py::bool_(true));  // read; the panes draw nothing for it
    py::object align = qd::read_option(kwargs, "align", py::str("top"));
    py::object justify = qd::read_option(kwargs, "justify", py::str("start"));
    py::object gutter = qd::read_option(kwargs, "gutter", py::int_(20));
    py::object background_color = qd::read_option(kwargs, "background_color", py::str(""));
    py::object style = qd::read_option(kwargs, "style", py::str(""));
    py::object labels = qd::read_option(kwargs, "labels", py::list());
    py::object css_class = qd::read_option(kwargs, "css_class", py::str(""));
    if (PyTuple_Check(labels.ptr())) labels = py::list(labels);

    std::string gutter_text = layout::number_text(gutter, "panes: gutter");
    // One prefix for the whole call keeps its panes apart from those of other calls: with prefix
    // P, two panes get P-column-0 and P-column-1.
    py::str prefix = layout::short_id(names.get("uuid"));
    std::string align_text = layout::attribute_text(align);
    std::string border_style = qd::truthy(border) ? "border:1px solid #dcdfe6; border-radius:4px;" : "";
    py::list col_ids;
    std::string markup;
    for (size_t i = 0; i < widths.size(); ++i) {
        std::string col_id = prefix.cast<std::string>() + "-column-" + std::to_string(i);
        col_ids.append(py::str(col_id));
        // An object without a length gives -1 with a Python error set, which is passed on to the
        // caller.
        Py_ssize_t count = PyObject_Length(labels.ptr());
        if (count < 0) throw py::error_already_set();
        // Panes beyond the end of the labels get an empty one, and surplus labels are not used:
        // three panes with labels ["In"] leave the second and third without a tab.
        py::object label = static_cast<Py_ssize_t>(i) < count ? py::object(labels[py::int_(i)]) : py::str("");
        // Any falsy label, None as well as "", draws no tab and keeps the smaller padding.
        bool labelled = qd::truthy(label);
        markup += "<el-col :span='" + text(widths[i]) +
                  "' :xs='24' class='is-guttered' style='min-width:0; position: relative;'>";
        // The label is application text: escaped, and kept out of the template compiler.
        if (labelled)
            markup += "<div class='pane-label' v-pre style='" + std::string(kLabelStyle) + "'>" +
                      layout::attribute_text(label) + "</div>";
        // 32px at the top keeps the content clear of the label tab; without a tab all four sides
        // have 16px.
        std::string padding = std::string(labelled ? "32px" : "16px") + " 16px 16px 16px";
        // The id must be the text appended to col_ids above, since the slot objects are made from
        // that list.
        markup += "<div id='" + col_id + "' class='col-container' data-align='" + align_text +
                  "' style='padding:" + padding + "; " + border_style + " height:100%; position: relative;'>";
        markup += "</div></el-col>";
    }

    // This margin is inline, which is why the stylesheet needs !important to remove it for a last
    // child.
    std::string combined_style = layout::box_style("margin-bottom: 16px;", background_color, style);

    py::dict data;
    // css_class is bound in the template and so follows the data, whereas the alignment is already
    // written into the markup of each pane as fixed text.
    data["align"] = align;
    data["css_class"] = css_class;
    data["_css"] = py::str(kPanesCss);

    // As in the column grid: plain attribute values escaped, the `gutter` expression a number.
    std::string tpl = "\n    <div :class=\"['panes-container', data.css_class]\" style=\"" +
                      layout::attribute_text(py::str(combined_style));
    tpl += "\">\n        <el-row type=\"flex\" justify=\"" + layout::attribute_text(justify) + "\" :gutter=\"" +
           gutter_text;
    tpl += "\">\n            " + markup + "\n        </el-row>\n    </div>\n    ";

    // Registration comes before the slots, because they need the component's id as their owner.
    py::object component = layout::register_component(names, tpl, data);
    py::object owner = component.attr("id");
    // Fetched by name at each call, so the slot class follows the module's present inner_context.
    py::object slot_class = pane_slot_class(names.get("inner_context"));
    return layout::slots(slot_class, owner, col_ids);
}

}  // namespace

PYBIND11_MODULE(panes, m) {
    names.bind(m);
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("inner_context") = qd::from_import("qd_core", "inner_context");
    m.attr("panes") = qd::make_function(
        qd::function_spec(kModule, "panes", {qd::arg("cols", py::int_(2)), qd::varkw("kwargs")}, "", kPanesDoc),
        &panes);
    // Repeats the defaults read in panes; a default changed in one place must be changed in the
    // other.
    qd::show_signature(m.attr("panes"),
                       "(cols=2, *, labels=[], border=True, show_divider=True, align='top', justify='start', "
                       "gutter=20, background_color='', style='', css_class='', **kwargs)");
    // Has to exist before the first call of panes, since pane_slot_class looks it up by this name.
    m.attr("_pane_slot_classes") = py::dict();
}
