// Text input: `input` (and its alias `text_input`) is an Element Plus input with an optional
// label above it; `textarea` is the same with multi-line defaults. A change and the Enter key
// both store the field's text; a field made with a number as its value stores numbers.
#include <pybind11/pybind11.h>

#include "common/call.hpp"
#include "common/form.hpp"
#include "common/late.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace py = pybind11;

namespace {

// Spelt out line by line: two lines end with a space.
constexpr const char *kTemplate =
    "\n"
    "        <div class=\"input-container\" :style=\"data.block ? 'display: block; margin-bottom: 16px; width: 100%;' "
    ": 'display: block; margin-bottom: 16px;'\"><div v-if=\"data.label\" style=\"margin-bottom: 8px; font-weight: "
    "normal; font-size: smaller; color: #606266;\">\n"
    "                {{ data.label }}\n"
    "            </div>\n"
    "            <el-input v-model=\"data.value\" \n"
    "            :style=\"data.block ? 'width: 100%;' + (data.custom_style || '') : ((data.custom_width ? 'width: ' + "
    "data.custom_width + ';' : 'width: 240px;') + (data.custom_style || ''))\" \n"
    "            :placeholder=\"data.placeholder\"\n"
    "            :autosize = \"data.autosize\"\n"
    "            :disabled = \"data.disabled\"\n"
    "            :maxlength = \"data.maxlength\"\n"
    "            :prefix-icon=\"data.prefix_icon\"\n"
    "            :rows = \"data.rows\"\n"
    "            :show-word-limit = \"data.show_word_limit\"\n"
    "            :clearable = \"data.clearable\"\n"
    "            :show-password = \"data.show_password\"\n"
    "            :size = \"data.size\"\n"
    "            :suffix-icon=\"data.suffix_icon\"\n"
    "            :type = \"data.type\"\n"
    "            :word-limit-position = \"data.word_limit_position\"\n"
    "            \\@change=\"(value) => onserver('onchange', value)\"\n"
    "            \\@keyup.enter=\"(e) => onserver('onsubmit', data.value)\"\n"
    "             />\n"
    "        </div>\n"
    "    ";

// The option lines the three text boxes share (adjacent literals, joined at compile time).
#define QD_INPUT_HEAD \
    "      label=\"\"            the text above the box (`title` is read when there is no `label`)\n" \
    "      value=\"\"            the text; a number here makes the box store what the user types as a\n" \
    "                          number when it reads as one\n" \
    "      placeholder=\"Please input\"\n"
// The option text is cut into head, middle and tail because each doc string below puts its own
// `type`, `block` and `rows` lines between the pieces. Each piece ends with a newline, so the raw
// string after it must begin with the full indent of an option line.
#define QD_INPUT_MIDDLE \
    "      width=\"\"            the width: a number of pixels or a CSS length\n" \
    "      style=\"\"            more inline CSS for the box\n" \
    "      disabled=False      read-only\n" \
    "      clearable=True      show a button that clears the text\n" \
    "      show_password=False show a button that reveals a password\n" \
    "      maxlength=\"\"        the longest text allowed\n" \
    "      show_word_limit=False  show the count against `maxlength`\n" \
    "      word_limit_position=\"inside\"\n"
#define QD_INPUT_TAIL \
    "      autosize=False      a textarea grows with its text: True (rows to rows+5) or [min_rows, max_rows]\n" \
    "      size=\"\"             \"large\", \"default\" or \"small\"\n" \
    "      prefix_icon=\"\"      an icon before the text (also given as `icon`)\n" \
    "      suffix_icon=\"\"      an icon after the text\n" \
    "      onchange=None       called with the event when the text changes (on leaving the box or Enter);\n" \
    "                          its `value` is the new text\n" \
    "      onsubmit=None       called the same way when the user presses Enter\n" \
    "      data={}             the dict that becomes the component's data; the options are written into it\n" \
    "    Other options are ignored.\n"

constexpr const char *kInputDoc = R"(
    A one-line text box (or, with type="textarea", a box of several lines), with a label above it.

    Options (all keyword, all optional; positional arguments are ignored):
)" QD_INPUT_HEAD R"(      type="text"         "text", "textarea", "password", "number", ...
      block=False         as wide as its container (else 240px, or `width`)
)" QD_INPUT_MIDDLE R"(      rows=2              the rows of a textarea
)" QD_INPUT_TAIL R"(
    Returns the component; `.value` is the current text, and writing it updates the page.

    Example:
        name = qd.input(label="Name", placeholder="Your name",
                        onsubmit=lambda e: qd.message(f"Hello {e.value}"))
    )";

constexpr const char *kTextInputDoc = R"(
    The same as `input`: a one-line text box with a label above it.

    Options (all keyword, all optional; positional arguments are ignored):
)" QD_INPUT_HEAD R"(      type="text"         "text", "textarea", "password", "number", ...
      block=False         as wide as its container (else 240px, or `width`)
)" QD_INPUT_MIDDLE R"(      rows=2              the rows of a textarea
)" QD_INPUT_TAIL R"(
    Returns the component; `.value` is the current text.

    Example:
        city = qd.text_input(label="City", value="Paris")
    )";

