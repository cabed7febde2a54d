// Selectable list: a Vuetify list of items (icon and text) with one item highlighted. A
// selection reports the item's text and position; an item's "more" button reports a click of
// its own, straight to the application's `onaction`.
#include <pybind11/pybind11.h>

#include <string>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;

namespace {

// Shows a column of items and turns the position the browser reports for a selection into the
// item's text and index. The page highlights the item itself and sends "mychange"; on the server
// the position is checked against the list, the event and the component are updated, and the
// application's callback runs last. The "myaction" event takes none of these steps. The handlers
// share a dict of kept values, filled at construction, so the keys stored there and those read by
// the selection handler must agree, as must the event names in the template and the handlers dict.
constexpr const char *kTemplate = R"tpl(
      <v-sheet :width=data.width :border=data.border>
        <v-list @click:select="(e) => {data.selected = e.id; onserver('mychange', e)}" density="compact">
          <v-list-subheader v-if=data.label>{{data.label}}</v-list-subheader>

          <v-list-item
            v-for="(item, i) in data.items"
            :key="i"
            :value="i"
            color="primary"
            :active = "data.selected == i"
            @mouseenter.native="item.isHovered = true" @mouseleave.native="item.isHovered = false"
          >
            <template v-slot:prepend>
                <v-icon :icon="item.icon"></v-icon>
            </template>

            <template v-slot:append v-if="data.moreActions && item.isHovered">
              <v-btn
                color="grey-lighten-1"
                icon="mdi-dots-horizontal"
                variant="text"
                density = "compact"
                @click.native.stop="(e) => {data.selected = e.id; onserver('myaction', e)}"
              ></v-btn>
            </template>
            <v-list-item-title v-text="item.text"></v-list-item-title>
          </v-list-item>
        </v-list>
      </v-sheet>
    )tpl";

constexpr const char *kDoc = R"(
    创建列表框组件

    参数:
    items: 列表项，每项为字典 {"text": 文字, "icon": 图标名}
    label: 列表标题
    border: 是否显示边框，默认 True
    width: 宽度，默认 200
    more: 是否在悬停的列表项上显示更多操作按钮
    eventData: 附加到事件的数据
    onchange: 选中列表项时的回调函数
    onaction: 点击更多操作按钮时的回调函数

    A list box: a column of items with icons, of which the user selects one.

    Options:
      items               the items (required): dicts {"text": ..., "icon": ...}, icon a
                          Material Design icon name such as "mdi-home"
      label=""            a title above the list
      border=True         draw a border
      width=200           the width in pixels (or a CSS length)
      more=False          show a "more actions" button on the item under the mouse
      onchange=None       called when the user selects an item, with the event: its `value` is
                          the item's text and its `index` the item's position
      onaction=None       called with the event when the "more actions" button is clicked
      eventData=None      extra data handed to the event
    Other options are ignored.

    Returns the component; `.value` and `.index` are the last selected item's text and position.

    Example:
        nav = qd.pickrows([{"text": "Home", "icon": "mdi-home"}, {"text": "Mail", "icon": "mdi-email"}],
                          label="Go to", onchange=lambda e: qd.message(e.value))
    )";

constexpr const char *kModule = "quendal.qd_ui.pickrows";

qd::ModuleNames names;  // vuetify, handle_event_data

using qd::form::CallWhen;
using qd::form::Form;
using qd::form::HandlerSpec;

// Raises ValueError with a fixed statement of the rule followed by the caller's reason. It does
// not return, so the code after each check may rely on what was checked.
[[noreturn]] void bad_position(const std::string &why) {
    throw py::value_error(
        "pickrows: the selection must name an item by its position (an integer from 0 to the "
        "number of items less one); " +
        why);
}

