// Icons: `icon` draws an Element Plus icon (by component name) or a Bootstrap icon ("bi-..."),
// `icon_with_bg` a Bootstrap icon in a coloured rounded square.
//
// A reactive name (a state binding) gets a template that chooses the icon set in the browser;
// a plain name is decided here.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Turns an icon name and its options into one of several templates and passes it to vuetify.
// icon_body() splits on the name: a state binding leaves the choice to the browser, a "bi-" name
// becomes finished Bootstrap markup, and other names become an Element Plus component name carried
// in the data. icon_with_bg_body() formats Bootstrap markup only. The colour and prefix helpers
// are fetched through `names` at call time, so they have to be module attributes by then.
constexpr const char *kModule = "quendal.qd_ui.icon";

constexpr const char *kIconDoc = "\n    创建图标组件，支持 Element UI 和 Bootstrap 两种图标库\n    "
                                R"doc(
    An icon, from the Element Plus set or the Bootstrap set.

    Options:
      name                the icon (required): an Element Plus name ("Search", or "circle-check"
                          for CircleCheck), or a Bootstrap icon ("bi-house"); a state value keeps
                          the icon in step
      size=20             the size in pixels
      color="#409eff"     a CSS colour, or "primary", "success", "info", "warning", "danger"
      align="middle"      its vertical-align
      loading=False       spin it
      class_name=""       CSS classes
      style=""            more inline CSS
    Other options go to the component itself, except for a fixed Element Plus icon.

    Returns the component.

    Example:
        qd.icon("bi-check-circle", size=24, color="success")
    )doc";
constexpr const char *kResolveColorDoc = "解析颜色值，支持语义化颜色名称";
constexpr const char *kIsBootstrapDoc = "判断是否是 Bootstrap 图标（以 bi- 前缀开头）";

// The component name is computed in the browser by the same rule as the static form's
// `name.replace('-', ' ').title().replace(' ', '')`: the front end registers each Element Plus icon
// under its export name and converts nothing. A name the browser could not make an element of
// ("<x>", "1abc") draws no icon, on either side: the DOM would refuse to create it.
constexpr const char *kReactiveTemplate = R"qd(
        <el-icon v-if="data.name && !data.name.startsWith('bi-')" :size="data.size" :color="(data.color && data.semantic_colors[data.color.toLowerCase()]) || data.color" :class="data.class_name + (data.loading ? ' is-loading' : '')" :style="'vertical-align: ' + data.align + '; ' + data.style">
            <component :is="(function(n){return /^[A-Za-z][A-Za-z0-9_.-]*$/.test(n) ? n : ''})((data.name || '').replace(/-/g, ' ').replace(/[a-zA-Z]+/g, function(w){return w.charAt(0).toUpperCase() + w.slice(1).toLowerCase()}).replace(/ /g, ''))" />
        </el-icon>
        <i v-else-if="data.name && data.name.startsWith('bi-')" :class="'bi ' + data.name + ' ' + data.class_name + (data.loading ? ' spin' : '')" :style="'font-size: ' + data.size + 'px; color: ' + ((data.color && data.semantic_colors[data.color.toLowerCase()]) || data.color) + '; vertical-align: ' + data.align + '; ' + data.style"></i>
    )qd";

// The values are bound from the data and not pasted into the markup, so they need no HTML
// escaping. The name pattern is the one in kElementName and kReactiveTemplate, with anchors added;
// change all three together.
constexpr const char *kElementTemplate = R"qd(
        <el-icon :size="data.size" :color="data.color" :class="data.class_name" :style="data.style">
            <component :is="/^[A-Za-z][A-Za-z0-9_.-]*$/.test(data.name) ? data.name : ''" />
        </el-icon>
    )qd";

// What an Element Plus component name may be: a letter, then letters, digits, "_", "." and "-" (a
// subset of what the DOM accepts as an element name; every icon name is in it).
constexpr const char *kElementName = R"re([A-Za-z][A-Za-z0-9_.-]*)re";

// Filled by str.format in order: first the class list, then the inline style.
constexpr const char *kBootstrapTemplate = R"qd(<i class="{}" style="{}"></i>)qd";

