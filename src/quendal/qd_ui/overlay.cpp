// Overlay: a short message in a card, opened from another component (the activator) and placed
// next to it.
#include <pybind11/pybind11.h>

#include <string>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

constexpr const char *kModule = "quendal.qd_ui.overlay";

constexpr const char *kOverlayDoc = R"doc(
    A small card that opens beside a component when that component is clicked, and closes on a
    click elsewhere.

    Options:
      activator           the component that opens it (required; its `id` is used)
      msg="hello"         what the card shows

    Returns the component.

    Example:
        b = qd.button("Info")
        qd.overlay(b, "Saved two minutes ago")
    )doc";

qd::ModuleNames names;

// The activator's selector: an attribute selector, valid for any id (one starting with a
// digit too). The id is a CSS string, written into a single-quoted HTML attribute.
std::string activator_selector(const std::string &id) {
    std::string css;
    for (char c : id) {
        if (c == '\\' || c == '"') css += '\\';
        if (c == '\n') {
            css += "\\a ";
            continue;
        }
        css += c;
    }
    return "[id=\"" + qd::html_escaped(py::str(css)).cast<std::string>() + "\"] *:first-child";
}

py::object overlay(py::handle, py::tuple args) {
    py::handle activator = args[0], msg = args[1];
    std::string id = qd::formatted(activator.attr("id")).cast<std::string>();
    // The message is text: escaped, braces included, so the template compiler shows it as it is
    // and never runs it.
    std::string text = qd::form::template_text(msg).cast<std::string>();
    std::string tpl =
        "\n<div class=\"d-flex justify-center\">\n  <v-overlay location-strategy=\"connected\" activator='" +
        activator_selector(id) + "'>\n    <v-card class=\"pa-2\">\n      " + text +
        "\n    </v-card>\n  </v-overlay>\n</div>\n\n      ";
    return layout::register_component(names, tpl, py::dict());
}

}  // namespace

PYBIND11_MODULE(overlay, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("overlay") = qd::make_function(
        qd::function_spec(kModule, "overlay", {qd::arg("activator"), qd::arg("msg", py::str("hello"))}, "",
                          kOverlayDoc), &overlay);
}
