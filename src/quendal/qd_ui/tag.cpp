// `tag(label)`: an Element Plus tag, or a check tag when created checked, with optional click
// and close callbacks.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Renders a label as an Element Plus tag and routes its click and close events to Python
// callbacks. The options are split in two: those that Element Plus takes as props go into one dict
// bound as a whole, while label, class and style stand beside it in the component data. Both
// callbacks sit in one dict shared by two small wrapper functions, and a wrapper becomes a handler
// when its callback is set. An event then runs from the template through the handler key to the
// wrapper and on to the callback.
constexpr const char *kModule = "quendal.qd_ui.tag";

constexpr const char *kTagDoc =
    "\n"
    "    创建标签组件\n"
    "    \n"
    "    参数:\n"
    "    - label: 标签文本\n"
    "    - type: Tag 的类型，可选值有 primary, success, warning, danger, info\n"
    "    - closable: 是否可关闭，默认False\n"
    "    - disable_transitions: 是否禁用渐变动画，默认False\n"
    "    - hit: 是否有边框描边，默认False\n"
    "    - color: 背景色\n"
    "    - size: Tag 的尺寸，可选值有 large, default, small\n"
    "    - effect: Tag 的主题，可选值有 dark, light, plain，默认light\n"
    "    - round: Tag 是否为圆形，默认False\n"
    "    - checked: Tag 是否选中，默认False\n"
    "    - onclick: 点击标签时的回调函数\n"
    "    - onclose: 关闭标签时的回调函数\n"
    "    \n"
    "    返回:\n"
    "    - 渲染后的标签组件\n"
    "    \n"
    "    A tag: a small coloured label, optionally clickable or closable.\n"
    "\n"
    "    Options:\n"
    "      label               the text (required)\n"
    "      type=\"\"             \"primary\", \"success\", \"info\", \"warning\" or \"danger\"\n"
    "      effect=\"light\"      \"dark\", \"light\" or \"plain\"\n"
    "      size=\"\"             \"large\", \"default\" or \"small\"\n"
    "      color=\"\"            a background colour of your own\n"
    "      round=False         fully rounded ends\n"
    "      hit=False           a border in the tag's colour\n"
    "      closable=False      a close button; closing calls `onclose`\n"
    "      disable_transitions=False\n"
    "      checked=False       a checkable tag, shown as checked\n"
    "      onclick=None        called with the event when the tag is clicked\n"
    "      onclose=None        called with the event when its close button is clicked\n"
    "      css_name=\"\"         a CSS class (also `className`)\n"
    "      style=\"\"            inline CSS\n"
    "    Other options are ignored.\n"
    "\n"
    "    Returns the component.\n"
    "\n"
    "    Example:\n"
    "        qd.tag(\"beta\", type=\"warning\", closable=True,\n"
    "               onclose=lambda e: qd.message(\"closed\"))\n"
    "    ";

// Differs from the plain tag template in the element name alone; both read the same data keys. The
// names passed to `onserver` are the keys that tag_body uses in its handlers dict, so a rename has
// to be made in both places.
constexpr const char *kCheckTagTemplate = R"qd(
        <el-check-tag v-bind="data.options" :class="['mytag', data.css_name]" :style="data.style ? data.style : {}" \@click="onserver('onclick', $event)" \@close="onserver('onclose', $event)">
            {{ data.label }}
        </el-check-tag>
    )qd";

constexpr const char *kTagTemplate = R"qd(
        <el-tag v-bind="data.options" :class="['mytag', data.css_name]" :style="data.style ? data.style : {}" \@click="onserver('onclick', $event)" \@close="onserver('onclose', $event)">
            {{ data.label }}
        </el-tag>
    )qd";

qd::ModuleNames names;  // vuetify

// myonclick(event) / myonclose(event): state is the shared closure dict, the key says which
// callback. An awaitable result goes back to the dispatcher, which awaits it, so an `async def`
// callback runs; any other result is dropped.
py::object wrapper_body(py::handle state, py::tuple v) {
    // The state is the pair built in tag_body: the dict with both callbacks, then the key of the
    // one to call.
    auto closure = py::reinterpret_borrow<py::tuple>(state);
    // The callback is looked up when the event arrives, so the wrapper uses what the dict holds at
    // that time.
    py::object callback = closure[0][closure[1]];
    if (!qd::truthy(callback)) return py::none();
    // The event is the wrapper's single argument and is passed on unchanged. An exception from the
    // callback is not caught here.
    py::object result = callback(v[0]);
    return qd::is_awaitable(result) ? result : py::object(py::none());
}