// Filled by str.format with named fields, so a literal brace added here would have to be doubled.
// The template adds "px" itself; the sizes are given as bare numbers.
constexpr const char *kWithBgTemplate = R"qd(
    <div style="width: {bg_size}px;
        height: {bg_size}px;
        background: {bg_color};
        border-radius: {bg_radius}px;
        display: flex;
        align-items: center;
        justify-content: center;
        color: {color};
        font-size: {size}px;
        flex-shrink: 0;">
        <i class="bi {icon_name}"></i>
    </div>
    )qd";

constexpr const char *kIconWithBgDoc = R"doc(
    A Bootstrap icon in a coloured square, as in a list of features.

    Options:
      name                the icon (required): "bi-star", or "star" (the "bi-" is added)
      size=20             the icon's size in pixels
      color="blue"        its colour, or "primary", "success", "info", "warning", "danger"
      bg_color="rgba(59, 130, 246, 0.1)"  the square's colour
      bg_size=48          the square's size in pixels
      bg_radius=8         its corner radius in pixels
    All options are also handed on to the component (`css_class`, ...).

    Returns the component.

    Example:
        qd.icon_with_bg("bi-lightning", color="warning", bg_color="#fff7e6")
    )doc";

qd::ModuleNames names;  // re, vuetify, StatePropBinding, SEMANTIC_COLORS, _resolve_color, _is_bootstrap_icon

