// Card, container and section: single-body containers. The card also has header and footer
// slots, hidden while empty; the container is a sheet whose style comes from a few options.
#include <pybind11/pybind11.h>

#include <string>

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

// The module name that each function_spec below is given, so the three functions report where they
// belong.
constexpr const char *kModule = "quendal.qd_ui.card";

// The raw string needs the tpl delimiter because the mounted hook contains a parenthesis followed
// by a quote, which would end a plain R"( literal early. The ids come from data and must equal the
// ones the slots and CSS rules are made with. The mounted hook runs the script stored under the
// data key _mounted.
constexpr const char *kCardTemplate = R"tpl(
    <el-card :id="data.card_id" :class="data._css_class" v-bind="data.options" @hook:mounted="invoke_js('_mounted')">
        <template #header>
            <div :id="data.header_id" class="card-section" :style="data.header_style"></div>
        </template>
        <div data-content="true" :style="data.body_style"></div>
        <template #footer>
            <div :id="data.footer_id" class="card-section" :style="data.footer_style"></div>
        </template>
    </el-card>
    )tpl";

constexpr const char *kContainerTemplate = R"(
    <v-sheet v-bind="data.options">
        <div data-content="true"></div>
    </v-sheet>
    )";

// The slot divs are always rendered, so an unused header would still show as an empty strip.
// :empty matches only while the div has no child nodes, so a part appears by itself as soon as
// something is put into it. The selectors carry no card id and therefore match each such card on
// the page.
constexpr const char *kCardBaseCss = R"(
        /* 隐藏空的header和footer区域 */
        /* 当card-section为空时，隐藏其父元素（header或footer） */
        .el-card__header:has(.card-section:empty) {
            display: none !important;
        }
        .el-card__footer:has(.card-section:empty) {
            display: none !important;
        }
    )";

// Adds the header and footer classes to Element Plus's own wrapper elements, which the template
// does not write itself. The card is looked up by data.card_id after a delay of 100 ms, and a
// missing card or part is skipped. The check on c drops the empty pieces that split gives for
// doubled blanks, since classList.add throws on an empty string.
constexpr const char *kMountScript = R"(
        setTimeout(() => {
            const card = document.getElementById(data.card_id);
            if (card) {
                // 处理 header_class
                if (data.header_class) {
                    const header = card.querySelector('.el-card__header');
                    if (header) {
                        data.header_class.split(' ').forEach(c => c && header.classList.add(c));
                    }
                }
                // 处理 footer_class
                if (data.footer_class) {
                    const footer = card.querySelector('.el-card__footer');
                    if (footer) {
                        data.footer_class.split(' ').forEach(c => c && footer.classList.add(c));
                    }
                }
            }
        }, 100);
    )";

constexpr const char *kContainerBorder = " border: 1px solid rgba(0,0,0,0.12);";

constexpr const char *kCardDoc = R"doc(
    A card: a box with an optional header and footer; the components made in its `with` block
    go into its body, those made in `with c.header:` / `with c.footer:` into those parts.

    Options (all keyword, all optional):
      shadow              "always" (the default), "hover" or "never"; this and the card's other
                          own options are written as its attributes, "_" read as "-"
      bg_color=""         a background colour class for the body: "bg-<bg_color>"
      body_class="", header_class="", footer_class=""  CSS classes of the three parts
      style_body="", header_style="", footer_style=""  inline CSS of the three parts
      card_header_padding="10px 10px", card_body_padding="10px 10px"
    All options are also handed on to the component (`css_class`, ...).

    Returns the component, a context manager, with `.header` and `.footer` containers.

    Example:
        c = qd.card(shadow="hover")
        with c.header:
            qd.write("Title")
        with c:
            qd.write("Body text")
    )doc";

constexpr const char *kContainerDoc = R"doc(
    A sheet: a padded box (20px) that the components made in its `with` block go into.

    Options (all keyword, all optional):
      border=True         a thin border
      color=""            a background colour ("grey-lighten-4", "primary", ...)
      elevation=0         a shadow depth, 0 to 24
      rounded=""          the corner rounding ("sm", "lg", "xl", ...)
      display=""          a CSS display, e.g. "flex"; with "flex" also:
      direction="row", justify="", align=""   the flex direction, justify-content and align-items
      style=""            more inline CSS
    Other options become attributes of the sheet.

    Returns the component, a context manager.

    Example:
        with qd.container(color="grey-lighten-4", rounded="lg", display="flex"):
            qd.button("A")
            qd.button("B")
    )doc";

