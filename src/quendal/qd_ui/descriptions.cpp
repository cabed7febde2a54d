// `descriptions(items=[(label, value), ...])`: label and value pairs as an Element Plus
// description list; without items it shows five sample rows.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Gathers the options into one dict and hands it to vuetify with a fixed template that loops over
// the rows. The four display keys are written after `data` has been read, so they replace keys of
// the same name in it, even when the option was not given and its default is used.
constexpr const char *kModule = "quendal.qd_ui.descriptions";

// Rows are read by position, item[0] as label and item[1] as value. The double braces insert the
// value as text, so markup in it is shown and not rendered.
constexpr const char *kTemplate = R"qd(
    <el-descriptions :title="data.title" :border="data.border" :direction="data.direction">
        <el-descriptions-item v-for="(item, index) in data.items" :key="index" :label="item[0]">{{ item[1] }}</el-descriptions-item>
    </el-descriptions>
    )qd";

constexpr const char *kDescriptionsDoc = R"doc(
    A list of labelled values (name: value), in a grid.

    Options (all keyword, all optional):
      items               the rows: (label, value) pairs (default: five sample rows)
      title=""            a title above the list
      border=False        draw the grid's lines
      direction="horizontal"  label beside its value, or "vertical": label above it
      data=None           the dict that becomes the component's data (None: a new one)
    Other options are ignored.

    Returns the component.

    Example:
        qd.descriptions(title="User", border=True,
                        items=[("Name", "Ada"), ("City", "London")])
    )doc";

qd::ModuleNames names;  // vuetify

// Builds a new list on each call, so changing one component's sample rows leaves later ones alone.
py::list sample_rows() {
    py::list rows;
    rows.append(py::make_tuple("用户名", "quendal_demo"));
    rows.append(py::make_tuple("手机号", "13800000000"));
    rows.append(py::make_tuple("居住地", "杭州市"));
    rows.append(py::make_tuple("备注", "示例数据"));
    rows.append(py::make_tuple("详细地址", "浙江省杭州市西湖区示例路 1 号"));
    return rows;
}

// descriptions(**kwargs)
py::object descriptions_body(py::handle, py::tuple v) {
    py::dict kwargs = v[0];
    py::object data = qd::read_option(kwargs, "data");
    // The writes below need a dict, so None is swapped for a new one.
    if (data.is_none()) data = py::dict();
    data["border"] = qd::read_option(kwargs, "border", py::bool_(false));
    data["direction"] = qd::read_option(kwargs, "direction", py::str("horizontal"));
    data["title"] = qd::read_option(kwargs, "title", py::str(""));
    // Only a missing `items` brings the sample rows: an empty list is kept and shows no rows. The
    // casts give both branches of the conditional one type.
    data["items"] = kwargs.contains("items") ? py::object(kwargs["items"]) : py::object(sample_rows());
    return names.get("vuetify")(kTemplate, py::arg("data") = data);
}

}  // namespace

PYBIND11_MODULE(descriptions, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("descriptions") =
        qd::make_function(qd::function_spec(kModule, "descriptions", {qd::varkw("kwargs")}, "", kDescriptionsDoc), descriptions_body);
    qd::show_signature(m.attr("descriptions"),
                       "(*, title='', border=False, direction='horizontal', data=None, **kwargs)");
}
