// Column grid: side-by-side columns on the 24-span grid, one slot object per column.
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

// Turns a column count or ratio list into one Element Plus row and returns slot objects for its
// columns. columns() works out the spans, reads the options, writes the markup as a string and
// registers it with its data and CSS. The new component's id and the column ids then go to
// layout::slots. Those column ids tie markup and slots together, so both must get the same ids in
// the same order.
constexpr const char *kModule = "quendal.qd_ui.columns";

constexpr const char *kColumnsDoc = R"(创建列布局组件 - 参考Element Plus Layout组件实现

参数:
    cols: 列数(整数)或宽度比例列表, 例如 [4, 6], 默认 2
    border: 是否显示外边框, 默认 True
    show_divider: 是否在列之间显示分割线, 默认 True
    align: 列内容的垂直对齐方式 'top', 'middle', 'bottom', 默认 'top'
    justify: 水平排列方式 'start', 'center', 'end', 'space-between', 'space-around', 默认 'start'
    gutter: 列间距(像素), 默认 0

返回:
    每列一个容器对象的列表, 用 with 语句向列中添加组件

Columns side by side, each a container that the components made in its `with` block go into.

Options:
    cols=2              the number of columns (at most 24, sharing the row equally), or a list of
                        width ratios such as [1, 2]
    border=True         a border around the row
    show_divider=True   a line between the columns
    align="top"         where the content sits in each column: "top", "middle" or "bottom"
    justify="start"     "start", "center", "end", "space-between" or "space-around"
    gutter=0            the space between columns, in pixels
    background_color="" the row's background colour
    style=""            more inline CSS for the row
Other options are ignored.

Returns a list of the column containers, one per column.

Example:
    left, right = qd.columns([1, 2])
    with left:
        qd.button("Menu")
)";

// The selectors rely on the class names and the data-align attribute that columns() writes.
// Stretching the row makes the columns equally tall, and `flex: 1` hands that height down to
// .col-container; without it "middle" and "bottom" would have no spare height to move the content
// in. "top" needs no rule, since content starts at the top anyway.
constexpr const char *kGridCss = R"(
    /* 列布局容器 */
    .column-container {
        width: 100%;
        box-sizing: border-box;
        border: 1px solid #dcdfe6;
        border-radius: 4px;
        overflow: hidden;
    }

    /* Element Plus栅格系统 */
    .column-container > .el-row {
        display: flex;
        align-items: stretch;
        width: 100% !important;
        margin: 0 !important;
    }

    .column-container .el-col {
        box-sizing: border-box;
        position: relative;
        padding: 0 !important;
        display: flex;
        flex-direction: column;
    }

    .column-container .mycol {
        position: relative;
        min-height: 1px;
        flex: 1;
        display: flex;
        flex-direction: column;
    }

    .column-container .mycol > .col-container {
        flex: 1;
    }

    /* 列之间的分割线 - 使用独立的div元素 */
    .column-container .column-divider {
        width: 1px;
    }

    .column-container .col-container {
        box-sizing: border-box;
        width: 100%;
        flex: 1;
        position: relative;
        padding: 16px;
        min-height: 30px;
    }

    .column-container .col-container[data-align="middle"] {
        display: flex;
        flex-direction: column;
        justify-content: center;
    }

    .column-container .col-container[data-align="bottom"] {
        display: flex;
        flex-direction: column;
        justify-content: flex-end;
    }
    )";

// Sits between the columns as a direct child of the row, so the row's stretch gives it its height
// and none is set here.
constexpr const char *kDivider = "<div class='column-divider' style='width: 1px; background-color: #dcdfe6;'></div>";

qd::ModuleNames names;

