// Checkbox and checkbox group: `checkbox` is one Element Plus checkbox whose state is the data
// key `checked`; `checkboxes` is a group over a list of items whose checked values are the data
// key `model_value`, optionally written into a reactive binding given as `bind`.
#include <pybind11/pybind11.h>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// v-model ties the box to the data key checked, the same key that kCheckboxChange names as its
// value_key. The raw string needs the tpl delimiter because the change handler ends in a
// parenthesis followed by a quote. The backslash before @change is part of the text, as raw
// strings process no escapes.
constexpr const char *kCheckboxTemplate = R"tpl(
        <el-checkbox
          :label="data.label"
          v-model="data.checked"
          :disabled="data.disabled"
          :border="data.border"
          :indeterminate="data.indeterminate"
          \@change="(value) => onserver('onchange', value)"
        />
    )tpl";

// Draws one box per record in data.options_list, so item_record has to supply label, value and
// disabled for each. A box is disabled by its own flag or by that of the whole group. The ticked
// values are collected in data.model_value.
constexpr const char *kGroupTemplate = R"tpl(
        <el-checkbox-group
          v-model="data.model_value"
          :disabled="data.disabled"
          :min="data.min"
          :max="data.max"
          \@change="(value) => onserver('onchange', value)"
        >
          <el-checkbox
            v-for="(option, index) in data.options_list"
            :key="index"
            :label="option.label"
            :value="option.value"
            :disabled="option.disabled || data.disabled"
          />
        </el-checkbox-group>
    )tpl";

constexpr const char *kCheckboxDoc = R"(
    One checkbox with its label.

    Options:
      label=""            the text beside the box
      checked=False       ticked or not
      disabled=False      read-only
      border=False        draw a border around box and label
      indeterminate=False show the "partly ticked" state
      onchange=None       called with the event when the user ticks or unticks; its `value` is
                          the new state
      eventData=None      extra data handed to the event
      data={}             the dict that becomes the component's data
    Other options go to the component itself (`css_class`, ...).

    Returns the component; `.checked` is the current state.

    Example:
        agree = qd.checkbox("I agree", onchange=lambda e: print(e.value))
    )";

constexpr const char *kCheckboxesDoc = R"(
    A group of checkboxes of which the user ticks any number.

    Options:
      items=[]            the boxes (positional, or the keyword `options_list`): values (their text
                          is the label), (label, value) pairs, or dicts {"label", "value", "disabled"}
      model_value=None    the values ticked at first (None: none)
      disabled=False      read-only
      min=0               the fewest boxes ticked
      max                 the most boxes ticked (default: the number of items)
      onchange=None       called with the event when the selection changes; its `value` is the list
                          of ticked values
      bind=None           a state value that receives the ticked list at each change
      eventData=None      extra data handed to the event
    Other options are ignored.

    Returns the component; `.model_value` is the list of ticked values.

    Example:
        fruit = qd.checkboxes(["apple", "pear", ("Plum", "plum")], model_value=["pear"],
                              onchange=lambda e: print(e.value))
    )";

constexpr const char *kModule = "quendal.qd_ui.checkbox";

// The two handler specs below store the address of this object, so it has to stay a variable that
// lives as long as the module.
qd::ModuleNames names;  // vuetify, handle_event_data

using qd::form::EventStep;
using qd::form::Form;
using qd::form::HandlerSpec;

// The single checkbox stores the browser's state, then hands the event on.
const HandlerSpec kCheckboxChange = {.names = &names,
                                     .module = kModule,
                                     .name = "handle_change",
                                     .qualname = "checkbox.<locals>.handle_change",
                                     .callback = "onchange",
                                     .value_key = "checked"};

// The group hands the event on first and stores the result's list, also into `bind`.
const HandlerSpec kGroupChange = {.names = &names,
                                  .module = kModule,
                                  .name = "handle_change",
                                  .qualname = "checkboxes.<locals>.handle_change",
                                  .callback = "onchange",
                                  .value_key = "model_value",
                                  .event_step = EventStep::Before,
                                  .write_bind = true};

// The arguments come in the order of the function_spec: label, checked, then the dict of other
// options. The form gathers the data keys that the template reads, and build_one joins them with
// the template and the change handler.
py::object checkbox(py::handle, py::tuple a) {
    Form form(a[2]);
    form.use_data_option();
    form.put("label", a[0]);
    form.put("checked", a[1]);
    // The three options put here have a default, so the template finds a value under each of these
    // keys even when the caller gives none.
    form.put_option("disabled", py::bool_(false));
    form.put_option("border", py::bool_(false));
    form.put_option("indeterminate", py::bool_(false));
    form.keep_option("onchange");
    form.keep_option("eventData");
    // The event name "onchange" appears in the template, in this call and as the callback of
    // kCheckboxChange, and has to be the same in all three. The remaining options go on to the
    // component, without data, which the form has already taken over.
    return form.build_one(names.get("vuetify"), kCheckboxTemplate, "onchange", kCheckboxChange,
                          form.options_except({"data"}));
}