constexpr const char *kSectionDoc = R"doc(
    A sheet like `container`: a padded box (20px) that the components made in its `with`
    block go into, made with a `title`.

    Options:
      title=None          written as the sheet's title attribute, which the browser shows on hover
      border=True         a thin border
      color=""            a background colour ("grey-lighten-4", "primary", ...)
      elevation=0         a shadow depth, 0 to 24
      rounded=""          the corner rounding ("sm", "lg", "xl", ...)
      display=""          a CSS display, e.g. "flex"; with "flex" also:
      direction="row", justify="", align=""   the flex direction, justify-content and align-items
      style=""            more inline CSS
    Other options become attributes of the sheet.

    Returns the component, a context manager.

    Example:
        with qd.section("Settings", border=False):
            qd.switch(active_text="Sound")
    )doc";

// Bound to the module in the init block at the end. The functions fetch uuid, vuetify and
// inner_context through it, so the strings passed to get must match the attributes set there.
qd::ModuleNames names;

// Turns a class list into the tail of a compound selector: "p-2 bg-red" becomes "p-2.bg-red", and
// with the dot the caller puts in front it matches an element that has both classes. The string is
// taken by value, so the caller's text is unchanged.
std::string replace_blanks(std::string s) {
    for (char &c : s)
        if (c == ' ') c = '.';
    return s;
}

// One per-card rule: the comment, the selector "#<card id><tail>" and its declarations.
std::string card_rule(const char *comment, const std::string &card_id, const std::string &tail,
                      std::initializer_list<std::string> declarations) {
    // The padding strings only lay out the CSS text; they have no effect on its meaning.
    std::string pad12(12, ' '), pad16(16, ' ');
    // The tail follows the id directly, so its leading blank matters: "#card-1f .el-card__body"
    // finds the body inside the card, while without the blank the id and the class would have to
    // sit on the same element. The id also lifts the rule above selectors made of classes alone.
    std::string rule = "\n" + pad12 + comment + "\n" + pad12 + "#" + card_id + tail + " {\n";
    for (const std::string &d : declarations) rule += pad16 + d + "\n";
    return rule + pad12 + "}\n" + std::string(8, ' ');
}

