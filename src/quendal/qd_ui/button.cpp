// Buttons: `button` (one Element Plus button with optional icons, a loading state and chained
// click handlers), `button_group` (a container that groups the buttons made inside its `with`
// block) and `button_toggle` (a row of toggle buttons of which one, or several, is selected).
#include <pybind11/pybind11.h>

#include <string>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// An icon name the browser could not make an element of ("<x>", "1abc") draws no icon.
constexpr const char *kButtonTemplate = R"tpl(
    <el-button
      :type="data.type" :size="data.size" :plain="data.plain" :text="data.text" :bg="data.bg"
      :link="data.link" :round="data.round" :circle="data.circle" :dashed="data.dashed"
      :color="data.color" :dark="data.dark" :disabled="data.disabled" :loading="data.loading"
      :class="['mybutton', data._unique_class, data._css_class, {'is-active': data.active}]"
      :style="data.styleObject"
      \@click="onserver('click', $event)">
      <template v-if="data.icon">
        <template v-if="data.icon.startsWith('bi-')">
          <i :class="data.icon" :style="{'margin-right': (data.label || data.rightIcon) ? '5px' : '0px', 'font-size': data.iconSize + 'px', 'color': data.iconColor}"></i>
        </template>
        <template v-else>
          <el-icon :style="{'margin-right': (data.label || data.rightIcon) ? '5px' : '0px', 'font-size': data.iconSize + 'px', 'color': data.iconColor}"><component :is="/^[A-Za-z][A-Za-z0-9_.-]*$/.test(data.icon) ? data.icon : ''" /></el-icon>
        </template>
      </template>
      <span v-if="data.label" style="pointer-events: none;">{{ data.label }}</span>
      <template v-if="data.rightIcon">
        <template v-if="data.rightIcon.startsWith('bi-')">
          <i :class="data.rightIcon" class="el-icon--right" :style="{'margin-left': data.label ? '5px' : '0px', 'font-size': data.iconSize + 'px', 'color': data.iconColor}"></i>
        </template>
        <template v-else>
          <el-icon class="el-icon--right" :style="{'margin-left': data.label ? '5px' : '0px', 'font-size': data.iconSize + 'px', 'color': data.iconColor}"><component :is="/^[A-Za-z][A-Za-z0-9_.-]*$/.test(data.rightIcon) ? data.rightIcon : ''" /></el-icon>
        </template>
      </template>
    </el-button>
    )tpl";

// `mybutton` is the class the template puts on its buttons, and Element Plus adds `is-link` when
// `link` is set, so other link buttons on the page keep their look.
constexpr const char *kButtonCss = R"css(
    .mybutton.is-link:hover {
        text-decoration: underline;
    }
    )css";

// The buttons made inside the group's `with` block mount where `data-content` marks.
constexpr const char *kGroupTemplate = R"tpl(
    <el-button-group :direction="data.direction" v-show="data.visible" data-content="true"></el-button-group>
    )tpl";

constexpr const char *kButtonDoc = R"(
    A clickable button, with optional icons, a loading state and chained click handlers.

    Options:
      label               the text on the button (positional, required; "" for an icon button)
      block=False         as wide as its container
      onclick=None        called when the button is clicked, with the event or with no
                          argument, as its signature asks; may be an `async def`
      icon=""             an Element Plus icon name, or a Bootstrap icon class ("bi-...") before the label
      rightIcon=""        the same after the label
      iconSize=14         the icon size in pixels
      iconColor="currentColor"
      style=""            inline CSS ("a: b; c: d"), merged into the button's style
      eventData=None      extra data handed to the click's event
    Other options (type="primary", size="small", plain=True, round=True, circle=True, link=True,
    text=True, color=..., disabled=True, ...) become the button's attributes; `css_class` and the
    other component options go to the component itself.

    Returns the component. Its methods: `loading(value=True, loading_text=None)` shows or ends
    the loading state, `caption(text)` changes the label, `disabled(value=True)` and `enabled()`
    switch it, `click(handler=None, **kwargs)` starts a chain of click steps.

    Example:
        b = qd.button("Save", type="primary", icon="Check",
                      onclick=lambda: qd.message("saved"))
    )";