// One item of the group as {"value", "label", "disabled"}.
py::dict item_record(py::handle item) {
    py::dict record;
    PyObject *p = item.ptr();
    // The value keeps its Python type while the label is its text: 3 gives value 3 and label "3".
    // A bool is a kind of int in Python, so True lands here too, with the label "True".
    if (PyUnicode_Check(p) || PyLong_Check(p) || PyFloat_Check(p)) {
        record["value"] = item;
        record["label"] = py::str(item);
        record["disabled"] = false;
    } else if (PyTuple_Check(p) && PyTuple_GET_SIZE(p) == 2) {
        // A pair is (label, value), so the value is the second entry: ("Plum", "plum") shows
        // "Plum" and reports "plum". PyTuple_GET_ITEM returns a borrowed reference, hence the
        // borrow that takes one of its own. A tuple of another length, or a list of two, does not
        // match and is shown as its text.
        record["value"] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p, 1));
        record["label"] = py::str(PyTuple_GET_ITEM(p, 0));
        record["disabled"] = false;
    } else if (PyDict_Check(p)) {
        py::object get = item.attr("get");
        // A dict without "value" gets an empty string. A missing "label" falls back to the text of
        // the value, so {"value": 5} is labelled "5", while a label that is present is used
        // unchanged.
        py::object value = get("value", "");
        record["value"] = value;
        record["label"] =
            qd::contains(item, py::str("label")) ? py::object(item[py::str("label")]) : py::object(py::str(value));
        record["disabled"] = get("disabled", false);
    } else {
        // Anything else is reduced to its text, which then serves as value and label alike; the
        // handler therefore reports a string and not the original object.
        py::str text(item);
        record["value"] = text;
        record["label"] = text;
        record["disabled"] = false;
    }
    return record;
}

// The function is declared with *args and **kwargs, so a[0] is the tuple of positional arguments
// and a[1] the dict of options.
py::object checkboxes(py::handle, py::tuple a) {
    py::tuple args = a[0];
    Form form(a[1]);
    form.keep_popped("onchange");
    form.keep_popped("eventData");
    py::object bind = form.keep_popped("bind");
    // A positional list takes precedence, and options_list is consulted only when there is none.
    // Positional arguments after the first are not read.
    py::object items = py::len(args) > 0 ? py::object(args[0]) : form.pop("options_list", py::list());

    py::list records;
    // None and an empty list both give a group without boxes. Items are taken by plain Python
    // iteration, so a string such as "ab" yields the two boxes "a" and "b", and a dict yields its
    // keys.
    if (qd::truthy(items))
        for (py::handle item : items) records.append(item_record(item));

    py::object model_value = form.get("model_value");
    form.own_data();
    form.put("options_list", records);
    // Only None is replaced, by a new list, since the group's v-model works on a list of values; a
    // list from the caller is used as it is.
    form.put("model_value", model_value.is_none() ? py::object(py::list()) : model_value);
    form.put_option("disabled", py::bool_(false));
    form.put_option("min", py::int_(0));
    // The default limit is the number of records, so with three items all three may be ticked.
    // This is why the records have to be complete before this line.
    form.put_option("max", py::int_(py::len(records)));
    // Only bind is handed on here, so options that were not picked up above are dropped, unlike in
    // checkbox. kGroupChange has write_bind set and is the reason bind has to come along.
    return form.build_one(names.get("vuetify"), kGroupTemplate, "onchange", kGroupChange,
                          py::dict(py::arg("bind") = bind));
}

}  // namespace

PYBIND11_MODULE(checkbox, m) {
    names.bind(m);
    // Brings in the names that names.get and the change handlers look up, so it belongs in the
    // module setup before any function is called.
    qd::form::import_names(m, true);
    m.attr("checkbox") = qd::show_signature(
        qd::make_function(
            qd::function_spec(kModule, "checkbox",
                              {qd::arg("label", py::str("")), qd::arg("checked", py::bool_(false)), qd::varkw("kwargs")},
                              "", kCheckboxDoc),
            &checkbox),
        "(label='', checked=False, *, disabled=False, border=False, indeterminate=False, onchange=None, "
        "eventData=None, data={}, **kwargs)");
    // The real parameters are *args and **kwargs; the text below is for display. Defaults in it
    // repeat those set in checkboxes and have to be changed together with them.
    m.attr("checkboxes") = qd::show_signature(
        qd::make_function(
            qd::function_spec(kModule, "checkboxes", {qd::varargs("args"), qd::varkw("kwargs")}, "", kCheckboxesDoc),
            &checkboxes),
        "(items=[], /, *, model_value=None, disabled=False, min=0, onchange=None, bind=None, eventData=None, "
        "**kwargs)");
}
