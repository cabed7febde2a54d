// Drop-down selection: an Element Plus select with an optional label, single or multiple choice,
// a select-all checkbox in its header, options given in several shapes or bound to reactive
// state, and the data entry `value_label` naming the chosen value's label (or labels).
#include <pybind11/pybind11.h>

#include <string>

#include "common/call.hpp"
#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/types.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// Renders a select and keeps three data entries in agreement: the option list, the chosen value
// and value_label. Options of several shapes are first brought to a list of dicts, which the
// template and the label lookup both read. The value can change from the browser, from the
// select-all box or by assignment in Python, and each path renews value_label. Assignments are
// caught by giving the finished component a derived class, and options bound to a state value are
// followed by a watcher that holds the component weakly. The handlers and the assignment hook
// share the form's kept dict.
constexpr const char *kTemplate = R"tpl(
    <div class="pickwell-container" :style="data.container_style">
      <!-- 直接使用 div 显示标签 -->
      <div v-if="data.label" style="margin-bottom: 8px; font-weight: normal; font-size: smaller; color: #606266;">
        {{ data.label }}
      </div>
      <!-- 选择框 -->
      <el-select
        v-model="data.value"
        placeholder="Select"
        :style="{width: data.width}"
        v-bind="data.el_select_options"
        \@change="(value) => {
          // 只返回value，不返回label
          onserver('onchange', value);
        }"
      >
        <!-- 只有当all_selectable为true且multiple为true时,才显示全选复选框 -->
        <template #header v-if="data.el_select_options['all-selectable'] && data.el_select_options['multiple']">
          <el-checkbox v-model="data.is_all_selected" \@change="(checked) => onserver('handle_all_select', {checked: checked})">
            {{data.el_select_options['all-text'] || 'All'}}
          </el-checkbox>
        </template>
        <!-- 渲染选项列表 -->
        <el-option
          v-for="(option, index) in data.select_options"
          :key="index"
          :label="typeof option === 'object' ? option.label : option"
          :value="typeof option === 'object' ? option.value : option"
          :selectable="typeof option === 'object' ? option.selectable !== false : true"
        />
      </el-select>
    </div>
    )tpl";

// Both container styles set margin-bottom inline, so this rule needs !important to take effect.
constexpr const char *kCss = R"css(
    /* 当 pickwell 是父容器的最后一个子元素时，移除 margin-bottom */
    * > .pickwell-container:last-child {
        margin-bottom: 0 !important;
    }
    )css";

constexpr const char *kDoc = R"(
    A drop-down list to pick one value (or, with `multiple`, several), with a label above it.

    Options:
      items               the choices (positional, or the keyword `select_options` or `options`):
                          values (their text is the label), (label, value) pairs, or dicts
                          {"label", "value", "selectable"}; a state value keeps the list in step
      label=""            the text above the list
      value=""            the chosen value (a list with `multiple`); also given as `index`
      multiple=False      pick several values
      placeholder         the text shown while nothing is chosen ("Select")
      clearable=False     show a button that clears the choice
      filterable=False    the user can type to filter the choices
      disabled=False      read-only
      size=""             "large", "default" or "small"
      collapse_tags=False, collapse_tags_tooltip=True, max_collapse_tags=1
                          with `multiple`: show the chosen values as one tag and a count
      all_selectable=False  with `multiple`: a "select all" box on top, labelled `all_text`
      all_text="All"
      block=False         as wide as its container (else `width`)
      width="240px"       a number of pixels or a CSS length
      onchange=None       called with the event when the choice changes; its `value` is the chosen value
      bind=None           a state value that receives the chosen value at each change
      eventData=None      extra data handed to the event
    Other options are kept in the data's `options`.

    Returns the component; `.value` is the chosen value (writing it updates the page, as does
    writing `.options`), `.value_label` the value with its label.

    Example:
        city = qd.pickwell(["Paris", "Rome", ("New York", "ny")], label="City", value="Rome",
                           onchange=lambda e: qd.message(e.value))
    )";

constexpr const char *kModule = "quendal.qd_ui.pickwell";

// The keywords that become attributes of the select element; every other one lands in `options`.
constexpr const char *kSelectSupported[] = {
    "clearable", "collapse_tags", "collapse_tags_tooltip", "disabled",   "filterable", "max_collapse_tags",
    "multiple",  "size",          "all_selectable",        "placeholder"};

qd::ModuleNames names;  // vuetify, handle_event_data, getcm

using qd::truthy;
using qd::form::Form;
using qd::form::HandlerSpec;
using qd::form::has_attribute;
using qd::form::set_item;