// PyObject_IsInstance answers 1, 0 or -1; -1 means a Python exception is pending and must be
// thrown, not read as "no".
bool is_binding(py::handle value) {
    int r = PyObject_IsInstance(value.ptr(), names.get("StatePropBinding").ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Calls the object's own startswith, so `text` has to be a string; icon_with_bg_body() checks the
// type first for that reason.
bool starts_bi(py::handle text) { return qd::truthy(text.attr("startswith")("bi-")); }

// _resolve_color(color)
py::object resolve_color_body(py::handle, py::tuple v) {
    py::object color = v[0];
    // A binding is returned as it is, so the colour stays tied to the state and is not frozen at
    // its present value.
    if (is_binding(color)) return color;
    if (PyUnicode_Check(color.ptr())) {
        py::object colors = names.get("SEMANTIC_COLORS");
        // Lower-casing makes the names case-insensitive: "Success" gives "#67C23A". Text that is
        // no key, such as "tomato" or "#409eff", is returned unchanged.
        py::object lower = color.attr("lower")();
        if (qd::contains(colors, lower)) return colors[lower];
    }
    return color;
}

// _is_bootstrap_icon(name)
py::object is_bootstrap_body(py::handle, py::tuple v) {
    py::object name = v[0];
    // None stands for "not decided", because a binding's value may change between icon sets. It is
    // falsy like False, so a caller that needs the difference must test for a binding itself, as
    // icon_body() does.
    if (is_binding(name)) return py::none();
    if (!PyUnicode_Check(name.ptr())) return py::bool_(false);
    // The prefix test is case-sensitive: "bi-house" passes and "Bi-house" does not.
    return name.attr("startswith")("bi-");
}

// icon(name, **kwargs)
py::object icon_body(py::handle, py::tuple v) {
    py::object name = v[0];
    py::dict kwargs = v[1];

    py::object size = qd::read_option(kwargs, "size", py::int_(20));
    // `align` and `loading` are taken out of kwargs, while size, class_name and style are only
    // read and remain in it for the branches that pass kwargs on.
    py::object align = qd::pop_option(kwargs, "align", py::str("middle"));
    py::object class_name = qd::read_option(kwargs, "class_name", py::str(""));
    py::object style = qd::read_option(kwargs, "style", py::str(""));
    py::object loading = qd::pop_option(kwargs, "loading", py::bool_(false));

    bool is_loading_state = is_binding(loading);
    // The class chosen below needs a plain truth value, so a binding is read once for its present
    // value.
    py::object loading_value = is_loading_state ? py::object(loading.attr("value")) : loading;
    bool is_state = is_binding(name);
    py::object bootstrap_type = names.get("_is_bootstrap_icon")(name);

    py::object full_class = class_name;
    if (qd::truthy(loading_value)) {
        // For a bound name the prefix helper gave None, so the present value is looked at instead.
        // is_state is tested first because a plain string has no `value`.
        bool spin = qd::truthy(bootstrap_type) || (is_state && starts_bi(name.attr("value")));
        py::str loading_class(spin ? "spin" : "is-loading");
        // Class name "big" with loading on gives "big spin" for "bi-gear" and "big is-loading" for
        // "Search". An empty class name is left out, which avoids a leading space.
        full_class = qd::truthy(class_name) ? py::object(py::str("{} {}").attr("format")(class_name, loading_class))
                                            : py::object(loading_class);
    }
    if (is_loading_state) kwargs["_loading_state"] = loading;

    py::object vuetify = names.get("vuetify");
    if (is_state) {
        // The colour is not resolved here: the template looks it up in the browser, which is why
        // SEMANTIC_COLORS travels in the data below.
        py::object color = qd::read_option(kwargs, "color", py::str("#409eff"));
        py::dict data;
        data["name"] = name;
        data["size"] = size;
        data["color"] = color;
        data["class_name"] = full_class;
        data["align"] = align;
        data["style"] = style;
        data["semantic_colors"] = names.get("SEMANTIC_COLORS");
        data["loading"] = loading;
        py::dict call_kwargs;
        call_kwargs["data"] = data;
        qd::form::add_options(call_kwargs, kwargs);  // a `data` option collides, as in a call
        return qd::call(vuetify, py::make_tuple(kReactiveTemplate), call_kwargs);
    }

    // From here on the name is a plain value. The colour may still be a binding, which the helper
    // hands back untouched.
    py::object color = names.get("_resolve_color")(qd::read_option(kwargs, "color", py::str("#409eff")));

    if (qd::truthy(bootstrap_type)) {
        // For "bi-house" with loading on this gives "bi bi-house spin". With no extra class a
        // trailing space remains, which has no meaning in a class list.
        full_class = py::str("bi {} {}").attr("format")(name, full_class);
        py::object icon_style =
            py::str("font-size: {}px; color: {}; vertical-align: {}; {}").attr("format")(size, color, align, style);
        // Names, colours and styles are the application's values: escaped for a double-quoted
        // attribute, so they cannot add attributes or end the element (here and in icon_with_bg).
        py::object tpl =
            py::str(kBootstrapTemplate).attr("format")(qd::html_escaped(full_class), qd::html_escaped(icon_style));
        return qd::call(vuetify, py::make_tuple(tpl), kwargs);
    }

    py::object processed_name = py::str("");
    // "circle-check" becomes "circle check", "Circle Check" and then "CircleCheck". title() lowers
    // the letters after the first of each word, so names of several words must come with their
    // hyphens. An empty name skips this step and stays empty.
    if (qd::truthy(name)) processed_name = name.attr("replace")("-", " ").attr("title")().attr("replace")(" ", "");
    // fullmatch tests the whole text: "1abc" has become "1Abc" and fails on its first character,
    // and an empty name fails too. Both end as "", which draws no icon.
    if (!qd::truthy(names.get("re").attr("fullmatch")(kElementName, processed_name))) processed_name = py::str("");
    py::object align_style = py::str("vertical-align: {};").attr("format")(align);
    // "color: red" and the alignment would otherwise run together into one broken declaration.
    py::object own_style = qd::formatted(style);
    py::object trimmed = own_style.attr("rstrip")();
    // "margin: 2px" becomes "margin: 2px; " before the alignment is added, while "margin: 2px;"
    // and a blank style are left alone. The trimmed copy serves only the test, so trailing spaces
    // do not hide a semicolon.
    if (qd::truthy(trimmed) && !qd::truthy(trimmed.attr("endswith")(";"))) own_style = own_style + py::str("; ");
    py::dict data;
    data["name"] = processed_name;
    data["size"] = size;
    data["color"] = color;
    data["class_name"] = full_class;
    // The alignment comes last here, so it wins over a vertical-align in the caller's style; in
    // the Bootstrap branch the caller's style wins.
    data["style"] = own_style + align_style;
    // Only the data is passed, not kwargs, so further options have no effect on a fixed Element
    // Plus icon.
    py::dict call_kwargs;
    call_kwargs["data"] = data;
    return qd::call(vuetify, py::make_tuple(kElementTemplate), call_kwargs);
}

// icon_with_bg(name, **kwargs)
py::object icon_with_bg_body(py::handle, py::tuple v) {
    py::object name = v[0];
    py::dict kwargs = v[1];
    py::object size = qd::read_option(kwargs, "size", py::int_(20));
    // The default "blue" is not one of the semantic names, so it goes through as an ordinary CSS
    // colour.
    py::object color = names.get("_resolve_color")(qd::read_option(kwargs, "color", py::str("blue")));
    py::object bg_color = qd::read_option(kwargs, "bg_color", py::str("rgba(59, 130, 246, 0.1)"));
    py::object bg_size = qd::read_option(kwargs, "bg_size", py::int_(48));
    py::object bg_radius = qd::read_option(kwargs, "bg_radius", py::int_(8));

    // "star" becomes "bi-star", and "bi-star" is kept. A value that is not a string is turned into
    // text and given the prefix; the type test comes first because starts_bi() needs a string.
    py::object icon_name =
        (PyUnicode_Check(name.ptr()) && starts_bi(name)) ? name : py::object(py::str("bi-") + qd::formatted(name));
    py::object tpl =
        py::str(kWithBgTemplate)
            .attr("format")(
                py::arg("bg_size") = qd::html_escaped(bg_size), py::arg("bg_color") = qd::html_escaped(bg_color),
                py::arg("bg_radius") = qd::html_escaped(bg_radius), py::arg("color") = qd::html_escaped(color),
                py::arg("size") = qd::html_escaped(size), py::arg("icon_name") = qd::html_escaped(icon_name));
    // The options were read without removing them, so the component receives the full set beside
    // the finished markup.
    return qd::call(names.get("vuetify"), py::make_tuple(tpl), kwargs);
}

}  // namespace

PYBIND11_MODULE(icon, m) {
    names.bind(m);
    m.attr("re") = py::module_::import("re");
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("StatePropBinding") = qd::from_import("qd_core.reactive", "StatePropBinding");

    // The keys must be lower case, since both the server and the browser lower the colour's name
    // before looking it up; a key with a capital would never match.
    py::dict colors;
    colors["primary"] = "#409EFF";
    colors["success"] = "#67C23A";
    colors["info"] = "#909399";
    colors["warning"] = "#E6A23C";
    colors["danger"] = "#F56C6C";
    m.attr("SEMANTIC_COLORS") = colors;

    // Both helpers are published under the exact names that icon_body() and icon_with_bg_body()
    // look up.
    m.attr("_resolve_color") = qd::make_function(
        qd::function_spec(kModule, "_resolve_color", {qd::arg("color")}, "", kResolveColorDoc), resolve_color_body);
    m.attr("_is_bootstrap_icon") = qd::make_function(
        qd::function_spec(kModule, "_is_bootstrap_icon", {qd::arg("name")}, "", kIsBootstrapDoc), is_bootstrap_body);
    m.attr("icon") = qd::make_function(
        qd::function_spec(kModule, "icon", {qd::arg("name"), qd::varkw("kwargs")}, "", kIconDoc), icon_body);
    // The defaults shown here are text only. Those that apply are in icon_body(), so the two have
    // to be changed together; the same holds for icon_with_bg.
    qd::show_signature(m.attr("icon"),
                       "(name, *, size=20, color='#409eff', align='middle', loading=False, class_name='', style='', **kwargs)");
    m.attr("icon_with_bg") = qd::make_function(
        qd::function_spec(kModule, "icon_with_bg", {qd::arg("name"), qd::varkw("kwargs")}, "", kIconWithBgDoc), icon_with_bg_body);
    qd::show_signature(m.attr("icon_with_bg"),
                       "(name, *, size=20, color='blue', bg_color='rgba(59, 130, 246, 0.1)', bg_size=48, bg_radius=8, "
                       "**kwargs)");
}