constexpr const char *kButtonGroupDoc = R"(
    A group of buttons shown joined together: the buttons made inside its `with` block.

    Options:
      direction="horizontal"  or "vertical" (also read from `data`)
      visible=True        shown or hidden
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component, a context manager.

    Example:
        with qd.button_group():
            qd.button("Left")
            qd.button("Right")
    )";

// The defaults named here are repeated in button_toggle(), in its parameter list and in its shown
// signature; a change has to reach each of them.
constexpr const char *kButtonToggleDoc = R"(
    A row of toggle buttons of which one (or, with `multiple`, several) is selected.

    Options:
      items=None          the buttons: texts, or (label, value) pairs; None gives
                          [("Default", "default"), ("Primary", "primary")]
      value=0             the selected value (a list of values with `multiple`), kept as `.text`
      onchange=None       called with the event when the selection changes; its `value` is the new selection
      color="lightgray"   the colour of the selected button
      rounded="0"         the corner rounding ("0", "sm", "lg", "xl", "pill", ...)
      density="compact"   "default", "comfortable" or "compact"
      multiple=False      allow several selected buttons
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component; `.text` is the current selection.

    Example:
        t = qd.button_toggle(["Day", "Week", "Month"], value="Week", color="primary",
                             onchange=lambda e: qd.message(e.value))
    )";

constexpr const char *kLoadingDoc = R"(
    Shows the loading spinner (`value=True`), or ends it (`value=False`, which brings the label back).
    A text `value`, else `loading_text` when given, replaces the label while loading.
    Returns the button, e.g. `b.loading("Saving...")`, later `b.loading(False)`.
    )";

constexpr const char *kClickDoc = R"(
    Starts a new chain of steps run on each click: `handler` (or the option `fn`) is the first
    step, with the options `inputs` and `outputs`. Returns the chain, whose `then(...)` adds steps.
    )";

// Part of the specs of the functions, the button's methods and the event handlers below, so it has
// to match the name the module is imported by.
constexpr const char *kModule = "quendal.qd_ui.button";

// The two handler specs below store this object's address, so it has to outlive them; being at
// namespace scope, it does. It is bound to the module at the start of the init.
qd::ModuleNames names;  // vuetify, handle_event_data, Linkstep, ...

using qd::truthy;
using qd::form::Form;
using qd::form::HandlerSpec;
using qd::form::Store;

// A click has no value: the event goes through handle_event_data and the callback gets the result
// or nothing, as its signature asks.
const HandlerSpec kClick = {.names = &names,
                            .module = kModule,
                            .name = "wrapped_click",
                            .qualname = "button.<locals>.wrapped_click",
                            .callback = "onclick",
                            .store = Store::Nothing,
                            .call_form = qd::form::CallForm::EventOrNone};

// The toggle keeps the selection under `text`, so the next send of the component keeps it too;
// the callback gets the dispatcher's event.
const HandlerSpec kToggleChange = {.names = &names,
                                   .module = kModule,
                                   .name = "wrapped_change",
                                   .qualname = "button_toggle.<locals>.wrapped_change",
                                   .callback = "onchange",
                                   .value_key = "text",
                                   .event_step = qd::form::EventStep::None};

// ---------------------------------------------------------------------------------------------
// button

// `self.prop[key] = value`: reading `prop` sends what was pending, the write is left pending.
void set_prop(py::handle self, const char *key, py::handle value) { qd::form::set_item(self.attr("prop"), key, value); }

py::object loading(py::handle, py::tuple a) {
    py::object self = a[0], value = a[1], loading_text = a[2];
    // The test is for the object False itself, not for a false value: `loading(0)` or
    // `loading(None)` goes on to the branch that starts the spinner.
    if (value.is(py::handle(Py_False))) {
        set_prop(self, "loading", py::bool_(false));
        // Without a saved label there is nothing to bring back, so `loading(False)` on a button
        // that is not loading just writes the flag.
        if (qd::form::has_attribute(self, "_original_label")) {
            set_prop(self, "label", self.attr("_original_label"));
            // Removing the saved label lets the next loading() save afresh, including a label
            // changed by caption() in between.
            qd::builtin("delattr")(self, "_original_label");
        }
        return self;
    }
    // Saved on the first call of a loading phase and not again. With the label "Save",
    // loading("Saving...") keeps "Save"; a following loading("Almost done") must not overwrite it
    // with "Saving...", so that loading(False) still restores "Save". The label is read from
    // `_data` because reading `prop` would send pending writes.
    if (!qd::form::has_attribute(self, "_original_label"))
        self.attr("_original_label") = self.attr("_data").attr("get")("label");
    set_prop(self, "loading", py::bool_(true));
    // `loading(True, "Wait")` shows "Wait", while `loading("Saving...", "Wait")` shows
    // "Saving...". An empty text counts as a text and blanks the label; None leaves the label as
    // it is.
    py::object text = PyUnicode_Check(value.ptr()) ? value : loading_text;
    if (!text.is_none()) set_prop(self, "label", text);
    return self;
}