// The position the browser reported, checked against the list given at construction.
py::object checked_position(py::handle payload, py::handle items) {
    // The dict test has to come first, because the lookup of "id" below is meant for dicts.
    PyObject *p = payload.ptr();
    if (!PyDict_Check(p)) bad_position("it sent " + std::string(py::str(py::repr(payload))));
    // A borrowed reference, null when the entry is missing; position below takes a reference of
    // its own.
    PyObject *id = PyDict_GetItemString(p, "id");
    if (!id) bad_position("it sent no \"id\"");
    py::object position = py::reinterpret_borrow<py::object>(id);
    // In Python True and False are integers too; without the second test, True would select the
    // item at position 1.
    if (!PyLong_Check(id) || PyBool_Check(id)) bad_position("it sent " + std::string(py::str(py::repr(position))));
    Py_ssize_t count = py::len(items);
    long long at = PyLong_AsLongLong(id);
    // -1 is both a possible value and the error mark, so the pending error tells them apart. A
    // number too large for long long is turned into -1 and refused by the range check, which still
    // shows the original number.
    if (at == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        at = -1;
    }
    // With 3 items, 0 to 2 pass. Negative positions must be stopped here, since Python indexing
    // would take -1 as the last item.
    if (at < 0 || at >= count)
        bad_position("it sent " + std::string(py::str(py::repr(position))) + " for " + std::to_string(count) +
                     " items");
    return position;
}

// kept must hold "items", "res", "eventData" and "onchange" by the time an event arrives.
py::object wrap_change(const HandlerSpec &spec, py::handle kept, py::handle event) {
    // Read before anything else, because event.value is overwritten further down.
    py::object payload = event.attr("value");
    qd::builtin("print")(payload);
    py::object items = kept[py::str("items")];
    // Raises before anything is stored, so a refused position leaves the event, the component and
    // the highlight as they were.
    py::object ind = checked_position(payload, items);
    py::object val = items[ind][py::str("text")];
    // From here the event speaks of the item and not of the payload: for the items Home and Mail,
    // an "id" of 1 gives index 1 and value "Mail".
    py::setattr(event, "index", ind);
    py::setattr(event, "value", val);
    py::object res = kept[py::str("res")];
    // The highlight is stored too, so the two pushes below keep the browser on the chosen item.
    res.attr("_data")[py::str("selected")] = ind;
    py::setattr(res, "value", val);
    py::setattr(res, "index", ind);
    // Runs after the event has its new value and index, and the callback receives what it returns.
    py::object processed = names.get("handle_event_data")(event, kept[py::str("eventData")]);
    return qd::form::call_callback(spec, kept[py::str("onchange")], processed);
}

// The selection's own body; the callback is called unless it is None, with one argument.
const HandlerSpec kSelect = {.names = &names,
                             .module = kModule,
                             .name = "wrap_change",
                             .qualname = "pickrows.<locals>.wrap_change",
                             .callback = "onchange",
                             .call_when = CallWhen::NotNone,
                             .body = wrap_change};

// The arguments arrive in the declared order: items, label, then the dict of remaining keywords.
py::object pickrows(py::handle, py::tuple a) {
    py::object items = a[0];
    Form form(a[2]);
    form.own_data();
    // The list serves twice: here the template numbers its items with i, and below it is kept so
    // that checked_position can judge that same number.
    form.put("items", items);
    form.put("label", a[1]);
    // The first item is highlighted from the start, without an event and so without a call of
    // onchange.
    form.put("selected", py::int_(0));
    form.put_option("border", py::bool_(true));
    form.put_option("width", py::int_(200));
    // The keyword is more, but the template reads data.moreActions.
    form.put_option("moreActions", "more", py::bool_(false));
    form.keep("items", items);
    // Kept for wrap_change and also passed to build through extra.
    py::object event_data = form.keep_option("eventData");
    form.keep_option("onchange");

    py::dict handlers;
    // The two keys are the names the template passes to onserver; renaming one side alone would
    // cut the event off.
    handlers["mychange"] = form.handler(kSelect);
    // Passed on as the caller gave it, so this event's value is neither checked nor replaced by
    // the item's text.
    handlers["myaction"] = form.get("onaction");
    py::dict extra;
    extra["eventData"] = event_data;
    return form.build(names.get("vuetify"), kTemplate, handlers, extra);
}

}  // namespace

PYBIND11_MODULE(pickrows, m) {
    names.bind(m);
    qd::form::import_names(m, true);
    m.attr("pickrows") = qd::make_function(
        qd::function_spec(kModule, "pickrows", {qd::arg("items"), qd::arg("label", py::str("")), qd::varkw("kwargs")},
                          "", kDoc),
        &pickrows);
    // The defaults shown repeat those given to the form in pickrows and must stay in step with
    // them.
    qd::show_signature(m.attr("pickrows"),
                       "(items, label='', *, border=True, width=200, more=False, onchange=None, onaction=None, "
                       "eventData=None, **kwargs)");
}
