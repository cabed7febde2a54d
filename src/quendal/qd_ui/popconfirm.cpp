// Confirmation popover: opens from a built-in button or from what the application places in its
// reference slot, and calls one of two callbacks with the user's choice.
#include <pybind11/pybind11.h>

#include <string>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

// Builds an Element Plus confirmation component from keyword options. The options become fields of
// a data dict that the template reads, and the two callbacks become handlers keyed by the event
// names the template sends. The component is registered first, because the reference slot attached
// to it afterwards needs its id. Module setup fills in the names that the function looks up when
// it is called.
constexpr const char *kModule = "quendal.qd_ui.popconfirm";

// The `data.` fields here must match the keys set in popconfirm, and the names passed to onserver
// must match its handler keys. The button and the slot's div share one wrapper inside the
// reference template, so a click on either opens the pop-up.
constexpr const char *kPopconfirmTemplate = R"tpl(
<div style="display: contents">
  <el-popconfirm
    :title="data.title"
    :confirm-button-text="data.confirm_button_text"
    :cancel-button-text="data.cancel_button_text"
    :confirm-button-type="data.confirm_button_type"
    :cancel-button-type="data.cancel_button_type"
    :placement="data.placement"
    \@confirm="onserver('onconfirm')"
    \@cancel="onserver('cancel')"
  >
    <template #reference>
      <div>
        <el-button v-show="data.button_text">{{ data.button_text }}</el-button>
        <div :id="data.ref_slot_id"></div>
      </div>
    </template>
    <div data-content="true"></div>
  </el-popconfirm>
</div>
   
    )tpl";

constexpr const char *kPopconfirmDoc = R"doc(
    A button that asks "are you sure?" in a small pop-up with Confirm and Cancel buttons. The
    components made in its `with` block go into the pop-up; those made in `with p.ref_slot:`
    go beside the button and open the pop-up too.

    Options (all keyword, all optional):
      title="popconfirm"  the question
      button_text         the button's text (default: `title`; "" shows no button)
      confirm_button_text="确认", cancel_button_text="取消"
      confirm_button_type="primary", cancel_button_type="default"
      placement="top-start"   where the pop-up opens ("top", "bottom-end", ...)
      onconfirm           called when the user confirms (default: does nothing)
      oncancel            called when the user cancels (default: does nothing)
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component, a context manager, with the container `.ref_slot`.

    Example:
        qd.popconfirm(title="Delete this row?", button_text="Delete",
                      onconfirm=lambda: qd.message("deleted"))
    )doc";

qd::ModuleNames names;

py::object do_nothing(py::handle, py::tuple) { return py::none(); }

// Stands in for a callback left out by the application, so both handler keys have a function to
// call. It reports itself as a lambda local to popconfirm.
py::object default_callback() {
    return qd::make_function(qd::function_spec(kModule, "<lambda>", {}, "popconfirm.<locals>.<lambda>"), &do_nothing);
}

py::object popconfirm(py::handle, py::tuple args) {
    // The function is declared with **kwargs alone, so the options arrive as one dict in the first
    // slot.
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[0]);
    py::object data = qd::data_option(kwargs);
    // Kept in a variable because it is also the default for button_text. The options are written
    // after `data` is obtained, so they win over entries of the same name in the application's
    // dict.
    py::object title = qd::read_option(kwargs, "title", py::str("popconfirm"));
    data["title"] = title;
    data["confirm_button_text"] = qd::read_option(kwargs, "confirm_button_text", py::str("确认"));
    data["cancel_button_text"] = qd::read_option(kwargs, "cancel_button_text", py::str("取消"));
    data["confirm_button_type"] = qd::read_option(kwargs, "confirm_button_type", py::str("primary"));
    data["cancel_button_type"] = qd::read_option(kwargs, "cancel_button_type", py::str("default"));
    // With title="Delete?" and no button_text, the button reads "Delete?"; an empty button_text
    // makes v-show hide it.
    data["placement"] = qd::read_option(kwargs, "placement", py::str("top-start"));
    // The built-in trigger says what it asks: the title, unless the application names it.
    data["button_text"] = qd::read_option(kwargs, "button_text", title);
    // The same id goes to the template's div and to layout::slot below; if they differed, the
    // slot's content would have no matching element.
    py::str ref_slot_id(layout::short_id(names.get("uuid")).cast<std::string>() + "-ref_slot");
    data["ref_slot_id"] = ref_slot_id;

    // These keys are the names the template sends through onserver, so the `oncancel` option is
    // stored under "cancel".
    py::dict handlers;
    handlers["onconfirm"] = qd::read_option(kwargs, "onconfirm", default_callback());
    handlers["cancel"] = qd::read_option(kwargs, "oncancel", default_callback());

    py::object component = layout::register_component(names, kPopconfirmTemplate, data, handlers);
    component.attr("ref_slot") =
        layout::slot(names.get("inner_context"), component.attr("id"), py::int_(0), ref_slot_id);
    return component;
}

}  // namespace

PYBIND11_MODULE(popconfirm, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("inner_context") = qd::from_import("qd_core", "inner_context");
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("popconfirm") =
        qd::make_function(qd::function_spec(kModule, "popconfirm", {qd::varkw("kwargs")}, "", kPopconfirmDoc), &popconfirm);
    // The real function accepts only **kwargs, so this text shows the options and their defaults
    // to the reader. Options it does not spell out, such as button_text and onconfirm, still pass
    // through **kwargs.
    qd::show_signature(m.attr("popconfirm"),
                       "(*, title='popconfirm', confirm_button_text='确认', cancel_button_text='取消', "
                       "confirm_button_type='primary', cancel_button_type='default', placement='top-start', data={}, "
                       "**kwargs)");
}