py::object caption(py::handle, py::tuple a) {
    // Like the other setters it hands back the button, so calls can be chained:
    // `b.caption("Send").enabled()`.
    set_prop(a[0], "label", a[1]);
    return a[0];
}

py::object disabled(py::handle, py::tuple a) {
    // The value is stored as given, without being turned into a bool.
    set_prop(a[0], "disabled", a[1]);
    return a[0];
}

py::object enabled(py::handle, py::tuple a) {
    // The same write as `disabled(False)`.
    set_prop(a[0], "disabled", py::bool_(false));
    return a[0];
}

// A new handler chain on the button's click; `fn` (else `handler`) becomes its first step.
py::object click(py::handle kept, py::tuple a) {
    // `kept` is the state that attach() gave this method, the values button() kept aside. The
    // chain therefore gets the `eventData` that this button was created with.
    return qd::form::new_chain(names.get("Linkstep"), a[0], "click", kept[py::str("eventData")], a[1], a[2]);
}

// The inline `style` text as entries of the style object: "a: b; c: d" gives a and c; a
// declaration's value keeps everything after its first colon.
void parse_style(py::handle style, py::dict &style_object) {
    for (py::handle piece : style.attr("split")(";")) {
        py::object stripped = piece.attr("strip")();
        // Skips pieces that are no declaration, such as the empty one after a trailing ";" in
        // "color: red;".
        if (!qd::contains(stripped, py::str(":"))) continue;
        // The limit of one split keeps later colons in the value: "background:
        // url(data:image/png)" gives "background" and "url(data:image/png)".
        py::object halves = stripped.attr("split")(":", 1);
        // Writing into the dict passed in lets the caller's style win over entries already there,
        // and a later declaration over an earlier one of the same name.
        style_object[halves[py::int_(0)].attr("strip")()] = halves[py::int_(1)].attr("strip")();
    }
}

