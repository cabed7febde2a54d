// Dialog: a modal dialog whose body is filled from a `with` block; `open` and `close` show and
// hide it, and its closing reports whether "Confirm" was the last button pressed.
#include <pybind11/pybind11.h>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

constexpr const char *kModule = "quendal.qd_ui.dialog";

// `confirm` is reset as the dialog opens, so a later close by Escape or the close button is
// not reported as the confirmation an earlier opening ended with. The dialog reports `closed`
// before it hands back its model value, so `closed` marks it hidden first: the event then tells
// the page that the server's copy is hidden too, and a later `open` shows it again. Until the
// first `open` the dialog is open only inside its hidden wrapper (so that its body exists for
// the children): Escape must not close it then, or the page would hear of a close nobody saw.
constexpr const char *kDialogTemplate = R"tpl(
<div :style="{ display: data.dialogInited ? 'contents' : 'none' }">
  <!-- 对话框组件 -->
  <el-dialog
    :model-value="data.dialogVisible"
    @update:model-value="data.dialogVisible = $event"
    v-bind="data.options"
    :close-on-press-escape="data.dialogInited && data.options['close-on-press-escape'] !== false"
    \@open="data.confirm = false"
    \@closed="data.dialogVisible = false; onserver('onclose', data.confirm);"
  >
    <!-- 使用同一个数据容器引用 -->
    <div ref="dialogContent" data-content="true" style="padding: 20px;"></div>
    <template #footer>
      <div class="dialog-footer">
        <el-button \@click="data.dialogVisible = false; data.confirm = false">Cancel</el-button>
        <el-button type="primary" \@click="data.dialogVisible = false; data.confirm = true">
          Confirm
        </el-button>
      </div>
    </template>
  </el-dialog>
</div>
)tpl";

constexpr const char *kDialogDoc = R"doc(
    A dialog with Cancel and Confirm buttons, hidden until its `open()` is called; the
    components made in its `with` block go into it.

    Options:
      title="对话框"      the title bar's text
      width="50%"         the dialog's width
      destroy_on_close=False
      onclose=None        called with the event when the dialog has closed; its `value` is True
                          when the user pressed Confirm, else False
      handlers={}         more event handlers of the component (`onclose` is added to them)
      data={}             the dict that becomes the component's data
    Other options (modal=False, draggable=True, close_on_click_modal=False, append_to_body=True,
    ...) become attributes of the dialog, "_" read as "-".

    Returns the component, a context manager, with `open()` and `close()`.

    Example:
        dlg = qd.dialog("Delete?", onclose=lambda e: e.value and qd.message("deleted"))
        with dlg:
            qd.write("This cannot be undone.")
        qd.button("Delete", onclick=dlg.open)
    )doc";

qd::ModuleNames names;

// Every write goes through the component's `data` property, which first hands any pending
// change to the session core; the last read pushes the final write too, since nothing else
// may be pending to carry it.
void push(py::handle component) { py::object(component.attr("data")); }

py::object open_dialog(py::handle component, py::tuple) {
    py::object data = component.attr("data");
    data["confirm"] = py::bool_(false);
    data["dialogVisible"] = py::bool_(true);
    py::object(component.attr("data"))["dialogInited"] = py::bool_(true);
    push(component);
    return py::none();
}

py::object close_dialog(py::handle component, py::tuple) {
    py::object(component.attr("data"))["dialogVisible"] = py::bool_(false);
    push(component);
    return py::none();
}

py::object dialog(py::handle, py::tuple args) {
    py::handle title = args[0];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[1]);
    py::object onclose = qd::pop_option(kwargs, "onclose");
    py::object handlers = qd::read_option(kwargs, "handlers", py::dict());
    py::object data = qd::data_option(kwargs);

    data["dialogVisible"] = py::bool_(true);
    data["dialogInited"] = py::bool_(false);
    data["confirm"] = py::bool_(false);
    py::dict options = layout::hyphenated(kwargs, {"data", "handlers"});
    layout::set_default(options, "width", py::str("50%"));
    layout::set_default(options, "destroy-on-close", py::bool_(false));
    options["title"] = title;
    data["options"] = options;
    if (qd::truthy(onclose)) handlers["onclose"] = onclose;

    py::object component = layout::register_component(names, kDialogTemplate, data, handlers);
    component.attr("open") =
        qd::make_function(qd::function_spec(kModule, "open", {}, "dialog.<locals>.open", "Shows the dialog."),
                          &open_dialog, component);
    component.attr("close") =
        qd::make_function(qd::function_spec(kModule, "close", {}, "dialog.<locals>.close", "Hides the dialog."),
                          &close_dialog, component);
    return component;
}

}  // namespace

PYBIND11_MODULE(dialog, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("dialog") = qd::show_signature(
        qd::make_function(
            qd::function_spec(kModule, "dialog", {qd::arg("title", py::str("对话框")), qd::varkw("kwargs")}, "",
                              kDialogDoc),
            &dialog),
        "(title='对话框', *, width='50%', destroy_on_close=False, onclose=None, handlers={}, data={}, **kwargs)");
}