// Builds the data dict for the template, composes the CSS for this one card, registers the
// component and then hangs the two slot containers on it. The function is declared with **kwargs
// only, so args[0] is the dict of all options.
py::object card(py::handle, py::tuple args) {
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[0]);

    py::dict options = layout::hyphenated(kwargs);
    py::dict data;
    // data holds a reference to this same dict, so the body-class entry written to options further
    // down still reaches the template.
    data["options"] = options;

    py::object bg_color = qd::read_option(kwargs, "bg_color", py::str(""));
    py::object body_class = qd::read_option(kwargs, "body_class", py::str(""));
    py::object header_class = qd::read_option(kwargs, "header_class", py::str(""));
    py::object footer_class = qd::read_option(kwargs, "footer_class", py::str(""));
    // Merges the colour class into the body classes: "p-2" with bg_color "red" gives "p-2 bg-red".
    // With no body_class the joined text starts with a blank, and strip removes it; otherwise
    // replace_blanks would turn it into a second dot and break the selector.
    if (qd::truthy(bg_color)) body_class = py::str(text(body_class) + " bg-" + text(bg_color)).attr("strip")();
    // Set after hyphenated has run, so the merged value is the one that stands under this key.
    if (qd::truthy(body_class)) options["body-class"] = body_class;

    // This id is used in CSS selectors, where a name after "#" must not start with a digit; the
    // "card-" prefix guarantees a letter whatever short_id returns. The header and footer ids
    // serve only as element ids and carry their marker at the end.
    std::string card_id = "card-" + layout::short_id(names.get("uuid")).cast<std::string>();
    std::string header_id = layout::short_id(names.get("uuid")).cast<std::string>() + "-header";
    std::string footer_id = layout::short_id(names.get("uuid")).cast<std::string>() + "-footer";
    py::object card_header_padding = qd::read_option(kwargs, "card_header_padding", py::str("10px 10px"));
    py::object card_body_padding = qd::read_option(kwargs, "card_body_padding", py::str("10px 10px"));
    data["card_id"] = py::str(card_id);
    data["header_id"] = py::str(header_id);
    data["footer_id"] = py::str(footer_id);
    data["body_style"] = qd::read_option(kwargs, "style_body", py::str(""));
    data["header_style"] = qd::read_option(kwargs, "header_style", py::str(""));
    data["footer_style"] = qd::read_option(kwargs, "footer_style", py::str(""));
    data["card_header_padding"] = card_header_padding;
    data["card_body_padding"] = card_body_padding;

    // Starts with the shared rules and adds one rule per option that is set. An empty padding or
    // class adds nothing, which leaves that part to the other styles.
    std::string css = kCardBaseCss;
    // The !important is what keeps this padding when header_class is set too: the later rule with
    // "all: unset" is more specific, but a normal declaration cannot override an important one.
    // The body padding below works the same way.
    if (qd::truthy(card_header_padding))
        css += card_rule("/* 自定义卡片头部内边距 */", card_id, " .el-card__header",
                         {"padding: " + text(card_header_padding) + " !important;"});
    if (qd::truthy(card_body_padding))
        css += card_rule("/* 自定义卡片内容区域内边距 */", card_id, " .el-card__body",
                         {"padding: " + text(card_body_padding) + " !important;"});
    // With "p-2 bg-red" the selector ends in ".el-card__body.p-2.bg-red". "all: unset" has to come
    // first, because it also resets flex and overflow and would cancel the two declarations if it
    // followed them.
    if (qd::truthy(body_class))
        css += card_rule("/* 确保 body_class 样式优先级高于 Element Plus 默认样式 */", card_id,
                         " .el-card__body." + replace_blanks(text(body_class)),
                         {"all: unset;", "flex: 1;", "overflow: auto;"});
    // This selector matches only once the classes are on the header element, where the mount
    // script puts them. The display rule for empty headers is !important, so the unset here does
    // not bring an empty header back. The footer rule below is built alike.
    if (qd::truthy(header_class))
        css += card_rule("/* 确保 header_class 样式优先级高于 Element Plus 默认样式 */", card_id,
                         " .el-card__header." + replace_blanks(text(header_class)), {"all: unset;"});
    if (qd::truthy(footer_class))
        css += card_rule("/* 确保 footer_class 样式优先级高于 Element Plus 默认样式 */", card_id,
                         " .el-card__footer." + replace_blanks(text(footer_class)), {"all: unset;"});
    data["_css"] = py::str(css);
    // The mount script reads these two keys from data; renaming one means changing the script as
    // well.
    data["header_class"] = header_class;
    data["footer_class"] = footer_class;
    data["_mounted"] = py::str(kMountScript);

    // The data keys the card computes for its own elements: an option of the same name must not
    // replace them, or the slots and the CSS would address elements that do not exist.
    py::dict passed = qd::options_except(kwargs, {"card_id", "header_id", "footer_id"});
    py::dict own;
    own["data"] = data;
    qd::form::add_options(passed, own);  // a `data` option collides, as in a call
    py::object component = names.get("vuetify")(py::str(kCardTemplate), **passed);

    py::object inner_context = names.get("inner_context");
    // The slots are tied to the component by its id, so they can be made only after the component
    // exists.
    py::object owner = component.attr("id");
    // header_id must be the same string the template binds through data.header_id, or a `with
    // c.header:` block would address an element that is not on the page. The same holds for the
    // footer.
    component.attr("header") = layout::slot(inner_context, owner, py::int_(0), py::str(header_id));
    component.attr("footer") = layout::slot(inner_context, owner, py::int_(0), py::str(footer_id));
    return component;
}

