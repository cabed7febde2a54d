// Affix: keeps the given markup fixed at the top or bottom of the viewport, or of a scroll
// container, once the page scrolls past it.
#include <pybind11/pybind11.h>

#include <string>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

// Builds an Element Plus affix from keyword options. The option values travel as data, which the
// template's bindings read, while the `children` markup becomes part of the template text itself.
// Module init binds `names` and sets `vuetify` before it publishes the function, and `names` is
// then handed on with each component built.
constexpr const char *kModule = "quendal.qd_ui.affix";

// The content goes where `{children}` stands.
constexpr const char *kAffixOpen =
    R"(<el-affix :offset="data.offset" :position="data.position" :z-index="data.z_index" :target="data.target">)";
constexpr const char *kAffixClose = "</el-affix>";
constexpr const char *kDefaultChildren = "<el-button type='primary'>固定在顶部</el-button>";

constexpr const char *kAffixDoc = R"doc(
    Markup that stays fixed at the top (or bottom) of the window while the page scrolls.

    Options (all keyword, all optional):
      children="<el-button type='primary'>固定在顶部</el-button>"
                          the markup to keep in view (template text, not escaped)
      offset=0            the distance from the window's edge, in pixels
      position="top"      "top" or "bottom"
      z_index=100
      target=""           a CSS selector of the element it stays within
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component.

    Example:
        qd.affix(children="<el-button>Back to top</el-button>", offset=10)
    )doc";

qd::ModuleNames names;

py::object affix(py::handle, py::tuple args) {
    // The spec in the module init declares just `**kwargs`, so the one argument is the dict of
    // options; the borrow does not check its type.
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[0]);
    py::object data = qd::data_option(kwargs);
    py::object children = qd::read_option(kwargs, "children", py::str(kDefaultChildren));
    // These writes come after the caller's `data` is read, so an "offset" entry in it is replaced,
    // also when the option is not given.
    data["offset"] = qd::read_option(kwargs, "offset", py::int_(0));
    data["position"] = qd::read_option(kwargs, "position", py::str("top"));
    data["z_index"] = qd::read_option(kwargs, "z_index", py::int_(100));
    data["target"] = qd::read_option(kwargs, "target", py::str(""));
    // With no options this gives the opening tag, the default button and "</el-affix>" as one
    // string.
    std::string tpl = std::string(kAffixOpen) + qd::formatted(children).cast<std::string>() + kAffixClose;
    return layout::register_component(names, tpl, data);
}

}  // namespace

PYBIND11_MODULE(affix, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("affix") = qd::make_function(qd::function_spec(kModule, "affix", {qd::varkw("kwargs")}, "", kAffixDoc), &affix);
    // This text is for display: a default changed in affix() has to be changed here too.
    qd::show_signature(m.attr("affix"),
                       "(*, children=\"<el-button type='primary'>固定在顶部</el-button>\", offset=0, position='top', "
                       "z_index=100, target='', data={}, **kwargs)");
}
