// Divider: an Element Plus divider line whose style comes from a few options, or that reaches
// across the full width.
#include <pybind11/pybind11.h>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

// Works out one CSS string for the line, stores it in the data with the direction, and forwards
// the remaining options to vuetify. Normally the caller's style is extended with the border style;
// with span_across a fixed style takes the place of both. The `style` option is settled last, just
// before the call.
constexpr const char *kModule = "quendal.qd_ui.divider";

constexpr const char *kDividerTemplate = R"(
<el-divider :style="data.style" :direction="data.direction"></el-divider>
)";

constexpr const char *kSpanAcrossStyle = "margin:10px -20px !important; width:auto";

constexpr const char *kDividerDoc = R"doc(
    A dividing line between the components above and below it (or, vertical, beside it).

    Options (all keyword, all optional):
      direction="horizontal"  or "vertical"
      border_style="solid"    "solid", "dashed" or "dotted"
      style="height:1px"      inline CSS of the line
      span_across=False   reach across its container's padding (its style is then fixed)
      data={}             the dict that becomes the component's data
    Other options go to the component itself (`css_class`, ...).

    Returns the component.

    Example:
        qd.divider(border_style="dashed")
    )doc";

qd::ModuleNames names;

py::object divider(py::handle, py::tuple args) {
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[0]);
    py::object data = qd::data_option(kwargs);
    bool span_across = qd::truthy(qd::read_option(kwargs, "span_across", py::bool_(false)));
    py::object border_style = qd::read_option(kwargs, "border_style", py::str("solid"));
    py::object style = qd::read_option(kwargs, "style", py::str("height:1px"));
    py::object direction = qd::read_option(kwargs, "direction", py::str("horizontal"));

    py::object computed;
    if (!span_across) {
        // The line style is set through the CSS variable --el-border-style. "height:1px" with
        // "dashed" gives "height:1px; --el-border-style: dashed"; the leading semicolon ends the
        // caller's last declaration, and a doubled one does no harm in CSS.
        py::str suffix(std::string("; --el-border-style: ") + layout::text(border_style));
        // This is Python's `+`, so a style of None or a number raises TypeError here. The result
        // is a new reference, which reinterpret_steal takes over.
        PyObject *joined = PyNumber_Add(style.ptr(), suffix.ptr());
        if (!joined) throw py::error_already_set();
        computed = py::reinterpret_steal<py::object>(joined);
    } else {
        computed = py::str(kSpanAcrossStyle);
    }
    data["style"] = computed;
    data["direction"] = direction;

    // The other options go on to the component object, which copies them into the data after
    // these keys: a given `style` would replace the computed one there, so the computed one
    // is what travels.
    py::dict passed = qd::options_except(kwargs, {"data"});
    // Without a given `style` there is nothing to compete with the computed one, so nothing is
    // changed.
    if (passed.contains("style")) {
        if (span_across)
            passed["style"] = computed;
        else if (PyDict_DelItemString(passed.ptr(), "style") < 0)
            throw py::error_already_set();
    }
    // `data` was left out of the copy above and goes back in as the dict holding the computed
    // keys.
    passed["data"] = data;
    return names.get("vuetify")(py::str(kDividerTemplate), **passed);
}

}  // namespace

PYBIND11_MODULE(divider, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("divider") = qd::make_function(qd::function_spec(kModule, "divider", {qd::varkw("kwargs")}, "", kDividerDoc), &divider);
    qd::show_signature(m.attr("divider"),
                       "(*, direction='horizontal', border_style='solid', style='height:1px', span_across=False, data={}, "
                       "**kwargs)");
}