py::object button(py::handle, py::tuple a) {
    py::object label = a[0], block = a[1];
    Form form(a[2]);
    // Both values are kept aside under their own names: the click handler finds its callback as
    // "onclick", and click() reads "eventData". Popping them also keeps them out of the attribute
    // loop below.
    form.keep_popped("onclick");
    form.keep_popped("eventData");
    // The icon options are popped for the same reason. They go into the data under the camel-case
    // names the template reads, and would otherwise be handled a second time as plain attributes.
    py::object icon = form.pop("icon", py::str(""));
    py::object right_icon = form.pop("rightIcon", py::str(""));
    py::object icon_size = form.pop("iconSize", py::int_(14));
    py::object icon_color = form.pop("iconColor", py::str("currentColor"));

    form.own_data();
    form.put("label", label);
    form.put("rightIcon", right_icon);
    form.put("icon", icon);
    form.put("iconSize", icon_size);
    form.put("iconColor", icon_color);
    bool is_block = truthy(block);
    if (is_block) form.put("block", py::bool_(true));

    py::dict style_object;
    // Defaults come first so that `style` can replace them: style="cursor: wait; margin: 4px"
    // changes the cursor, adds the margin and keeps the other two entries.
    style_object["cursor"] = "pointer";
    style_object["user-select"] = "none";
    style_object["width"] = is_block ? "100%" : "auto";
    // Has to be popped before the loop below, or the raw style text would be put into the data as
    // an attribute as well.
    py::object style = form.pop("style", py::str(""));
    if (truthy(style)) parse_style(style, style_object);
    form.put("styleObject", style_object);

    // What is left in the keywords at this point becomes button data, for instance `type`, `size`
    // or `color`.
    for (auto item : form.kwargs()) {
        // The name is a copy, so replacing "_" with "-" leaves the dict's keys alone while it is
        // being walked, and add_options further down still sees the names as the caller wrote
        // them.
        std::string name = py::str(item.first);
        // These two are not button attributes; they stay in the keywords, which add_options
        // receives below.
        if (name == "css_class" || name == "className") continue;
        for (char &c : name)
            if (c == '_') c = '-';
        form.put(name.c_str(), py::reinterpret_borrow<py::object>(item.second));
    }
    form.put("_css", py::str(kButtonCss));

    // Stays None without an `onclick`, so no click handler is registered at creation; click() can
    // still start a chain later.
    py::object handlers = py::none();
    if (truthy(form.kept()["onclick"])) {
        py::dict table;
        table["click"] = form.handler(kClick);
        handlers = table;
    }
    py::dict call_kwargs;
    call_kwargs["data"] = form.data();
    call_kwargs["handlers"] = handlers;
    // A button does not collect the components made after it, unlike button_group, which passes
    // true here.
    call_kwargs["with_context"] = false;
    qd::form::add_options(call_kwargs, form.kwargs());
    py::object res = form.build_with(names.get("vuetify"), py::str(kButtonTemplate), call_kwargs);

    // Creates a function for this one button, with the values it kept as state, and sets it on the
    // component already bound. It needs the finished component, so it runs after build_with.
    // `self` is put in front of the listed parameters, which is why the bodies find the button in
    // a[0].
    auto attach = [&](const char *name, std::vector<qd::Param> params, qd::Body body, const char *doc) {
        std::vector<qd::Param> all{qd::arg("self")};
        all.insert(all.end(), params.begin(), params.end());
        std::string qualname = std::string("button.<locals>.") + name;
        py::object fn =
            qd::make_function(qd::function_spec(kModule, name, std::move(all), qualname, doc), body, form.kept());
        res.attr(name) = qd::bind_method(fn, res);
    };
    attach("loading", {qd::arg("value", py::bool_(true)), qd::arg("loading_text", py::none())}, &loading,
           kLoadingDoc);
    attach("caption", {qd::arg("new_caption")}, &caption, "Shows `new_caption` as the label. Returns the button.");
    attach("disabled", {qd::arg("value", py::bool_(true))}, &disabled,
           "Disables the button (`value=False` enables it). Returns the button.");
    attach("enabled", {}, &enabled, "Enables the button. Returns the button.");
    attach("click", {qd::arg("handler", py::none()), qd::varkw("kwargs")}, &click, kClickDoc);
    return res;
}

// ---------------------------------------------------------------------------------------------
// button_group

py::object button_group(py::handle, py::tuple a) {
    Form form(a[0]);
    py::object data = form.use_data_option();
    form.put_option("visible", py::bool_(true));
    // The order of choice is the keyword, then an entry in the caller's `data`, then "horizontal".
    // With data={"direction": "vertical"} and no keyword the group is vertical;
    // direction="horizontal" given as well wins.
    py::object direction =
        form.has("direction") ? form.get("direction") : py::object(data.attr("get")("direction", "horizontal"));
    form.put("direction", direction);
    py::dict call_kwargs;
    call_kwargs["data"] = data;
    // Makes the component usable in a `with` statement, which is how the group receives its
    // buttons.
    call_kwargs["with_context"] = true;
    return form.build_with(names.get("vuetify"), py::str(kGroupTemplate), call_kwargs);
}

// ---------------------------------------------------------------------------------------------
// button_toggle

