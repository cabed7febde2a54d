// Panel: a plain styled box with an optional heading; its children come from a `with` block.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;
namespace layout = qd::layout;
using layout::text;

namespace {

// Turns a dict of keyword options into one styled box and registers it as a component. The class
// string is settled in C++ and written straight into the template text, while style, alignment and
// heading travel in the data dict that the template's bindings read. To settle the classes, the
// caller's string is split into tokens, and a default padding and border are added where no token
// already sets them. The inline style grows rule by rule as the options are read.
constexpr const char *kModule = "quendal.qd_ui.panel";

// The class string goes where the two parts of the template meet.
constexpr const char *kPanelOpen = "\n        <div class=\"";
// Begins with the quote that closes the class attribute left open by kPanelOpen, so nothing but
// the escaped class string may go between the two. Vue merges the bound :style with the fixed
// min-height, so the box keeps 30px of height even while it is empty.
constexpr const char *kPanelRest = R"(" :style="data.style" style="min-height:30px;" :align="data.align">
            <h2 v-if="data.label" style="margin-left:4px;margin-top:0;margin-bottom:4px;">{{data.label}}</h2>
            <div data-content="true" class="panel-content" style="width: 100%; height: 100%;"></div>
        </div>
    )";

// The hyphen is part of each prefix: "p-" matches "p-4" but neither "primary" nor "pa-4", which is
// why the variants are listed one by one.
const char *const kSpacingPrefixes[] = {"p-",  "m-",  "pa-", "ma-", "pt-", "pb-", "pl-", "pr-",
                                        "px-", "py-", "mt-", "mb-", "ml-", "mr-", "mx-", "my-"};
// No trailing hyphen here, since the bare name counts as well; has_border_class adds the hyphen
// itself. "border-0" being listed lets a caller turn the default border off through the classes.
const char *const kBorderPrefixes[] = {"border",   "border-t", "border-b",    "border-l", "border-r",
                                       "border-x", "border-y", "border-none", "border-0"};

constexpr const char *kPanelDoc = R"doc(
    A panel: a padded, bordered box with an optional heading; the components made in its
    `with` block go into it.

    Options (all keyword, all optional):
      label=""            a heading at the top
      border=True         a thin border (unless `css_class` already has a border class)
      radius=5            the corner radius: a number of pixels or a CSS length
      elevation=0         a shadow depth
      color=""            the background colour
      width="", height="" a number of pixels or a CSS length
      align=""            the content's alignment ("left", "center", "right")
      css_class=""        CSS classes (also `className`); a spacing class such as "pa-4"
                          replaces the default padding "pa-2"
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component, a context manager.

    Example:
        with qd.panel(label="Filters", elevation=2):
            qd.input(label="Name")
    )doc";

// Tied to this module when it is imported, and handed to register_component on every call of
// panel.
qd::ModuleNames names;

// Splits at runs of whitespace without producing empty tokens: " pa-2  mx-auto" gives "pa-2" and
// "mx-auto".
std::vector<std::string> class_tokens(const std::string &classes) {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : classes) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last token has no separator after it, so the loop leaves it in current.
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

// A text shorter than the prefix compares unequal, so it gives false without reading past its end.
bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A spacing class of the caller: a whole class token beginning with one of the prefixes
// ("pa-2", "mx-auto"); "top-bar" is not one.
bool has_spacing_class(const std::string &classes) {
    for (const std::string &t : class_tokens(classes))
        for (const char *p : kSpacingPrefixes)
            if (starts_with(t, p)) return true;
    return false;
}

// A border class: a token that is one of the border classes or one of their variants
// ("border", "border-t", "border-b-md", "border-0"); "no-border" is not one.
bool has_border_class(const std::string &classes) {
    // Equality or prefix plus hyphen: "border-b-md" counts, "borderless" does not.
    for (const std::string &t : class_tokens(classes))
        for (const char *p : kBorderPrefixes)
            if (t == p || starts_with(t, std::string(p) + "-")) return true;
    return false;
}

// "<n>px" for a number, the text itself otherwise.
std::string length(py::handle v) { return text(qd::form::width_rule(v, qd::form::kNumbers)); }

