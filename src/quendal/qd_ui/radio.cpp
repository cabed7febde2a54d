// Radio group: an Element Plus radio group whose choices come from a list, in the element's
// option form ({"value", "label"}).
#include <pybind11/pybind11.h>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;

namespace {

// Turns the Python call `radio(options, value, ...)` into one Element Plus radio group. `radio`
// gathers the arguments in a Form, `choice_list` brings the choices to records, and `build_one`
// gets the template together with the handler description `kChange`. The template reads the keys
// that `radio` writes, so a key renamed in one must be renamed in the other. A pick in the browser
// goes out through `onserver` as `onchange`, the same name that `build_one` and `kChange` are
// given.
constexpr const char *kTemplate = R"tpl(
        <el-radio-group v-model="data.value" :options="data.options"
        :border = "data.border"
        :disabled = "data.disabled"
        :size = "data.size"
        \@change="(value) => onserver('onchange', value)"
        />
    )tpl";

constexpr const char *kDoc = R"(
    创建一个单选框组件

    参数:
    options: 选项列表，可以是字符串或数字的列表，也可以是 {"value": 值, "label": 文字} 字典的列表
    value: 选中的值
    border: 是否显示边框
    disabled: 是否禁用
    size: 尺寸
    onchange: 选中值改变时的回调函数

    A group of radio buttons of which the user picks one.

    Options:
      options=[]          the choices (positional): values (each is also its label) or dicts
                          {"value": ..., "label": ...}
      value=""            the chosen value (the second positional argument, or `value`)
      border=False        draw a border around each choice
      disabled=False      read-only
      size=""             "large", "default" or "small"
      onchange=None       called with the event when the choice changes; its `value` is the new choice
      eventData=None      extra data handed to the event
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component; `.value` is the chosen value.

    Example:
        size = qd.radio(["S", "M", "L"], "M", border=True,
                        onchange=lambda e: print(e.value))
    )";

constexpr const char *kModule = "quendal.qd_ui.radio";

qd::ModuleNames names;  // vuetify, handle_event_data

using qd::form::Form;
using qd::form::HandlerSpec;

// Point e as written: raw store, handle_event_data, then the callback with its result.
const HandlerSpec kChange = {.names = &names,
                             .module = kModule,
                             .name = "myonchange",
                             .qualname = "radio.<locals>.myonchange",
                             .callback = "onchange"};

// A list of plain choices (text or numbers, told by its first element) becomes option records;
// any other list (empty, or of option mappings) is the caller's own; anything else gives none.
py::object choice_list(py::handle args) {
    // The choices come from the first positional argument alone. With none, or with something
    // other than a list, such as a tuple, the group gets an empty list instead of an error.
    if (py::len(args) == 0) return py::list();
    py::handle given = args[py::int_(0)];
    if (!PyList_Check(given.ptr())) return py::list();
    py::list items = py::reinterpret_borrow<py::list>(given);
    if (items.empty()) return items;
    PyObject *first = PyList_GET_ITEM(items.ptr(), 0);
    // The first element decides for the whole list, so plain values and records must not be mixed:
    // in [1, {"value": 2}] the record would itself become a value and a label. A bool passes as a
    // number here, since Python's bool derives from int. ["S"] becomes [{"value": "S", "label":
    // "S"}].
    if (!PyUnicode_Check(first) && !PyLong_Check(first) && !PyFloat_Check(first)) return items;
    py::list choices;
    for (py::handle item : items) {
        py::dict choice;
        choice["value"] = item;
        choice["label"] = item;
        choices.append(choice);
    }
    return choices;
}

py::object radio(py::handle, py::tuple a) {
    py::tuple args = a[0];
    Form form(a[1]);
    form.use_data_option();
    form.put("options", choice_list(args));
    // The keyword wins over the second positional argument: radio(["S", "M"], "M", value="S")
    // starts at "S". The casts give the branches one type, which the conditional operator needs.
    form.put("value", form.has("value")    ? form.get("value")
                      : py::len(args) >= 2 ? py::object(args[1])
                                           : py::object(py::str("")));
    form.put_option("border", py::bool_(false));
    form.put_option("disabled", py::bool_(false));
    form.put_option("size", py::str(""));
    form.keep_option("onchange");
    form.keep_option("eventData");

    return form.build_one(names.get("vuetify"), kTemplate, "onchange", kChange);
}

}  // namespace

PYBIND11_MODULE(radio, m) {
    names.bind(m);
    qd::form::import_names(m, true);
    // Calls are accepted as *args and **kwargs; the text below is what Python tools display. Its
    // defaults are written by hand and must follow those in `radio`.
    m.attr("radio") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "radio", {qd::varargs("args"), qd::varkw("kwargs")}, "", kDoc),
                          &radio),
        "(options=[], /, value='', *, border=False, disabled=False, size='', onchange=None, eventData=None, "
        "data={}, **kwargs)");
}