constexpr const char *kTextareaDoc = R"(
    A text box of several lines: `input` with type="textarea", block=True and rows=3 unless
    given otherwise.

    Options (all keyword, all optional; positional arguments are ignored):
)" QD_INPUT_HEAD R"(      type="textarea"     "text", "textarea", "password", "number", ...
      block=True          as wide as its container (False: 240px, or `width`)
)" QD_INPUT_MIDDLE R"(      rows=3              the rows of a textarea
)" QD_INPUT_TAIL R"(
    Returns the component; `.value` is the current text.

    Example:
        notes = qd.textarea(label="Notes", autosize=[3, 8],
                            onchange=lambda e: print(e.value))
    )";

// Text for display only: the functions themselves take `*args` and `**kwargs`, and the real
// defaults are the fallbacks inside `input`. A default changed there has to be changed here and in
// the doc strings too.
constexpr const char *kInputShown =
    "(*, label='', value='', placeholder='Please input', type='text', block=False, width='', style='', "
    "disabled=False, clearable=True, show_password=False, maxlength='', show_word_limit=False, "
    "word_limit_position='inside', rows=2, autosize=False, size='', prefix_icon='', suffix_icon='', "
    "onchange=None, onsubmit=None, data={}, **kwargs)";

// Differs from the text above in `type`, `block` and `rows`, the three defaults that `textarea`
// fills in before it hands over to `input`.
constexpr const char *kTextareaShown =
    "(*, label='', value='', placeholder='Please input', type='textarea', block=True, width='', style='', "
    "disabled=False, clearable=True, show_password=False, maxlength='', show_word_limit=False, "
    "word_limit_position='inside', rows=3, autosize=False, size='', prefix_icon='', suffix_icon='', "
    "onchange=None, onsubmit=None, data={}, **kwargs)";

constexpr const char *kModule = "quendal.qd_ui.input";

qd::ModuleNames names;  // vuetify, input

using qd::truthy;
using qd::form::Form;
using qd::form::HandlerSpec;

