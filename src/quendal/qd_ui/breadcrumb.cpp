// Breadcrumb: a trail of items separated by a text or an icon.
#include <pybind11/pybind11.h>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

// Builds an Element Plus breadcrumb from keyword options. Its template is fixed text, so the items
// and separators reach the page purely as data. Module init binds `names` and sets `vuetify`
// before publishing the function.
constexpr const char *kModule = "quendal.qd_ui.breadcrumb";

// The icon wins over the text: with separator_icon "ArrowRight" the separator becomes '', and with
// an empty icon the text, "/" by default, is used. An item without `to` or `replace` leaves that
// property undefined.
constexpr const char *kBreadcrumbTemplate =
    R"(<el-breadcrumb :separator="data.separator_icon ? '' : data.separator" :separator-icon="data.separator_icon">
    <el-breadcrumb-item v-for="(item, index) in data.items" :key="index" :to="item.to" :replace="item.replace">{{item.name}}</el-breadcrumb-item>
</el-breadcrumb>
)";

constexpr const char *kBreadcrumbDoc = R"doc(
    A breadcrumb trail: where the page sits, as a row of names.

    Options (all keyword, all optional):
      items=[]            the steps: dicts {"name": ..., "to": a route or None, "replace": False}
      separator="/"       the text between steps
      separator_icon=""   an icon between steps instead ("ArrowRight", ...)
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component.

    Example:
        qd.breadcrumb(items=[{"name": "Home"}, {"name": "Reports"}], separator=">")
    )doc";

qd::ModuleNames names;

py::object breadcrumb(py::handle, py::tuple args) {
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[0]);
    py::object data = qd::data_option(kwargs);
    // The default list is created anew on each call, so two breadcrumbs never share it. The write
    // replaces an "items" entry in the caller's `data`.
    data["items"] = qd::read_option(kwargs, "items", py::list());
    data["separator"] = qd::read_option(kwargs, "separator", py::str("/"));
    data["separator_icon"] = qd::read_option(kwargs, "separator_icon", py::str(""));
    return layout::register_component(names, kBreadcrumbTemplate, data);
}

}  // namespace

PYBIND11_MODULE(breadcrumb, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("breadcrumb") =
        qd::make_function(qd::function_spec(kModule, "breadcrumb", {qd::varkw("kwargs")}, "", kBreadcrumbDoc), &breadcrumb);
    // The defaults are repeated here as text and must follow those in breadcrumb().
    qd::show_signature(m.attr("breadcrumb"),
                       "(*, items=[], separator='/', separator_icon='', data={}, **kwargs)");
}
