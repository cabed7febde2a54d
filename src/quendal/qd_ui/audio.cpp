// The audio player: `audio(src, ...)` registers an "audio" record (the source may be a reactive
// binding) and returns a handle with the source, playback commands and upload callbacks.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/common.hpp"
#include "common/record_handle.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Sorts the arguments of `audio()` into a record for the page and wraps that record in a Python
// handle. Upload callbacks go to the record's handlers, the rest to its options. Afterwards the
// handle works in two ways: `.src` reads and writes the stored options, with `update_cm` called
// after a write, while the playback commands leave the options alone and send a "call_method"
// message. The handle's members come from one namespace dict, built at the end of module init and
// used by each call of `audio()`.
constexpr const char *MODULE_NAME = "quendal.qd_ui.audio";
// The qualified name makes the handle's class look like one defined inside `audio()`; the methods
// and the `src` property build their own names from it.
constexpr const char *HANDLE_QUALNAME = "audio.<locals>.myprops";

constexpr const char *AUDIO_DOC = R"doc(Put an audio player on the page and return its handle.

    Options:
      src=""              the sound: a URL, or a local file's path (served by the app under
                          /media/); a state value keeps it in step
      minimal=False       a small 300px player
      show_wave=False     draw the sound's wave under the player while it plays
      downloadable=False  a "Download" link
      block=False         as wide as its container
      width               the player's width
      onsuccess=None      with `onreset`: a file box beside the player to upload a sound, which
                          then plays; called with the event once stored, its `value` the stored
                          file ("name", "size", "path", "url", ...)
      onreset=None        called when the user presses "Reset" after an upload
    Other options are kept with the component's options.

    Returns the player's handle: writing `.src` changes the sound; `play()`, `pause()`,
    `stop()`, `reload()` and `seek(seconds=0)` act on the player in the browser, and
    `on_upload_success(fn)` / `on_upload_reset(fn)` set those handlers.

    Example:
        a = qd.audio("sounds/bell.mp3", show_wave=True)
        qd.button("Ring", onclick=a.play)
    )doc";

qd::ModuleNames names;  // getcm, send_message, props
// A raw pointer that owns one reference, set once in the module init and never released. A static
// `py::object` would drop its reference at process exit, when the interpreter may already be gone.
PyObject *handle_namespace = nullptr;

// Fetches a name when the calling function runs, so it must be set on the module by then.
py::object G(const char *name) { return names.get(name); }

// Imports the converter on each use instead of at module load.
py::object convert_path() { return qd::from_import("qd_core.utils", "convertPath2Url"); }

// A reactive binding of the state layer, known by its type's name alone.
bool is_binding(py::handle value) {
    // Looks for the text in `str(type(value))`, which for a class also holds its module path, so
    // the state layer's type need not be imported here.
    py::str type_text(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(value.ptr()))));
    return qd::contains(type_text, py::str("StatePropBinding"));
}

py::object handle_init(py::handle, py::tuple v) { return qd::handle::init(names, v); }

// Reads the same options entry that src_set writes, so a source just assigned is what comes back.
py::object src_get(py::handle, py::tuple v) { return qd::handle::options(names, v[0])[py::str("src")]; }

py::object src_set(py::handle, py::tuple v) {
    py::object value = convert_path()(v[1]);
    // The new address has to be stored before `update_cm` runs, or the update would still find the
    // old one.
    qd::handle::options(names, v[0])[py::str("src")] = value;
    v[0].attr("update_cm")();
    return py::none();
}

// reload, play, pause, stop: the method name sent is the state.
py::object plain_command(py::handle method, py::tuple v) {
    // `method` is the state given to handle_method, so one body serves four commands: for
    // `a.pause()` it is "pause".
    G("send_message")("call_method", qd::handle::command(v[0], method));
    return py::none();
}

// Needs its own body because it carries a value: `a.seek(30)` sends the "seek" command with
// `seconds` set to 30.
py::object seek(py::handle, py::tuple v) {
    py::dict payload = qd::handle::command(v[0], py::str("seek"));
    payload["seconds"] = v[1];
    G("send_message")("call_method", payload);
    return py::none();
}

// on_upload_success, on_upload_reset: the state is the handler key.
py::object event_setter(py::handle key, py::tuple v) { return qd::handle::set_handler(names, v[0], key, v[1]); }