// ---------------------------------------------------------------------------------------------
// Options and the value label

// The option list in its browser form: texts and numbers become {"value", "label"}, (label, value)
// pairs likewise; a list of dictionaries is used as it is; anything but a list gives no options.
py::object process_select_options(py::handle source) {
    // A state value is replaced here by what it currently holds, so the shape tests below see
    // plain data.
    py::object options = qd::form::current_value(source);
    // A tuple or a text counts as no options too, including the "" that pickwell uses when no
    // items are given.
    if (!PyList_Check(options.ptr())) return py::list();
    // Returned early because the next step reads the element at index 0.
    if (PyList_GET_SIZE(options.ptr()) == 0) return options;
    // The first element alone decides how the whole list is read. The reference is borrowed from
    // the list.
    PyObject *first = PyList_GET_ITEM(options.ptr(), 0);
    if (PyUnicode_Check(first) || PyLong_Check(first) || PyFloat_Check(first)) {
        py::list out;
        for (py::handle e : options) {
            py::dict option;
            // The value keeps its type and only the label becomes text: 3 gives {"value": 3,
            // "label": "3"}.
            option["value"] = e;
            option["label"] = py::str(e);
            out.append(option);
        }
        return out;
    }
    if (PyTuple_Check(first) && PyTuple_GET_SIZE(first) == 2) {
        py::list out;
        for (py::handle t : options) {
            py::dict option;
            // Pairs are written label first: ("New York", "ny") gives the value "ny" and the label
            // "New York".
            option["value"] = t[py::int_(1)];
            option["label"] = t[py::int_(0)];
            out.append(option);
        }
        return out;
    }
    // The list is handed back itself, not a copy of it.
    return options;
}

// The first option whose "value" equals `value`, or a null object.
py::object find_option(py::handle options, py::handle value) {
    // Calls get on each option, so the options must be dicts, which is what process_select_options
    // makes of plain values and pairs. If two options share a value, the earlier one wins.
    for (py::handle option : options) {
        py::object option_value = option.attr("get")("value");
        if (qd::equals(option_value, value)) return py::reinterpret_borrow<py::object>(option);
    }
    // A null object, not None, so that label_of can test the result for "nothing found" directly.
    return py::object();
}

// A value that matches no option is its own label, so a value set before its option exists still
// shows something.
py::object label_of(py::handle options, py::handle value) {
    py::object found = find_option(options, value);
    return found ? found.attr("get")("label") : py::reinterpret_borrow<py::object>(value);
}

// Tries to obtain an iterator and releases it again, without taking any element from it.
bool iterable(py::handle value) {
    PyObject *it = PyObject_GetIter(value.ptr());
    if (it) {
        Py_DECREF(it);
        return true;
    }
    // The failed attempt leaves a Python error set, which has to be cleared before further Python
    // calls are made.
    PyErr_Clear();
    return false;
}

// value_label for `value`: its label, or for a multiple selection the list of its labels.
void update_value_label(py::handle res, py::handle value, py::handle kept) {
    // Looks labels up in the options stored on the component, so new options must be in its data
    // before this runs.
    py::object data = res.attr("_data");
    py::object options = data[py::str("select_options")];
    py::object label;
    // A multiple selection whose value is a single item (an application's 0, say) is labelled as one.
    if (truthy(kept[py::str("multiple")]) && iterable(value)) {
        py::list labels;
        // With the option {"value": 1, "label": "A"} alone, the selection [1, 3] gives the labels
        // ["A", 3].
        for (py::handle v : value) labels.append(label_of(options, v));
        label = labels;
    } else {
        label = label_of(options, value);
    }
    py::dict value_label;
    value_label["value"] = value;
    value_label["label"] = label;
    set_item(data, "value_label", value_label);
}

// New options reach the browser at once: through the object's own `update` when it has one,
// else through its data dictionary's.
void on_options_change(py::handle res, py::handle new_value) {
    // Stored before the update calls below, so that they find the new list. If neither kind of
    // update exists, the list is just stored.
    set_item(res.attr("_data"), "select_options", process_select_options(new_value));
    if (has_attribute(res, "update")) {
        res.attr("update")();
    } else if (has_attribute(res, "prop") && has_attribute(res.attr("prop"), "update")) {
        res.attr("prop").attr("update")();
    }
}

// ---------------------------------------------------------------------------------------------
// Handlers

// A chosen value given as a dictionary stands for its "value" entry.
py::object chosen_value(py::handle value, py::handle) {
    // A dict without a "value" entry is passed on whole.
    if (PyDict_Check(value.ptr())) {
        PyObject *entry = PyDict_GetItemString(value.ptr(), "value");
        if (entry) return py::reinterpret_borrow<py::object>(entry);
    }
    return py::reinterpret_borrow<py::object>(value);
}