// A field whose value started as a number reads a numeric text as a number ("42" -> 42,
// "3.14" -> 3.14); any other field keeps the text exactly as typed.
py::object stored_text(py::handle value, py::handle kept) {
    // `numeric` is decided once, when `input` builds the field. Without it, or when the browser
    // sends something other than text, the value goes back untouched.
    if (!truthy(kept[py::str("numeric")]) || !PyUnicode_Check(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    // The dot picks the parser: "3.14" goes to the float one, "42" to the base-10 integer one.
    // "1e5" has no dot, so the integer parser refuses it and it stays text, while "1.5e3" becomes
    // 1500.0.
    PyObject *number =
        qd::contains(value, py::str(".")) ? PyFloat_FromString(value.ptr()) : PyLong_FromUnicodeObject(value.ptr(), 10);
    // Both parsers return a new reference, so it is taken over here rather than counted again.
    if (number) return py::reinterpret_steal<py::object>(number);
    // ValueError only means that the text is no number. Any other error, such as running out of
    // memory, is real and goes on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    // The pending error has to be cleared before a normal return, or Python would report a
    // function that returned a result with an error set.
    PyErr_Clear();
    // An emptied numeric field therefore stores "", and "12a" stays "12a"; a callback on a numeric
    // field can still meet text.
    return py::reinterpret_borrow<py::object>(value);
}

// `callback` is the key under which `input` keeps the user's function. The initializers must stay
// in the order in which HandlerSpec declares its members, as C++ requires.
const HandlerSpec kChange = {.names = &names,
                             .module = kModule,
                             .name = "myonchange",
                             .qualname = "input.<locals>.myonchange",
                             .callback = "onchange",
                             .event_step = qd::form::EventStep::None,
                             .convert = stored_text};

// Uses the same conversion as the change handler, so "42" in a numeric field is stored as 42
// whichever of the two events arrives. The template sends `data.value` here, because the key event
// itself carries no text value.
const HandlerSpec kSubmit = {.names = &names,
                             .module = kModule,
                             .name = "myonsubmit",
                             .qualname = "input.<locals>.myonsubmit",
                             .callback = "onsubmit",
                             .event_step = qd::form::EventStep::None,
                             .convert = stored_text};

// An int or a float, a bool not counting as a number.
bool is_number(py::handle value) {
    // Python's bool is a subclass of int, so True would pass the integer check; the bool test in
    // front keeps `value=True` from making the field numeric.
    return !PyBool_Check(value.ptr()) && (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()));
}

// `a` holds the positional arguments, which are not used, and then the keyword dict. Each option
// is read through the form: `put` fills the data that the template binds to, `keep` holds what the
// handlers need on the server.
py::object input(py::handle, py::tuple a) {
    Form form(a[1]);
    py::object label = form.get_first({"label", "title"}, py::str(""));
    py::object block = form.get("block", py::bool_(false));
    // A dict given as `data` becomes the component's data, so the writes come after this line in
    // order to land in it.
    form.use_data_option();
    form.put("label", label);
    form.put("block", block);

    py::object autosize = form.get("autosize", py::bool_(false));
    py::object rows = form.get("rows", py::int_(2));
    // The tests below look at the current values, while `autosize` and `rows` themselves stay as
    // given, so whatever matches neither case is passed on unchanged.
    py::object autosize_now = qd::form::current_value(autosize);
    py::object rows_now = qd::form::current_value(rows);
    // [3, 8] becomes minRows 3 and maxRows 8, the form Element Plus expects. Only a list of
    // exactly two counts; a tuple or a longer list is passed on as it came.
    if (PyList_Check(autosize_now.ptr()) && PyList_GET_SIZE(autosize_now.ptr()) == 2) {
        py::dict sizes;
        sizes["minRows"] = autosize_now[py::int_(0)];
        sizes["maxRows"] = autosize_now[py::int_(1)];
        autosize = sizes;
    } else if (autosize_now.is(py::handle(Py_True))) {
        // With the default `rows` of 2 this gives 2 to 7 rows, and with the 3 that `textarea`
        // sets, 3 to 8. The sum is a Python addition, so `rows` must be a number here; a text
        // raises TypeError.
        py::dict sizes;
        sizes["minRows"] = rows_now;
        sizes["maxRows"] = rows_now + py::int_(5);
        autosize = sizes;
    }
    form.put("autosize", autosize);

    form.put_option("disabled", py::bool_(false));
    py::object value = form.put_option("value", py::str(""));
    form.put_option("maxlength", py::str(""));
    form.put_option("placeholder", py::str("Please input"));
    // Whichever of the two names was used, the value lands under `prefix_icon`, the only one the
    // template reads.
    form.put("prefix_icon", form.get_first({"icon", "prefix_icon"}, py::str("")));
    form.put("rows", rows);
    form.put_option("show_password", py::bool_(false));
    form.put_option("show_word_limit", py::bool_(false));
    form.put_option("clearable", py::bool_(true));

    py::object size = form.get("size", py::str(""));
    // Only an object with a `value` attribute is changed, and in place, so its owner sees "" as
    // well. A plain text "default" has no such attribute and goes through as it is.
    if (qd::form::has_attribute(size, "value") && qd::equals(size.attr("value"), "default"))
        size.attr("value") = py::str("");
    form.put("size", size);
    form.put_option("suffix_icon", py::str(""));
    form.put_option("type", py::str("text"));
    form.put_option("word_limit_position", py::str("inside"));

    using namespace qd::form;
    // The template uses this only when `block` is false, and falls back to 240px when it is empty.
    form.put("custom_width", width_rule(current_value(form.get("width", py::str(""))), kIntegers | kTrueOnly));
    // The template appends this after the width, so a `width` inside `style` wins, since in CSS
    // the later declaration of a property counts.
    form.put("custom_style", form.get("style", py::str("")));

    // Judged from the value at creation: `value=5` makes a numeric field, `value="5"` a text
    // field. Later writes to the value do not change the mark, which `stored_text` reads on each
    // event.
    form.keep("numeric", py::bool_(is_number(current_value(value))));
    form.keep_option("onchange");
    form.keep_option("onsubmit");
    // The keys must match the names that the template passes to `onserver`.
    py::dict handlers;
    handlers["onchange"] = form.handler(kChange);
    handlers["onsubmit"] = form.handler(kSubmit);
    return form.build(names.get("vuetify"), kTemplate, handlers);
}

// Hands both argument groups on unchanged to the module's `input`, so the two functions cannot
// drift apart.
py::object text_input(py::handle, py::tuple a) { return qd::call(names.get("input"), a[0], a[1]); }

py::object textarea(py::handle, py::tuple a) {
    // `setdefault` leaves an option alone when the caller gave it: `textarea(rows=6)` keeps 6 and
    // gets only the type and the block width filled in.
    py::dict kwargs = a[1];
    kwargs.attr("setdefault")("type", "textarea");
    kwargs.attr("setdefault")("block", true);
    kwargs.attr("setdefault")("rows", 3);
    return qd::call(names.get("input"), a[0], kwargs);
}

}  // namespace

PYBIND11_MODULE(input, m) {
    names.bind(m);
    qd::form::import_names(m, false);
    // Gives each function the loose `*args, **kwargs` form that the bodies unpack as a[0] and
    // a[1], then attaches the readable signature.
    auto def = [&](const char *name, qd::Body body, const char *doc, const char *shown) {
        m.attr(name) = qd::show_signature(
            qd::make_function(qd::function_spec(kModule, name, {qd::varargs("args"), qd::varkw("kwargs")}, "", doc),
                              body),
            shown);
    };
    def("input", &input, kInputDoc, kInputShown);
    // Shows the signature of `input`, because `text_input` adds no defaults of its own.
    def("text_input", &text_input, kTextInputDoc, kInputShown);
    def("textarea", &textarea, kTextareaDoc, kTextareaShown);
}
