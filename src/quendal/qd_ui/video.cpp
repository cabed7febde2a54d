// The video player: `video(src, **options)` registers a "video" record and returns a handle
// whose `src` reads and changes the source.
#include <pybind11/pybind11.h>

#include "common/common.hpp"
#include "common/record_handle.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Builds the video component as a record plus a handle object whose class carries one property.
// The `video` function puts the source both in the record's content and in its options, and the
// property then reads and writes the options entry through the handle. The class members are built
// once, in the module init, and kept in `handle_namespace`, so the init has to finish before
// `video` can make a handle.
constexpr const char *MODULE_NAME = "quendal.qd_ui.video";
constexpr const char *HANDLE_QUALNAME = "video.<locals>.myprops";

constexpr const char *VIDEO_DOC = R"doc(Put a video player on the page and return its handle.

    Options:
      src=""              the video's URL (used as given; serve local files under /static/ or
                          /media/)
      width="100%", height  the player's size
      poster              an image shown before playing
      controls=True       show the player's controls
      autoplay, loop, muted, playsinline   the player's flags (default False)
      preload="metadata"  "none", "metadata" or "auto"
    Other options are kept with the component's options.

    Returns the player's handle; writing `.src` changes the video.

    Example:
        v = qd.video("https://example.org/clip.mp4", width=480, muted=True, loop=True)
    )doc";

qd::ModuleNames names;  // getcm, props
// Holds a reference that the module init releases to it and that is not given back, so the
// namespace lives as long as the process.
PyObject *handle_namespace = nullptr;

py::object G(const char *name) { return names.get(name); }

py::object handle_init(py::handle, py::tuple v) { return qd::handle::init(names, v); }

py::object src_get(py::handle, py::tuple v) { return qd::handle::options(names, v[0])[py::str("src")]; }

// The new source has to be in the options before `update_cm` runs, since that call takes no
// arguments and can only work from what is stored.
py::object src_set(py::handle, py::tuple v) {
    qd::handle::options(names, v[0])[py::str("src")] = v[1];
    v[0].attr("update_cm")();
    return py::none();
}

// video's values: src, kwargs. The source is stored as given: it is taken for a URL.
py::object video(py::handle, py::tuple v) {
    py::dict options = v[1];
    // Reading `.src` looks the key up in the options without a default, so it is stored here even
    // when it is the empty string.
    options["src"] = v[0];
    py::dict content;
    content["src"] = v[0];
    content["options"] = options;
    py::object record = G("getcm")().attr("add_component")("video", "content"_a = content);
    return qd::handle::make(names, "myprops", handle_namespace, MODULE_NAME, HANDLE_QUALNAME, record);
}

}  // namespace

PYBIND11_MODULE(video, m) {
    names.bind(m);
    m.attr("getcm") = qd::from_import("quendal.qd_core", "getcm");
    m.attr("props") = qd::from_import("quendal.qd_core.component", "props");
    py::dict ns;
    ns["__init__"] =
        qd::make_function(qd::method_spec(MODULE_NAME, HANDLE_QUALNAME, "__init__", {qd::arg("res")}), handle_init);
    std::string qual = std::string(HANDLE_QUALNAME) + ".src";
    ns["src"] = qd::make_property(
        qd::make_function(qd::function_spec(MODULE_NAME, "src", {qd::arg("self")}, qual,
                                            "The video's URL; writing it loads another video."),
                          src_get),
        qd::make_function(qd::function_spec(MODULE_NAME, "src", {qd::arg("self"), qd::arg("value")}, qual), src_set));
    // `release` gives up the local owner without dropping the reference; a plain `ptr()` would
    // leave a dangling pointer once `ns` goes out of scope.
    handle_namespace = ns.release().ptr();
    m.attr("video") =
        qd::make_function(qd::function_spec(MODULE_NAME, "video", {qd::arg("src", py::str("")), qd::varkw("kwargs")},
                                            "", VIDEO_DOC),
                          video);
}