// The function is declared with **kwargs alone, so args[0] is the dict of all options.
py::object panel(py::handle, py::tuple args) {
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[0]);
    py::object data = qd::data_option(kwargs);
    py::object border = qd::read_option(kwargs, "border", py::bool_(true));
    py::object elevation = qd::read_option(kwargs, "elevation", py::int_(0));
    py::object radius = qd::read_option(kwargs, "radius", py::int_(5));
    py::object color = qd::read_option(kwargs, "color", py::str(""));
    // Taken as text at once, because a class below may still replace it; the default 5 becomes
    // "5px".
    std::string radius_text = length(radius);

    py::object css_class = qd::read_option(kwargs, "css_class", py::str(""));
    // className is a fallback, read when css_class is empty or otherwise falsy; the two are not
    // joined.
    std::string custom_class =
        qd::truthy(css_class) ? text(css_class) : text(qd::read_option(kwargs, "className", py::str("")));
    // The class wins over the radius option. It is searched for in the whole string, not token by
    // token.
    if (custom_class.find("rounded-0") != std::string::npos) radius_text = "0px";

    std::string style;
    // "0px" stands for no rounding, from radius=0 or from the class, and then no rule is written.
    if (radius_text != "0px") style += "border-radius: " + radius_text + ";";
    if (qd::truthy(color)) style += "background-color: " + text(color) + ";";
    if (qd::compare(elevation, Py_GT, py::int_(0))) {
        // The spread is one less than the elevation and is held at 0 or above: elevation 3 gives
        // "0px 3px 8px 2px", elevation 0.5 gives a spread of 0 and not -0.5.
        py::object spread = elevation - py::int_(1);
        if (!qd::compare(spread, Py_GT, py::int_(0))) spread = py::int_(0);
        std::string shadow_value = "0px " + text(elevation) + "px " + text(py::int_(8)) + "px " + text(spread) +
                                   "px rgba(0, 0, 0, " + text(py::float_(0.2)) + ")";
        style += "box-shadow: " + shadow_value + ";";
    }
    py::object width = qd::read_option(kwargs, "width", py::str(""));
    py::object height = qd::read_option(kwargs, "height", py::str(""));
    style += "margin-bottom: 15px;";

    // Padding is settled before the border, so "top-bar" becomes "top-bar pa-2" and then "top-bar
    // pa-2 border", while "pa-4 border-0" passes through unchanged.
    if (!has_spacing_class(custom_class)) custom_class = custom_class.empty() ? "pa-2" : custom_class + " pa-2";
    if (qd::truthy(border) && !has_border_class(custom_class))
        custom_class = custom_class.empty() ? "border" : custom_class + " border";
    // A width of 0 or "" is falsy and writes no rule, leaving the size to the layout; the height
    // works the same way.
    if (qd::truthy(width)) style += "width: " + length(width) + ";";
    if (qd::truthy(height)) style += "height: " + length(height) + ";";

    // These three entries replace whatever the caller's data holds under the same keys.
    data["align"] = qd::read_option(kwargs, "align", py::str(""));
    data["style"] = py::str(style);
    data["label"] = qd::read_option(kwargs, "label", py::str(""));

    std::string div_class = "inline-flex" + (custom_class.empty() ? "" : " " + custom_class);
    // The caller's classes are text: escaped, so they stay inside the class attribute.
    std::string tpl = std::string(kPanelOpen) + layout::attribute_text(py::str(div_class)) + kPanelRest;
    return layout::register_component(names, tpl, data);
}

}  // namespace

PYBIND11_MODULE(panel, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("panel") = qd::make_function(qd::function_spec(kModule, "panel", {qd::varkw("kwargs")}, "", kPanelDoc), &panel);
    // The real function takes bare **kwargs, so the defaults shown here are a second copy of those
    // in panel and have to be changed together with them.
    qd::show_signature(m.attr("panel"),
                       "(*, label='', border=True, radius=5, elevation=0, color='', width='', height='', align='', "
                       "css_class='', data={}, **kwargs)");
}