// Plugs chosen_value in as the conversion and update_value_label as the step after storing; both
// must keep the parameters that HandlerSpec expects of them.
const HandlerSpec kChange = {.names = &names,
                             .module = kModule,
                             .name = "myonchange",
                             .qualname = "pickwell.<locals>.myonchange",
                             .callback = "onchange",
                             .value_key = "value",
                             .event_step = qd::form::EventStep::Before,
                             .write_bind = true,
                             .convert = chosen_value,
                             .after_store = update_value_label};

// Select-all: every option that is not disabled, or none; the value is stored and sent at once.
// The browser sends {"checked": true|false}; anything else is refused with a message that says so
// (the dispatcher reports it), not with a bare KeyError of the missing entry.
py::object checked_entry(py::handle value) {
    if (PyDict_Check(value.ptr())) {
        // The lookup gives null both for a missing entry and for a failed lookup. The error test
        // below separates them, so that a real Python error is passed on and not reported as a
        // wrong event.
        PyObject *checked = PyDict_GetItemWithError(value.ptr(), py::str("checked").ptr());
        if (checked) return py::reinterpret_borrow<py::object>(checked);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    py::object shown = py::repr(value);
    // Keeps the message short: a text over 80 characters is cut to its first 77 plus "...", 80 in
    // all.
    if (py::len(shown) > 80) shown = py::object(shown[py::slice(0, 77, 1)]) + py::str("...");
    throw py::value_error("select-all event: expected a value {\"checked\": true or false}, got " +
                          shown.cast<std::string>());
}

// kept is bound to the function when pickwell creates it; the event is the one argument of the
// call.
py::object handle_all_select(py::handle kept, py::tuple a) {
    py::object res = kept[py::str("res")];
    // Raises on a malformed event before anything on the component has changed.
    py::object checked = checked_entry(a[0].attr("value"));
    py::object data = res.attr("_data");
    py::list chosen;
    if (truthy(checked)) {
        // A missing "disabled" counts as not disabled, so options made from plain values are all
        // taken. With the values 1 and 2, where 2 is disabled, checking the box gives [1] and
        // unchecking it gives an empty list.
        for (py::handle option : data[py::str("select_options")])
            if (!truthy(option.attr("get")("disabled"))) chosen.append(option[py::str("value")]);
    }
    // On a component with the derived class this assignment goes through drop_down_setattr, which
    // stores the value and renews its label.
    res.attr("value") = chosen;
    set_item(res.attr("_data"), "is_all_selected", py::bool_(truthy(checked)));
    // Needed for a component whose class could not be replaced, since its plain assignment does
    // not touch value_label.
    update_value_label(res, chosen, kept);
    return py::none();
}

// The watcher of a state attribute the options are bound to. It holds the component weakly and
// does nothing once the component's record has left its manager (the page was rebuilt).
py::object on_state_change(py::handle state, py::tuple a) {
    // state is the pair of weak references made in pickwell; calling one gives the object, or None
    // once it is gone. The results hold both objects for the length of this call.
    py::object res = state[py::int_(0)]();
    py::object manager = state[py::int_(1)]();
    if (res.is_none() || manager.is_none()) return py::none();
    // Finding the id is not enough: a rebuilt page may have another component under it, so the
    // record must be the very object this component holds.
    py::object record = manager.attr("components").attr("get")(res.attr("id"));
    if (!record.is(res.attr("resource"))) return py::none();
    // The new value goes through the same shaping as at construction, so a state may switch
    // between the accepted shapes.
    on_options_change(res, a[0]);
    return py::none();
}

// ---------------------------------------------------------------------------------------------
// Assignments on a drop-down object

// `options` / `select_options` replace the option list; `value` also renews value_label. Every
// other name is the wrapper's own assignment.
py::object drop_down_setattr(py::handle base, py::tuple a) {
    // base is the wrapper's original class, bound in when the derived class is made.
    py::object self = a[0], name = a[1], value = a[2];
    if (qd::equals(name, "options") || qd::equals(name, "select_options")) {
        // The assignment ends here without reaching the wrapper's own __setattr__, so the name is
        // not set as an attribute by this path.
        on_options_change(self, value);
        return py::none();
    }
    if (qd::equals(name, "value")) {
        // Reads the instance's own dict directly, without going through the wrapper's attribute
        // lookup.
        PyObject *attributes = qd::instance_dict(self.ptr());
        if (!attributes) throw py::error_already_set();
        PyObject *kept = PyDict_GetItemString(attributes, "_pickwell");
        // Without the kept dict there is no way to tell single from multiple choice, so the
        // assignment is then the wrapper's alone.
        if (kept) {
            // Value and label are both in the data before the wrapper's assignment below runs, so
            // it finds them in agreement.
            set_item(self.attr("_data"), "value", value);
            update_value_label(self, value, kept);
        }
    }
    // Called on the base class by name. An ordinary attribute assignment on self would come back
    // to this function and recurse without end.
    base.attr("__setattr__")(self, name, value);
    return py::none();
}

// The drop-down subclass of the wrapper's class `cls`, made once per class.
py::object drop_down_class(py::handle cls) {
    // A raw reference that is not released: the derived classes and their bases stay alive for the
    // rest of the process, and no destructor touches Python objects at exit.
    static PyObject *made = PyDict_New();
    PyObject *hit = PyDict_GetItemWithError(made, cls.ptr());
    if (hit) return py::reinterpret_borrow<py::object>(hit);
    // A null hit means either "not made yet" or a failed lookup; the latter must not lead to a
    // second class.
    if (PyErr_Occurred()) throw py::error_already_set();
    py::dict ns;
    ns["__module__"] = kModule;
    // Qualified name and name are copied from the wrapper's class, so the derived class shows
    // under the same name.
    ns["__qualname__"] = cls.attr("__qualname__");
    ns["__setattr__"] = qd::make_function(
        qd::function_spec(kModule, "__setattr__", {qd::arg("self"), qd::arg("name"), qd::arg("value")},
                          "pickwell.<locals>.custom_setattr"),
        drop_down_setattr, py::reinterpret_borrow<py::object>(cls));
    // Raises TypeError for a class that does not allow subclassing, a case pickwell catches.
    py::object sub = qd::builtin("type")(cls.attr("__name__"), py::make_tuple(cls), ns);
    // The dict takes references of its own to key and value, so sub can still be returned.
    if (PyDict_SetItem(made, cls.ptr(), sub.ptr()) < 0) throw py::error_already_set();
    return sub;
}

// ---------------------------------------------------------------------------------------------
// pickwell

py::object pickwell(py::handle, py::tuple a) {
    py::tuple args = a[0];
    Form form(a[1]);
    // These are popped and not merely read; otherwise the loop over the remaining keywords would
    // put them into the component's options.
    form.keep_popped("onchange");
    form.keep_popped("eventData");
    py::object bind = form.keep_popped("bind");
    py::object block = form.pop("block", py::bool_(false));
    py::object source;
    if (py::len(args) > 0) {
        source = args[0];
    } else {
        // The default is a null object, which tells an absent keyword from an empty one:
        // select_options=[] is used as given and does not fall through to options. Both are popped
        // whichever is used, so neither reaches the loop below.
        py::object select_options = form.pop("select_options", py::object());
        py::object options = form.pop("options", py::object());
        source = select_options ? select_options : options ? options : py::object(py::str(""));
    }

    py::dict el_select_options, options;
    // Sorts the remaining keywords. The support test uses the name as the caller wrote it, so it
    // must come before underscores turn into hyphens: collapse_tags goes to the select as
    // "collapse-tags", while my_flag lands in options as "my-flag".
    for (auto item : form.kwargs()) {
        std::string name = py::str(item.first);
        bool supported = false;
        for (const char *s : kSelectSupported) supported = supported || name == s;
        for (char &c : name)
            if (c == '_') c = '-';
        (supported ? el_select_options : options)[py::str(name)] = item.second;
    }
    // Fills in the defaults the loop could not supply, since it saw just the keywords that were
    // passed. placeholder gets none here: without one, the template's own "Select" stands, and a
    // given one overrides it because v-bind comes later on the element.
    el_select_options["clearable"] = form.get("clearable", py::bool_(false));
    el_select_options["collapse-tags"] = form.get("collapse_tags", py::bool_(false));
    el_select_options["collapse-tags-tooltip"] = form.get("collapse_tags_tooltip", py::bool_(true));
    el_select_options["disabled"] = form.get("disabled", py::bool_(false));
    el_select_options["filterable"] = form.get("filterable", py::bool_(false));
    el_select_options["max-collapse-tags"] = form.get("max_collapse_tags", py::int_(1));
    // Also kept, because update_value_label needs it to choose between one label and a list.
    el_select_options["multiple"] = form.keep_option("multiple", py::bool_(false));
    el_select_options["size"] = form.get("size", py::str(""));
    el_select_options["all-selectable"] = form.get("all_selectable", py::bool_(false));
    el_select_options["all-text"] = form.get("all_text", py::str("All"));

    py::object width, container_style;
    // A block takes the full width and leaves the width option aside; it also drops the right
    // margin.
    if (truthy(block)) {
        width = py::str("100%");
        container_style = py::str("display: block; margin-bottom: 16px;");
    } else {
        using namespace qd::form;
        width = width_rule(form.get("width", py::str("240px")), kNumbers | kDigitText);
        container_style = py::str("margin-right:16px; display: block; margin-bottom: 16px;");
    }
    // Tests for presence and not for truth, so value=0 counts as given; index is consulted when
    // value is absent.
    py::object value = form.has("value") ? form.get("value") : form.has("index") ? form.get("index") : py::str("");

    form.own_data();
    form.put("options", options);
    form.put("el_select_options", el_select_options);
    // label is not a select attribute, so the loop above has put it into options, and it is read
    // back from there.
    form.put("label", options.attr("get")("label", ""));
    form.put("select_options", process_select_options(source));
    // Stored as given, which may be a binding; its current value is taken further down for the
    // label.
    form.put("value", value);
    form.put("is_all_selected", py::bool_(false));
    form.put("width", width);
    form.put("container_style", container_style);
    form.put("_css", py::str(kCss));

    py::dict handlers;
    // Both keys are the event names the template sends through onserver.
    handlers["onchange"] = form.handler(kChange);
    handlers["handle_all_select"] = qd::make_function(
        qd::function_spec(kModule, "handle_all_select", {qd::arg("event")}, "pickwell.<locals>.handle_all_select"),
        handle_all_select, form.kept());
    // The binding goes to build, while the kept copy made by keep_popped is there for the change
    // handler.
    py::dict extra;
    extra["bind"] = bind;
    py::object res = form.build(names.get("vuetify"), kTemplate, handlers, extra);

    // A plain list has no value attribute and is therefore not watched; its options change by
    // assignment.
    if (has_attribute(source, "value")) {
        py::object state = has_attribute(source, "_state") ? py::object(source.attr("_state")) : py::object(py::none());
        // Both the attribute's name and a state that can be watched are required; otherwise the
        // options stay as they were read at construction.
        if (has_attribute(source, "_attr_name") && has_attribute(state, "watch")) {
            // The state holds on to the watcher, so strong references here would keep the
            // component and its manager alive as long as the state.
            py::object weakref = py::module_::import("weakref").attr("ref");
            py::object watcher = qd::make_function(
                qd::function_spec(kModule, "_on_change", {qd::arg("new_value")}, "pickwell.<locals>._on_change"),
                on_state_change, py::make_tuple(weakref(res), weakref(names.get("getcm")())));
            // watch takes the attribute name and gives back a function that registers the watcher.
            state.attr("watch")(source.attr("_attr_name"))(watcher);
        }
    }

    // A binding given as the value counts with its current value; None is labelled as "".
    py::object initial = qd::form::is_binding(value) ? py::object(value.attr("value")) : value;
    // Gives the data its first value_label; it has to follow build, because it reads the options
    // from the finished component.
    update_value_label(res, initial.is_none() ? py::object(py::str("")) : initial, form.kept());

    // Assignments of `options`, `select_options` and `value` on this object only.
    py::object cls = py::type::of(res);
    // The kept dict is attached before the class changes, so the new __setattr__ finds it from its
    // first call.
    try {
        res.attr("_pickwell") = form.kept();
        // Swapping the class of this one object leaves other components of the wrapper's class
        // with their usual assignment. Python raises TypeError if the two classes have
        // incompatible layouts.
        res.attr("__class__") = drop_down_class(cls);
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_TypeError)) throw;  // a class that cannot be extended keeps its assignments
    }
    return res;
}

}  // namespace

PYBIND11_MODULE(pickwell, m) {
    names.bind(m);
    qd::form::import_names(m, true);
    // pickwell looks this up by name when it sets up a watcher, to get hold of the current
    // manager.
    m.attr("getcm") = qd::from_import("qd_core", "getcm");
    // The function itself takes *args and **kwargs, so the shown signature is the readable list of
    // options; its defaults repeat those in pickwell and must be changed with them.
    m.attr("pickwell") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "pickwell", {qd::varargs("args"), qd::varkw("kwargs")}, "", kDoc),
                          &pickwell),
        "(items='', /, *, label='', value='', multiple=False, clearable=False, filterable=False, disabled=False, "
        "size='', collapse_tags=False, collapse_tags_tooltip=True, max_collapse_tags=1, all_selectable=False, "
        "all_text='All', block=False, width='240px', onchange=None, bind=None, eventData=None, **kwargs)");
}
