// Rating: an Element Plus row of stars.
#include <pybind11/pybind11.h>

#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"

namespace py = pybind11;

namespace {

// Builds an Element Plus star rating from keyword options alone. `rate` writes the display options
// or their defaults into a Form, whose data the template reads under the same names, and
// `build_one` joins the template, the data and the handler described by `kChange`. When the user
// picks a score, the browser sends `onchange` with the new number. `names` must be bound at module
// load before a call can look up `vuetify`.
constexpr const char *kTemplate = R"tpl(
        <el-rate v-model="data.value" 
        :allow-half = "data.allow_half"
        :clearable = "data.clearable"
        :colors = "data.colors"
        :disabled = "data.disabled"
        :disabled-void-icon = "data.disabled_void_icon"
        :icons = "data.icons"
        :show-text = "data.show_text"
        :show-score = "data.show_score"
        :score-template = "data.score_template"
        :size = "data.size"
        :text-color = "data.text_color"
        :texts = "Array.isArray(data.texts) ? data.texts : []"
        :void-icon = "data.void_icon"
        \@change="(value) => onserver('onchange', value)"
        />
    )tpl";

constexpr const char *kDoc = R"(
    创建评分组件

    参数:
    allow_half: 是否允许半选
    clearable: 是否可以再次点击清除
    disabled: 是否只读
    disabled_void_icon: 只读时未选中的图标
    colors: 图标颜色列表
    icons: 图标组件列表
    size: 尺寸
    show_text: 是否显示辅助文字
    show_score: 是否显示当前分数
    score_template: 分数显示模板
    text_color: 辅助文字的颜色
    texts: 辅助文字列表
    void_icon: 未选中的图标
    value: 当前分值
    onchange: 分值改变时的回调函数

    A row of stars the user clicks to give a score.

    Options (all keyword, all optional):
      value=0             the score shown, and the one the user picked last
      allow_half=False    allow half stars
      clearable=False     a second click on the current score clears it to 0
      disabled=False      read-only
      colors=["#f7ba2a"] * 3           the star colour for low, middle and high scores
      icons=["StarFilled"] * 3         the chosen-star icon for low, middle and high scores
      void_icon="Star"                 the icon of a star not chosen
      disabled_void_icon="StarFilled"  the same when disabled
      size=""             "large", "default" or "small"
      show_text=False     show the text of `texts` for the score beside the stars
      texts=[]            one text per star
      show_score=False    show the score itself, written by `score_template`
      score_template="{value} points"
      text_color=""       the colour of that text
      onchange=None       called with the event when the user picks a score;
                          its `value` is the new score
      data={}             the dict that becomes the component's data; the options
                          above are written into it
    Other options are ignored.

    Returns the component; writing `.value` updates the page.

    Example:
        r = qd.rate(value=3, allow_half=True,
                    onchange=lambda e: qd.message(f"{e.value} stars"))
    )";

constexpr const char *kModule = "quendal.qd_ui.rate";

qd::ModuleNames names;  // vuetify

using qd::form::EventStep;
using qd::form::Form;
using qd::form::HandlerSpec;

// With EventStep::None the callback gets the event without a handle_event_data step, which is why
// `rate` keeps no eventData and the module setup passes false to import_names.
const HandlerSpec kChange = {.names = &names,
                             .module = kModule,
                             .name = "myonchange",
                             .qualname = "rate.<locals>.myonchange",
                             .callback = "onchange",
                             .event_step = EventStep::None};

// Element Plus splits the score into three levels and takes one colour or icon for each, hence
// three entries. A new list is made per call, so two ratings do not share a default list that one
// caller might change.
py::list three(const char *text) { return py::list(py::make_tuple(text, text, text)); }

py::object rate(py::handle, py::tuple a) {
    Form form(a[0]);
    form.use_data_option();
    form.put_option("allow_half", py::bool_(false));
    form.put_option("clearable", py::bool_(false));
    form.put_option("disabled", py::bool_(false));
    form.put_option("disabled_void_icon", py::str("StarFilled"));
    form.put_option("colors", three("#f7ba2a"));
    form.put_option("icons", three("StarFilled"));
    form.put_option("size", py::str(""));
    form.put_option("show_text", py::bool_(false));
    form.put_option("show_score", py::bool_(false));
    // Element Plus puts the score in place of {value}: a score of 3 reads "3 points". The text
    // appears when show_score is on.
    form.put_option("score_template", py::str("{value} points"));
    form.put_option("text_color", py::str(""));
    // The template tests this with Array.isArray and falls back to an empty array, so a value that
    // does not reach the browser as an array gives no texts.
    form.put_option("texts", py::list());
    form.put_option("void_icon", py::str("Star"));
    // Zero means that no star is chosen; it is also what a clearable rating goes back to.
    form.put_option("value", py::int_(0));
    form.keep_option("onchange");

    return form.build_one(names.get("vuetify"), kTemplate, "onchange", kChange);
}

}  // namespace

PYBIND11_MODULE(rate, m) {
    names.bind(m);
    qd::form::import_names(m, false);
    // The options arrive as one **kwargs dict, which is a[0] in `rate`. The displayed signature
    // spells out the defaults a second time, so a default changed in `rate` must be changed here
    // too.
    m.attr("rate") = qd::show_signature(
        qd::make_function(qd::function_spec(kModule, "rate", {qd::varkw("kwargs")}, "", kDoc), &rate),
        "(*, value=0, allow_half=False, clearable=False, disabled=False, colors=['#f7ba2a', '#f7ba2a', '#f7ba2a'], "
        "icons=['StarFilled', 'StarFilled', 'StarFilled'], void_icon='Star', disabled_void_icon='StarFilled', "
        "size='', show_text=False, texts=[], show_score=False, score_template='{value} points', text_color='', "
        "onchange=None, data={}, **kwargs)");
}
