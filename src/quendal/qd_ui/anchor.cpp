// Anchor navigation: a list of links that scroll the page smoothly to the element each names.
#include <pybind11/pybind11.h>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

constexpr const char *kModule = "quendal.qd_ui.anchor";

// The handler finds the target from a local copy of the id: the bound `href` stays as it is, so
// the anchor keeps tracking the active link, and a link to a missing element scrolls nothing.
constexpr const char *kAnchorTemplate = R"(
    <el-anchor :offset="70">
        <el-anchor-link
            v-for="link in data.links"
            :href="link.href"
            mark="true"
            \@click.prevent="const anchorEl = $el.ownerDocument.getElementById(link.href.replace('#', '')); if (anchorEl) anchorEl.scrollIntoView({ behavior: 'smooth' });"
        >{{ link.title }}</el-anchor-link>
    </el-anchor>
    )";

constexpr const char *kAnchorCss = R"(
    .el-anchor__link{
        font-size : smaller;
        color: #606266;
    }
    .el-anchor__link:hover {
        color: #409eff;
    }
    .el-anchor__link.is-active {
        color: #409eff;
        font-weight: bold;
    }
    )";

constexpr const char *kAnchorDoc = R"doc(
    A list of links to places on the page, the current one highlighted; a click scrolls there.

    Options:
      links               the links (required): dicts {"href": "#<element id>", "title": ...}
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component.

    Example:
        qd.anchor([{"href": "#intro", "title": "Intro"},
                   {"href": "#usage", "title": "Usage"}])
    )doc";

qd::ModuleNames names;

py::object anchor(py::handle, py::tuple args) {
    py::handle links = args[0];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[1]);
    py::object data = qd::data_option(kwargs);
    data["links"] = links;
    data["_css"] = py::str(kAnchorCss);
    py::object tpl = names.get("dedent")(py::str(kAnchorTemplate));
    return names.get("vuetify")(tpl, py::arg("data") = data);
}

}  // namespace

PYBIND11_MODULE(anchor, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("dedent") = qd::from_import("textwrap", "dedent");
    m.attr("anchor") =
        qd::make_function(qd::function_spec(kModule, "anchor", {qd::arg("links"), qd::varkw("kwargs")}, "", kAnchorDoc), &anchor);
    qd::show_signature(m.attr("anchor"),
                       "(links, *, data={}, **kwargs)");
}