py::object columns(py::handle, py::tuple args) {
    py::handle cols = args[0];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[1]);

    // The length of this list decides how many columns, ids and slots are made.
    py::list widths = layout::spans(cols);

    py::object border = qd::read_option(kwargs, "border", py::bool_(true));
    py::object show_divider = qd::read_option(kwargs, "show_divider", py::bool_(true));
    py::object align = qd::read_option(kwargs, "align", py::str("top"));
    py::object justify = qd::read_option(kwargs, "justify", py::str("start"));
    py::object gutter = qd::read_option(kwargs, "gutter", py::int_(0));
    py::object background_color = qd::read_option(kwargs, "background_color", py::str(""));
    py::object style = qd::read_option(kwargs, "style", py::str(""));
    // Decided once, so that the lines drawn and the data-show-divider attribute cannot disagree.
    bool divided = qd::truthy(show_divider);

    // The prefix comes from the uuid module and keeps the column ids of several grids on one page
    // apart.
    py::str prefix = layout::short_id(names.get("uuid"));
    std::string align_text = layout::attribute_text(align);
    py::list col_ids;
    std::string markup;
    for (size_t i = 0; i < widths.size(); ++i) {
        // With prefix P and two columns the ids are P-column-0 and P-column-1.
        std::string col_id = prefix.cast<std::string>() + "-column-" + std::to_string(i);
        col_ids.append(py::str(col_id));
        // Skipping index 0 puts lines between columns only: three columns get two dividers, before
        // columns 1 and 2.
        if (i > 0 && divided) markup += kDivider;
        markup += "<el-col class='mycol' :span='" + text(widths[i]) + "' style='min-width:0;'>";
        markup += "<div id='" + col_id + "' class='col-container' data-align='" + align_text + "'></div>";
        markup += "</el-col>";
    }

    // The markup has its settings written in and reads none of these keys; the data keeps the
    // option values and carries the style sheet under `_css`.
    py::dict data;
    data["align"] = align;
    data["justify"] = justify;
    data["show_divider"] = show_divider;
    data["_css"] = py::str(kGridCss);

    // "border: none;" has to be written out: the style sheet gives .column-container a border, and
    // only an inline style overrides it.
    std::string border_style = qd::truthy(border) ? "border: 1px solid #dcdfe6;" : "border: none;";
    std::string combined_style = layout::box_style(border_style, background_color, style);

    // The settings that are plain attribute values are escaped for their attribute; `gutter` is
    // an expression the browser evaluates, so it takes a number only.
    std::string gutter_text = layout::number_text(gutter, "columns: gutter");

    std::string tpl = "\n    <div class=\"column-container\" data-show-divider=\"";
    tpl += divided ? "true" : "false";
    // Escaping comes after the parts are joined, so it covers the caller's background colour and
    // extra CSS as well.
    tpl += "\" style=\"" + layout::attribute_text(py::str(combined_style)) +
           "\">\n        <el-row type=\"flex\" justify=\"" + layout::attribute_text(justify);
    tpl += "\" :gutter=\"" + gutter_text + "\">\n            " + markup + "\n        </el-row>\n    </div>\n    ";

    py::object grid = layout::register_component(names, tpl, data);
    // The id is read from the registered component, so registering must come before the slots are
    // made.
    py::object grid_id = grid.attr("id");
    return layout::slots(names.get("inner_context"), grid_id, col_ids);
}

}  // namespace

PYBIND11_MODULE(columns, m) {
    names.bind(m);
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("inner_context") = qd::from_import("qd_core", "inner_context");
    m.attr("columns") = qd::make_function(
        qd::function_spec(kModule, "columns", {qd::arg("cols", py::int_(2)), qd::varkw("kwargs")}, "", kColumnsDoc),
        &columns);
    // This text only describes the function, which really takes `cols` and **kwargs. The defaults
    // that apply are those in columns(), so a change to one must be made in both.
    qd::show_signature(m.attr("columns"),
                       "(cols=2, *, border=True, show_divider=True, align='top', justify='start', gutter=0, "
                       "background_color='', style='', **kwargs)");
}