// tag(label, **kwargs)
py::object tag_body(py::handle, py::tuple v) {
    py::object label = v[0];
    py::dict kwargs = v[1];
    py::str empty("");

    py::dict closure;
    closure["onclick"] = qd::pop_option(kwargs, "onclick");
    closure["onclose"] = qd::pop_option(kwargs, "onclose");
    py::object type = qd::pop_option(kwargs, "type", empty);
    // The flags are reduced to plain booleans, so closable=1 reaches the browser as true and
    // closable=None as false. The text options such as `type` and `color` are passed on as given.
    bool closable = qd::truthy(qd::pop_option(kwargs, "closable", py::bool_(false)));
    bool disable_transitions = qd::truthy(qd::pop_option(kwargs, "disable_transitions", py::bool_(false)));
    bool hit = qd::truthy(qd::pop_option(kwargs, "hit", py::bool_(false)));
    py::object color = qd::pop_option(kwargs, "color", empty);
    py::object size = qd::pop_option(kwargs, "size", empty);
    py::object effect = qd::pop_option(kwargs, "effect", py::str("light"));
    bool round = qd::truthy(qd::pop_option(kwargs, "round", py::bool_(false)));
    bool checked = qd::truthy(qd::pop_option(kwargs, "checked", py::bool_(false)));
    py::object class_name = qd::pop_option(kwargs, "className", empty);
    // `className` is read first because it serves as the default for `css_name`. With
    // className="b" alone the class is "b"; with css_name="a" as well it is "a".
    py::object css_name = qd::pop_option(kwargs, "css_name", class_name);
    py::object style = qd::pop_option(kwargs, "style", empty);

    // These keys become props through `v-bind`, so they must be spelled as Element Plus expects
    // them, which is why `disable-transitions` has a hyphen here and an underscore in Python.
    py::dict options;
    options["type"] = type;
    options["closable"] = py::bool_(closable);
    options["disable-transitions"] = py::bool_(disable_transitions);
    options["hit"] = py::bool_(hit);
    options["color"] = color;
    options["size"] = size;
    options["effect"] = effect;
    options["round"] = py::bool_(round);
    // The same value also picks the template at the end, so a check tag is created in its checked
    // state. With checked=False a plain tag is made instead of an unchecked check tag.
    options["checked"] = py::bool_(checked);

    // The lambda captures `closure` by reference, which is fine as it runs within this call. The
    // functions it makes outlive the call, so they get a tuple that holds its own reference to the
    // dict.
    auto wrapper = [&](const char *name, const char *key) {
        std::string qualname = std::string("tag.<locals>.") + name;
        return qd::make_function(qd::function_spec(kModule, name, {qd::arg("event")}, qualname), wrapper_body,
                                 py::make_tuple(closure, py::str(key)));
    };
    py::object myonclick = wrapper("myonclick", "onclick");
    py::object myonclose = wrapper("myonclose", "onclose");

    py::dict data;
    data["options"] = options;
    data["label"] = label;
    data["css_name"] = css_name;
    data["style"] = style;

    py::dict handlers;
    // An event whose callback is missing or falsy gets no entry, so a tag without callbacks is
    // sent with an empty handlers dict.
    if (qd::truthy(closure["onclick"])) handlers["onclick"] = myonclick;
    if (qd::truthy(closure["onclose"])) handlers["onclose"] = myonclose;

    // `vuetify` is looked up through the module on each call, which relies on the bind and the
    // attribute set when the module is initialised.
    return names.get("vuetify")(checked ? kCheckTagTemplate : kTagTemplate, py::arg("data") = data,
                                py::arg("handlers") = handlers);
}

}  // namespace

PYBIND11_MODULE(tag, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("tag") = qd::make_function(
        qd::function_spec(kModule, "tag", {qd::arg("label"), qd::varkw("kwargs")}, "", kTagDoc), tag_body);
    qd::show_signature(m.attr("tag"),
                       "(label, *, type='', effect='light', size='', color='', round=False, hit=False, closable=False, "
                       "disable_transitions=False, checked=False, onclick=None, onclose=None, css_name='', style='', "
                       "**kwargs)");
}