py::object button_toggle(py::handle, py::tuple a) {
    py::object items = a[0], value = a[1];
    Form form(a[3]);
    // `onchange` is a named parameter and so is not among the keywords in a[3]; it is kept by hand
    // under the name that kToggleChange looks up.
    form.keep("onchange", a[2]);
    form.use_data_option();
    // `text` is the entry the template's v-model is tied to. Written after the caller's `data` is
    // taken over, `value` replaces a "text" entry found there.
    form.put("text", value);
    if (items.is_none())
        items = py::make_tuple(py::make_tuple("Default", "default"), py::make_tuple("Primary", "primary"));
    // Brings both forms of item to pairs: "Day" becomes ("Day", "Day"), and anything that is not a
    // text is taken as a pair already. The loop that writes the buttons relies on this.
    py::list pairs;
    for (py::handle item : items) {
        if (PyUnicode_Check(item.ptr()))
            pairs.append(py::make_tuple(item, item));
        else
            pairs.append(item);
    }
    form.put("items", pairs);

    using qd::form::template_text;
    // Unlike the selection, these four are written into the template text, so they are fixed once
    // the component is built. Each passes through template_text, except `multiple`, which is
    // reduced to true or false.
    py::object color = form.get("color", py::str("lightgray"));
    py::object rounded = form.get("rounded", py::str("0"));
    py::object density = form.get("density", py::str("compact"));
    py::object multiple = form.get("multiple", py::bool_(false));
    // `:multiple` has a colon so that the browser reads true or false as a boolean; without it the
    // text "false" would be a non-empty string. The other three are plain text attributes. By
    // default the tag has color "lightgray", rounded "0", density "compact" and multiple false.
    std::string tmpl = "\n    <v-btn-toggle v-model=\"data.text\" color=\"" + std::string(template_text(color)) +
                       "\" rounded=\"" + std::string(template_text(rounded)) + "\" density=\"" +
                       std::string(template_text(density)) + "\" group :multiple=\"" +
                       (truthy(multiple) ? "true" : "false") +
                       "\" \\@update:modelValue=\"console.log($event);onserver('change', $event)\">\n";
    for (py::handle pair : pairs) {
        // An item that is no text is taken apart here for the first time, so a malformed pair
        // shows up at this step and not when the list was built.
        auto [item_label, item_value] = qd::unpack_pair(pair);
        // The item's value is a plain attribute and reaches the browser as text: the pair ("One",
        // 1) gives value="1".
        tmpl += "      <v-btn class=\"text-grey-darken-1\" value=\"" + std::string(template_text(item_value)) + "\">" +
                std::string(template_text(item_label)) + "</v-btn>\n";
    }
    tmpl += "    </v-btn-toggle>\n    ";

    py::dict handlers;
    // Registered even without an `onchange`, unlike the click of button(), because this handler
    // also stores the new selection.
    handlers["change"] = form.handler(kToggleChange);
    py::dict call_kwargs;
    call_kwargs["data"] = form.data();
    call_kwargs["handlers"] = handlers;
    call_kwargs["with_context"] = false;
    return form.build_with(names.get("vuetify"), py::str(tmpl), call_kwargs);
}

}  // namespace

PYBIND11_MODULE(button, m) {
    names.bind(m);
    m.attr("inspect") = py::module_::import("inspect");
    qd::form::import_names(m, true);
    m.attr("myprint") = qd::from_import("qd_core.print", "myprint");
    m.attr("getcm") = qd::from_import("qd_core.main", "getcm");
    m.attr("update_cm") = qd::from_import("qd_core.main", "update_cm");
    // click() fetches this through `names` when it starts a chain.
    m.attr("Linkstep") = qd::from_import("qd_core.linkstep", "Linkstep");
    // Runs on import, and needs the `myprint` set a few lines above.
    m.attr("myprint")("this is module button");

    // Publishes a function under two descriptions: `params` decides how arguments are taken and in
    // what order the body receives them, while `shown` is the signature presented to the user.
    auto def = [&](const char *name, std::vector<qd::Param> params, qd::Body body, const char *doc,
                   const char *shown) {
        m.attr(name) = qd::show_signature(
            qd::make_function(qd::function_spec(kModule, name, std::move(params), "", doc), body), shown);
    };
    // The order matters to button(): the label is a[0], `block` a[1] and the collected keywords
    // a[2]. The keyword options in the shown text arrive in that last dict.
    def("button", {qd::arg("label"), qd::arg("block", py::bool_(false)), qd::varkw("kwargs")}, &button, kButtonDoc,
        "(label, block=False, *, onclick=None, icon='', rightIcon='', iconSize=14, iconColor='currentColor', "
        "style='', eventData=None, **kwargs)");
    def("button_group", {qd::varkw("kwargs")}, &button_group, kButtonGroupDoc,
        "(*, direction='horizontal', visible=True, data={}, **kwargs)");
    // Here three named parameters come first, so the keywords are a[3]. `items` defaults to None,
    // which button_toggle() replaces with its two sample buttons.
    def("button_toggle",
        {qd::arg("items", py::none()), qd::arg("value", py::int_(0)), qd::arg("onchange", py::none()),
         qd::varkw("kwargs")},
        &button_toggle, kButtonToggleDoc,
        "(items=None, value=0, onchange=None, *, color='lightgray', rounded='0', density='compact', "
        "multiple=False, data={}, **kwargs)");
}
