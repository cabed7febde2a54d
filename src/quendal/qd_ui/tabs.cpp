// Tabs: an Element Plus tab set with one pane per title; one slot object per pane.
#include <pybind11/pybind11.h>

#include <string>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

// Turns a list of titles into an Element Plus tab set with a container for the contents of each
// pane. One call checks the titles, reads the options, builds an id and a record per title,
// registers a single component holding those records, and then makes one slot per pane. Browser
// and server meet in the pane ids: the template puts each id on an inner div, and the slot at the
// same position is built with that id.
constexpr const char *kModule = "quendal.qd_ui.tabs";

constexpr const char *kTabsDoc = R"(创建标签页组件 - 参考Element Plus Tabs组件实现

参数:
    tab_titles: 标签标题列表
    type: 标签类型 '', 'card', 'border-card', 默认 ''
    tab_position: 标签位置 'top', 'right', 'bottom', 'left', 默认 'top'
    closable: 标签是否可关闭, 默认 False
    addable: 标签是否可增加, 默认 False
    editable: 标签是否可增加和关闭, 默认 False
    stretch: 标签宽度是否自撑开, 默认 False
    active_name: 选中的标签名, 默认第一个标签

返回:
    每个标签页一个容器对象的列表, 用 with 语句向标签页中添加组件

Tabs: one pane per title, each a container that the components made in its `with` block go into.

Options:
    tab_titles          the titles, a non-empty list (required; anything else raises ValueError)
    type=""             "", "card" or "border-card"
    tab_position="top"  "top", "right", "bottom" or "left"
    closable=False      each tab has a close button
    addable=False       a button to add tabs
    editable=False      both
    stretch=False       the tabs share the full width
    active_name="0"     the open tab, by its position as text ("0" is the first)
Other options are ignored.

Returns a list of the tab containers, one per title.

Example:
    one, two = qd.tabs(["Chart", "Data"])
    with two:
        qd.write("rows...")
)";

constexpr const char *kNotAList = "tab_titles必须是字符串数组";
constexpr const char *kEmpty = "tab_titles不能为空数组";

// The open pane is the one whose `name` equals `active_name`, so both have to be text of the same
// form. The div inside a pane carries `tab.id`, which the slots are made with; the pane itself
// uses that id just as its key.
constexpr const char *kTabsTemplate = R"(<el-tabs
    :type="data.type"
    :tab-position="data.tab_position"
    :closable="data.closable"
    :addable="data.addable"
    :editable="data.editable"
    :stretch="data.stretch"
    :model-value="data.active_name"
>
    <el-tab-pane
        v-for="tab in data.tab_list"
        :key="tab.id"
        :name="tab.name"
        :label="tab.label"
        :closable="data.closable"
    >
        <div :id="tab.id" class="tab-pane-container" style="padding: 16px; min-height: 100px;"></div>
    </el-tab-pane>
</el-tabs>)";

qd::ModuleNames names;

py::object tabs(py::handle, py::tuple args) {
    // The positions follow the function spec at the bottom: the named argument first, then the
    // dict of all remaining keywords.
    py::handle tab_titles = args[0];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[1]);

    // This check has to come first, because the PyList macros used below do no type check of their
    // own. A tuple or a plain string ends here with a ValueError.
    if (!PyList_Check(tab_titles.ptr())) throw py::value_error(kNotAList);
    if (PyList_GET_SIZE(tab_titles.ptr()) == 0) throw py::value_error(kEmpty);

    py::object type = qd::read_option(kwargs, "type", py::str(""));
    py::object tab_position = qd::read_option(kwargs, "tab_position", py::str("top"));
    py::object closable = qd::read_option(kwargs, "closable", py::bool_(false));
    py::object addable = qd::read_option(kwargs, "addable", py::bool_(false));
    py::object editable = qd::read_option(kwargs, "editable", py::bool_(false));
    py::object stretch = qd::read_option(kwargs, "stretch", py::bool_(false));
    py::object active_name = qd::read_option(kwargs, "active_name", py::str("0"));

    // One prefix serves the whole call and the index tells the panes apart: prefix "ab12" with two
    // titles gives "ab12-tab-0" and "ab12-tab-1". Equal titles therefore still get different ids
    // and names.
    std::string prefix = layout::short_id(names.get("uuid")).cast<std::string>();
    py::list tab_ids, tab_list;
    Py_ssize_t count = PyList_GET_SIZE(tab_titles.ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::str tab_id(prefix + "-tab-" + std::to_string(i));
        tab_ids.append(tab_id);
        py::dict record;
        record["id"] = tab_id;
        // The position is stored as text because the default `active_name` is the string "0",
        // which has to match the first pane.
        record["name"] = py::str(std::to_string(i));
        // PyList_GET_ITEM returns a borrowed reference, so the record takes its own. The title
        // goes in as it is, with no check that it is a string.
        record["label"] = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(tab_titles.ptr(), i));
        tab_list.append(record);
    }

    py::dict data;
    data["type"] = type;
    data["tab_position"] = tab_position;
    data["closable"] = closable;
    data["addable"] = addable;
    data["editable"] = editable;
    data["stretch"] = stretch;
    data["active_name"] = active_name;
    data["tab_list"] = tab_list;

    // Registering comes before the slots because each slot needs the id of the component that owns
    // it.
    py::object component = layout::register_component(names, kTabsTemplate, data);
    py::object owner = component.attr("id");
    py::object inner_context = names.get("inner_context");
    py::list slots;
    // Slot i gets the id of record i, so the returned list keeps the order of the titles and can
    // be unpacked into one variable per tab.
    for (Py_ssize_t i = 0; i < count; ++i)
        slots.append(layout::slot(inner_context, owner, py::int_(i), tab_ids[py::int_(i)]));
    return slots;
}

}  // namespace

PYBIND11_MODULE(tabs, m) {
    names.bind(m);
    m.attr("getcm") = qd::from_import("qd_core", "getcm");
    m.attr("update_cm") = qd::from_import("qd_core", "update_cm");
    m.attr("inner_context") = qd::from_import("qd_core", "inner_context");
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("tabs") = qd::make_function(
        qd::function_spec(kModule, "tabs", {qd::arg("tab_titles"), qd::varkw("kwargs")}, "", kTabsDoc), &tabs);
    qd::show_signature(m.attr("tabs"),
                       "(tab_titles, *, type='', tab_position='top', closable=False, addable=False, editable=False, "
                       "stretch=False, active_name='0', **kwargs)");
}
