// Upload: an Element Plus upload control (a button, or a drop area with `drag`). The browser
// posts each file to the server's "/upload" and reports the endpoint's answer, the stored
// file's record, under "on_uploaded".
#include <pybind11/pybind11.h>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kTemplate = R"tpl(
        <el-upload v-model:file-list="data.value"
            action="/upload"
            :drag = "data.drag"
            :multiple = "data.multiple"
            :on-success = "(uploadFile) => onserver('on_uploaded', uploadFile)"
        >
            <template v-if="!data.drag">
                <el-button type="primary">Click to upload</el-button>
            </template>
            <template v-else>
                <el-icon class="el-icon--upload"><upload-filled /></el-icon>
                <div class="el-upload__text">
                Drop file here or <em>click to upload</em>
                </div>
            </template>
        </el-upload>
    )tpl";

constexpr const char *kDoc = R"(
    A file upload: a button (or, with `drag`, a drop area) that sends files to the server's
    upload folder.

    Options (all keyword, all optional):
      drag=False          a drop area instead of a button
      multiple=False      several files at once
      value=[]            the list of files shown
      width=""            a number of pixels or a CSS length
      onsuccess=None      called with the event once a file is stored; its `value` is a dict of
                          the stored file: "name", "size", "content_type", "path" and "url"
      data={}             the dict that becomes the component's data
    Other options are ignored.

    Returns the component; `.value` is the list of files shown.

    Example:
        qd.upload(drag=True,
                  onsuccess=lambda e: print(e.value["name"], e.value["path"]))
    )";

constexpr const char *kModule = "quendal.qd_ui.upload";

qd::ModuleNames names;  // vuetify

using qd::form::EventStep;
using qd::form::Form;
using qd::form::HandlerSpec;
using qd::form::Store;

// The event's value is the browser's copy of the endpoint's answer, which anyone can send: it
// only names the upload (by its media URL). The callback gets the server's own record of that
// upload, and only when this client made it; for any other event nothing is called.
py::object uploaded(const qd::form::HandlerSpec &spec, py::handle kept, py::handle event) {
    py::object record = names.get("stored_upload")(event.attr("value"));
    if (record.is_none()) return py::none();
    py::setattr(event, "value", record);
    return qd::form::call_callback(spec, kept[py::str("onsuccess")], event);
}

// Nothing is stored: the callback gets the event, whose value is the file's record.
const HandlerSpec kUploaded = {.names = &names,
                               .module = kModule,
                               .name = "myuploaded",
                               .qualname = "upload.<locals>.myuploaded",
                               .callback = "onsuccess",
                               .store = Store::Nothing,
                               .event_step = EventStep::None,
                               .body = uploaded};

py::object upload(py::handle, py::tuple a) {
    Form form(a[0]);
    form.use_data_option();
    form.put("width", qd::form::width_rule(form.get("width", py::str("")), qd::form::kIntegers));
    form.put_option("drag", py::bool_(false));
    form.put_option("multiple", py::bool_(false));
    form.put_option("value", py::list());
    form.keep_option("onsuccess");

    return form.build_one(names.get("vuetify"), kTemplate, "on_uploaded", kUploaded);
}

}  // namespace

PYBIND11_MODULE(upload, m) {
    names.bind(m);
    qd::form::import_names(m, false);
    m.attr("stored_upload") = qd::from_import("qd_core.utils", "stored_upload");
    m.attr("upload") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "upload", {qd::varkw("kwargs")}, "", kDoc), &upload),
        "(*, drag=False, multiple=False, value=[], width='', onsuccess=None, data={}, **kwargs)");
}