// audio's values: src, minimal, show_wave, downloadable, kwargs.
py::object audio(py::handle, py::tuple v) {
    // This is the caller's keyword dict itself, not a copy: the pops and writes below change it,
    // and it ends up as the record's "options".
    py::dict options = v[4];
    // Both callbacks are popped whether or not they can be called, so no Python function stays
    // among the options.
    py::object onsuccess = qd::pop_option(options, "onsuccess");
    py::object onreset = qd::pop_option(options, "onreset");
    py::object handlers = py::none();
    // A callback that is not callable, such as the default None, is left out. With neither usable,
    // `handlers` stays None and not an empty dict.
    bool success_ok = PyCallable_Check(onsuccess.ptr()), reset_ok = PyCallable_Check(onreset.ptr());
    if (success_ok || reset_ok) {
        py::dict h;
        if (success_ok) h["audio-upload-success"] = onsuccess;
        if (reset_ok) h["audio-upload-reset"] = onreset;
        handlers = h;
    }
    options["minimal"] = v[1];
    options["show_wave"] = v[2];
    options["downloadable"] = v[3];
    // `block` is taken out and turned into a width, which replaces one the caller gave: block=True
    // with width=300 gives "100%".
    if (qd::truthy(qd::pop_option(options, "block", py::bool_(false)))) options["width"] = "100%";
    py::object convert = convert_path();
    // A binding is passed on as it is, since converting it to a URL would lose its link to the
    // state; other values go through convertPath2Url.
    py::object source = is_binding(v[0]) ? py::reinterpret_borrow<py::object>(v[0]) : convert(v[0]);
    options["src"] = source;

    py::dict content;
    // The source is stored twice, here and in the options; the handle's `src` property works on
    // the options.
    content["src"] = source;
    content["options"] = options;
    py::object record = G("getcm")().attr("add_component")("audio", "content"_a = content, "handlers"_a = handlers);
    return qd::handle::make(names, "myprops", handle_namespace, MODULE_NAME, HANDLE_QUALNAME, record);
}

// Hands `urlparse` to the shared helper, imported at the time of the call.
py::object url_type(py::handle, py::tuple v) {
    return qd::handle::url_type(qd::from_import("urllib.parse", "urlparse"), v[0]);
}

// `params` leaves out `self`, yet the bodies find the handle in v[0] and the first listed
// parameter in v[1]. `state` reaches the body as its first argument.
py::object handle_method(const char *name, std::vector<qd::Param> params, qd::Body body,
                         py::object state = py::none(), const char *doc = nullptr) {
    return qd::make_function(qd::method_spec(MODULE_NAME, HANDLE_QUALNAME, name, std::move(params), doc), body,
                             std::move(state));
}

// The handle's commands, as help() shows them.
const char *command_doc(const std::string &name) {
    if (name == "reload") return "Loads the player's sound again.";
    if (name == "play") return "Starts playing.";
    if (name == "pause") return "Pauses; play() resumes.";
    // Whatever is not matched above gets the text for "stop", so a new command needs a line of its
    // own.
    return "Stops and goes back to the start.";
}

py::dict make_handle_namespace() {
    py::dict ns;
    ns["__init__"] = handle_method("__init__", {qd::arg("res")}, handle_init);
    std::string qual = std::string(HANDLE_QUALNAME) + ".src";
    // These two use function_spec, so unlike the methods made by handle_method they list `self`
    // themselves.
    ns["src"] = qd::make_property(
        qd::make_function(qd::function_spec(MODULE_NAME, "src", {qd::arg("self")}, qual,
                                            "The sound's address; writing a path or URL loads it."),
                          src_get),
        qd::make_function(qd::function_spec(MODULE_NAME, "src", {qd::arg("self"), qd::arg("value")}, qual), src_set));
    // The name serves three times: as the attribute, as the command sent to the browser and as the
    // key to its help text.
    for (const char *name : {"reload", "play", "pause", "stop"})
        ns[name] = handle_method(name, {}, plain_command, py::str(name), command_doc(name));
    ns["seek"] = handle_method("seek", {qd::arg("seconds", py::int_(0))}, seek, py::none(),
                               "Moves the player to `seconds` from the start.");
    // The state is the handler key, the same text `audio()` uses in its table, so setting a
    // callback later addresses the same event.
    ns["on_upload_success"] =
        handle_method("on_upload_success", {qd::arg("callback")}, event_setter, py::str("audio-upload-success"),
                      "Sets the handler called when a sound uploaded in the player is stored; returns the handle.");
    ns["on_upload_reset"] =
        handle_method("on_upload_reset", {qd::arg("callback")}, event_setter, py::str("audio-upload-reset"),
                      "Sets the handler called when the user resets an upload; returns the handle.");
    return ns;
}

}  // namespace

PYBIND11_MODULE(audio, m) {
    names.bind(m);
    m.attr("getcm") = qd::from_import("quendal.qd_core", "getcm");
    m.attr("send_message") = qd::from_import("quendal.qd_core", "send_message");
    m.attr("props") = qd::from_import("quendal.qd_core.component", "props");
    m.attr("url_type") = qd::make_function(
        qd::function_spec(MODULE_NAME, "url_type", {qd::arg("url")}, "",
                          "\"http/https\" when `url` is an http or https address, else \"file\"."),
        url_type);
    // The order of these parameters fixes the indexes `audio()` reads: `src` is v[0] and the
    // collected keywords are v[4].
    m.attr("audio") =
        qd::make_function(qd::function_spec(MODULE_NAME, "audio",
                                            {qd::arg("src", py::str("")), qd::arg("minimal", py::bool_(false)),
                                             qd::arg("show_wave", py::bool_(false)),
                                             qd::arg("downloadable", py::bool_(false)), qd::varkw("kwargs")},
                                            "", AUDIO_DOC),
                          audio);
    // Shows `block`, `onsuccess` and `onreset` by name although they arrive in the collected
    // keywords.
    qd::show_signature(m.attr("audio"),
                       "(src='', minimal=False, show_wave=False, downloadable=False, *, block=False, onsuccess=None, "
                       "onreset=None, **kwargs)");
    // release() gives up ownership without dropping the reference, which keeps the dict alive for
    // later calls of `audio()`.
    handle_namespace = make_handle_namespace().release().ptr();
}