// Shared by container and section. Layout options are turned into one inline style string, colour,
// elevation and rounding into sheet attributes, and the remaining options are merged over these at
// the end.
py::object build_container(py::dict kwargs) {
    py::object style = qd::read_option(kwargs, "style", py::str(""));
    py::object color = qd::read_option(kwargs, "color", py::str(""));
    py::object justify = qd::read_option(kwargs, "justify", py::str(""));
    py::object align = qd::read_option(kwargs, "align", py::str(""));
    py::object direction = qd::read_option(kwargs, "direction", py::str("row"));
    py::object elevation = qd::read_option(kwargs, "elevation", py::int_(0));
    py::object rounded = qd::read_option(kwargs, "rounded", py::str(""));
    py::object border = qd::read_option(kwargs, "border", py::bool_(true));
    py::object display = qd::read_option(kwargs, "display", py::str(""));

    // Declarations are collected in a fixed order. For example display="flex" with
    // justify="center" gives "display: flex; flex-direction: row; justify-content: center;
    // padding: 20px;".
    std::string container_style;
    if (qd::truthy(display)) {
        container_style += "display: " + text(display) + ";";
        // Only the exact value "flex" brings in the flex options; with "grid" or "inline-flex"
        // direction, justify and align have no effect. The direction is written without a check
        // since it defaults to "row".
        if (qd::equals(display, "flex")) {
            container_style += " flex-direction: " + text(direction) + ";";
            if (qd::truthy(justify)) container_style += " justify-content: " + text(justify) + ";";
            if (qd::truthy(align)) container_style += " align-items: " + text(align) + ";";
        }
    }
    // The caller's style follows the padding, so a padding given there wins, as the later of two
    // equal declarations does in CSS.
    container_style += " padding: 20px;";
    if (qd::truthy(style)) container_style += " " + text(style);

    // Unset values are left out instead of being passed as empty attributes; an elevation of 0
    // counts as unset.
    py::dict sheet_options;
    if (qd::truthy(color)) sheet_options["color"] = color;
    if (qd::truthy(elevation)) sheet_options["elevation"] = elevation;
    if (qd::truthy(rounded)) sheet_options["rounded"] = rounded;
    // The border is added after the caller's style. A caller who wants a different border in style
    // should pass border=False, so that this one is not written.
    if (qd::truthy(border)) container_style = layout::append_declaration(container_style, kContainerBorder);
    sheet_options["style"] = py::str(container_style);

    // The update below overwrites equal keys. If "style" were not excluded here, the caller's raw
    // style would replace the composed string, and the padding, flex and border declarations would
    // be lost.
    py::dict others = qd::options_except(
        kwargs, {"style", "color", "justify", "align", "direction", "elevation", "rounded", "border"});
    // PyDict_Update reports failure by a negative result with the Python error already set; the
    // throw passes that error on to the caller.
    if (PyDict_Update(sheet_options.ptr(), others.ptr()) < 0) throw py::error_already_set();
    py::dict data;
    data["options"] = sheet_options;
    return layout::register_component(names, kContainerTemplate, data);
}

py::object container(py::handle, py::tuple args) { return build_container(py::reinterpret_borrow<py::dict>(args[0])); }

// The arguments arrive in the order of the function_spec: title first, then the dict of other
// options.
py::object section(py::handle, py::tuple args) {
    py::handle title = args[0];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[1]);
    // The title travels as an ordinary option: build_container does not know it, so it ends up
    // among the other attributes of the sheet. None or an empty title adds no attribute.
    if (qd::truthy(title)) kwargs["title"] = title;
    return build_container(kwargs);
}

}  // namespace

// The three attributes set first are the names the functions look up when called, so they must
// stay even though nothing in this block uses them.
PYBIND11_MODULE(card, m) {
    names.bind(m);
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("inner_context") = qd::from_import("qd_core.container", "inner_context");
    // The function really takes only **kwargs; the long text is what is shown as its signature.
    // The defaults in it are repeated by hand from the read_option calls in card, so a change to
    // one has to be made in both.
    m.attr("card") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "card", {qd::varkw("kwargs")}, "", kCardDoc), &card),
        "(*, bg_color='', body_class='', header_class='', footer_class='', style_body='', header_style='', "
        "footer_style='', card_header_padding='10px 10px', card_body_padding='10px 10px', **kwargs)");
    m.attr("container") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "container", {qd::varkw("kwargs")}, "", kContainerDoc),
                          &container),
        "(*, border=True, color='', elevation=0, rounded='', display='', direction='row', justify='', align='', "
        "style='', **kwargs)");
    // Unlike the other two, title is a real parameter, which is why section finds it in args[0]
    // and the options in args[1].
    m.attr("section") = qd::show_signature(
        qd::make_function(
            qd::function_spec(kModule, "section", {qd::arg("title", py::none()), qd::varkw("kwargs")}, "", kSectionDoc),
            &section),
        "(title=None, *, border=True, color='', elevation=0, rounded='', display='', direction='row', justify='', "
        "align='', style='', **kwargs)");
}
