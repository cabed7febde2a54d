// `rawpane(srcdoc, height="auto")`: HTML text, or the page at a URL, in a full-width iframe.
// With the height "auto" the frame is sized to its content when it loads and once more at the
// first change of its document.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kModule = "quendal.qd_ui.rawpane";

constexpr const char *kRawpaneDoc =
    "\n"
    "    类似 iframe 的组件，用于显示一段 HTML 内容或一个外部网页\n"
    "    \n"
    "    参数:\n"
    "    - srcdoc: HTML 内容文本，默认为 None\n"
    "    - height: 高度（像素），默认为 \"auto\"，按内容自动调整\n"
    "    - src: 外部网页地址，默认为空\n"
    "    - border: 是否显示边框，默认为 True\n"
    "    \n"
    "    返回:\n"
    "    - 渲染后的 iframe 组件\n"
    "    \n"
    "    A box that shows a page of HTML (`srcdoc`) or another web page (`src`), like an iframe.\n"
    "\n"
    "    Options:\n"
    "      srcdoc=None         the HTML to show\n"
    "      height=\"auto\"       the height in pixels; \"auto\" fits the content (up to 1200px)\n"
    "      src=\"\"              the address of a page to show instead\n"
    "      border=True         a thin grey border\n"
    "    Other options are ignored.\n"
    "\n"
    "    Returns the component.\n"
    "\n"
    "    Example:\n"
    "        qd.rawpane(\"<h3>Report</h3><p>All good.</p>\", height=120)\n"
    "    ";

constexpr const char *kTemplate = R"qd(
        <iframe id="myIframe" :srcdoc="data.srcdoc" :src="data.src" :onload="data.js" :style="data.style"></iframe>
    )qd";

// Static content never changes its document, so waiting for a change alone would leave the frame
// at the browser's default height: it is sized once at load, then the observer takes over. The
// height is that of the frame document's root box, which holds the body's margins too; the body's
// own scroll height leaves them out and cuts the last line off.
constexpr const char *kAutoHeightScript = R"qd(
        var iframe = this;
        var only = false;
        var fit = function() {
            var root = iframe.contentWindow.document.documentElement;
            iframe.style.height = Math.ceil(root.getBoundingClientRect().height) + 5 + 'px';
        };
        // 加载后先按内容调整一次高度
        fit();
        var observer = new MutationObserver(function() {
            // 每次 DOM 变动时调整高度
            if(!only){
                fit();
                only = true;
            }
        });

        // 观察 iframe 内部的 DOM 变动
        observer.observe(iframe.contentWindow.document.body, {
            childList: true,
            subtree: true
        });
    )qd";

qd::ModuleNames names;  // vuetify

// rawpane(srcdoc=None, height="auto", **kwargs)
py::object rawpane_body(py::handle, py::tuple v) {
    py::object srcdoc = v[0], height = v[1];
    py::dict kwargs = v[2];
    py::object src = qd::read_option(kwargs, "src", py::str(""));
    bool auto_height = qd::equals(height, "auto");

    py::dict data;
    data["srcdoc"] = srcdoc;
    data["src"] = src;
    data["js"] = auto_height ? kAutoHeightScript : "";
    const char *border =
        qd::truthy(qd::read_option(kwargs, "border", py::bool_(true))) ? "border: 1px solid #ccc" : "border: none";
    // "auto" fixes no height of its own: the script sets it from the content.
    py::str height_part = auto_height ? py::str("") : py::str("height: ") + py::str(height) + py::str("px; ");
    data["style"] = py::str("width: 100%; ") + height_part + py::str(border) + py::str("; max-height:1200px");
    return names.get("vuetify")(kTemplate, py::arg("data") = data);
}

}  // namespace

PYBIND11_MODULE(rawpane, m) {
    names.bind(m);
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("rawpane") = qd::make_function(
        qd::function_spec(kModule, "rawpane",
                          {qd::arg("srcdoc", py::none()), qd::arg("height", py::str("auto")), qd::varkw("kwargs")}, "",
                          kRawpaneDoc),
        rawpane_body);
    qd::show_signature(m.attr("rawpane"),
                       "(srcdoc=None, height='auto', *, src='', border=True, **kwargs)");
}
