// Markdown that the browser renders, with slots: `{slot}`, `{slot#id}`, `{slot#id#tip}` and empty
// `<span id="...">` elements become places where a `with` block mounts other components.
//
// The markers are found with the interpreter's `re`, so the patterns mean exactly what they say
// in Python. Fenced code is split off first and never touched.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kModule = "quendal.qd_ui.markdown";

// The capturing group makes `re.split` keep the fences in its result, and markdown_body relies on
// that to tell prose from code by position. A fence that is never closed does not match, so its
// text counts as prose.
constexpr const char *kCodeBlockPattern = R"qd((```[\s\S]*?```))qd";
// Group 1 is the id, up to the next `#` or `}`, and group 2 is the tip, up to the first `}`.
// `{slot#total#Sum}` gives "total" and "Sum", `{slot#total}` gives an empty tip, and `{slot#}`
// gives an empty id. A tip cannot contain `}` or span lines.
constexpr const char *kSlotPattern = R"qd(\{slot#([^#\}]*)#?(.*?)\})qd";
constexpr const char *kAnonymousSlotPattern = R"qd(\{slot\})qd";
// Matches only an empty span whose sole attribute is `id`. The spans written for `{slot#...}`
// markers start with a class and do not match, while those written for a bare `{slot}` do.
constexpr const char *kSpanPattern = R"qd(<span\s+id\s*=\s*["\']([^"\']+)["\']\s*>\s*</span>)qd";

constexpr const char *kMarkdownDoc =
    "\n"
    "    创建Markdown组件\n"
    "    \n"
    "    参数:\n"
    "    - markdown_text: Markdown文本内容\n"
    "    - className: 额外的CSS类名（可选）\n"
    "    - **kwargs: 其他Markdown属性\n"
    "    \n"
    "    返回:\n"
    "    - Markdown组件的props对象，包含container方法用于嵌入组件\n"
    "    \n"
    "    Markdown text shown as formatted text (headings, lists, tables, code, links).\n"
    "\n"
    "    A marker `{slot}` or `{slot#name}` in the text (outside code blocks) leaves a place where\n"
    "    components can go: `with m.slot(\"name\"):` (or `m.slot(index=0)`, or `m[\"name\"]`) puts the\n"
    "    components made in the block there.\n"
    "\n"
    "    Options:\n"
    "      markdown_text       the text (required; other values are written by their str())\n"
    "      className=None      extra CSS classes of the block (also `class`)\n"
    "      style               inline CSS of the block\n"
    "    Other options are kept with the component.\n"
    "\n"
    "    Returns the component; `.slot(id=None, index=None)` gives a slot's container and\n"
    "    `.containers` lists them in order.\n"
    "\n"
    "    Example:\n"
    "        m = qd.markdown(\"# Report\\nThe total is {slot#total}.\")\n"
    "        with m.slot(\"total\"):\n"
    "            qd.tag(\"42\", type=\"success\")\n"
    "    ";

constexpr const char *kMdDoc =
    "\n"
    "    markdown函数的别名\n"
    "    \n"
    "    参数:\n"
    "    - html: Markdown文本内容\n"
    "    - **kwargs: 其他Markdown属性\n"
    "    \n"
    "    返回:\n"
    "    - Markdown组件的props对象，包含container方法用于嵌入组件\n"
    "    \n"
    "    The same as `markdown`, with the text as `html`; it takes the same options.\n"
    "\n"
    "    Example:\n"
    "        qd.md(\"**bold** and *italic*\")\n"
    "    ";

constexpr const char *kHtmlDoc = "直接实现 html 组件功能，避免循环导入\n\n"
    "    Raw HTML put on the page as it is (no escaping: never pass it text from users).\n"
    "\n"
    "    Options:\n"
    "      html_content        the HTML (required)\n"
    "      visible=True        shown or hidden\n"
    "      handlers=None       event handlers of the component\n"
    "      is_root_style=False its CSS applies to the whole page\n"
    "\n"
    "    Returns the component.\n"
    "\n"
    "    Example:\n"
    "        qd.html(\"<hr><small>Made with care</small>\")\n"
    "    ";

constexpr const char *kSlotDoc = R"doc(
    The container of a slot of this text: the one named `id`, or the one at `index` (IndexError
    outside them); with neither, the first not used yet (ValueError when none is left). A name
    not in the text makes a new container, placed after the text.
    )doc";

qd::ModuleNames names;  // getcm, props, inner_context, re, markdown: read at each call

py::str slot_name(py::handle index) { return py::str("slot_{}").attr("format")(index); }

// ======================================================================== html

py::object html_body(py::handle, py::tuple v) {
    py::dict content;
    // The indexes into `v` follow the argument order declared for `html` in the module init. The
    // handlers, v[2], are not part of the content and go to add_component as their own argument.
    content["html"] = v[0];
    content["visible"] = v[1];
    content["is_root_style"] = v[3];
    py::object record = names.get("getcm")().attr("add_component")("html", content, v[2]);
    return names.get("props")(record);
}

// ======================================================================== the slot accessor

// The accessor's state, one per markdown component: the handle, the component id and the slot
// lists, all in one Python object so that the collector sees the handle <-> accessor cycle.
py::object make_slot(py::handle owner_id, py::handle slot_id) {
    return names.get("inner_context")(owner_id, slot_id, slot_id, py::arg("owner") = "markdown");
}

// The set is created on first use and kept on the handle, so every way of reaching a slot shares
// one record of what is taken. Marking the same id twice changes nothing.
void mark_used(py::handle handle, py::handle slot_id) {
    if (!py::hasattr(handle, "_used_containers")) py::setattr(handle, "_used_containers", py::set());
    handle.attr("_used_containers").attr("add")(slot_id);
}

// slot(id=None, index=None)
py::object slot_body(py::handle state, py::tuple v) {
    py::object id = v[0], index = v[1];
    py::object handle = state["handle"];
    py::list ids = state["ids"], refs = state["refs"];
    py::dict by_id = state["by_id"];
    // An integer index wins over an id when both are given. A Python bool passes this check too,
    // so `index=True` means 1.
    if (PyLong_Check(index.ptr())) {
        py::int_ size(py::len(refs));
        // Negative indexes are refused here, so -1 does not count from the end as it would on a
        // Python list.
        if (qd::compare(index, Py_GE, py::int_(0)) && qd::compare(index, Py_LT, size)) {
            // `ids` and `refs` are filled in step, so one index selects both the id to mark and
            // its container.
            mark_used(handle, ids[index]);
            return refs[index];
        }
        throw py::index_error("Slot index out of range");
    }
    // None and the empty string both count as no id.
    if (!qd::truthy(id)) {
        py::object used = py::getattr(handle, "_used_containers", py::set());
        // A dict iterates in insertion order, so this hands out slots in the order of `ids`. With
        // slots a and b, `slot("b")` followed by `slot()` gives a, and a further `slot()` raises
        // ValueError.
        for (auto key : by_id) {
            if (qd::contains(used, key.first)) continue;
            mark_used(handle, key.first);
            return by_id[key.first];
        }
        throw py::value_error("No available containers");
    }
    if (by_id.contains(id)) {
        mark_used(handle, id);
        return by_id[id];
    }
    // The new container is stored under its name, so asking again returns the same one. It is not
    // added to `refs`, so neither an index nor `.containers` reaches it.
    py::object made = make_slot(state["owner_id"], id);
    by_id[id] = made;
    mark_used(handle, id);
    return made;
}

// __getitem__(key): the key is a slot id.
py::object getitem_body(py::handle state, py::tuple v) { return state(v[0]); }

// ======================================================================== markdown

// One prose piece with its markers replaced; the slot ids found are appended to `ids`.
py::object replace_markers(py::object piece, py::list ids, long &slot_index) {
    py::object re = names.get("re");
    py::object original = piece;
    // The search runs over the unchanged original while `piece` is rewritten, so the replacements
    // cannot disturb the iteration.
    for (auto match : re.attr("finditer")(kSlotPattern, original)) {
        py::object given = match.attr("group")(1), tip = match.attr("group")(2);
        py::object slot_id = given;
        // The number advances only when a name is generated. `slot_index` is a reference held by
        // the caller, so numbering continues from one prose piece to the next.
        if (!qd::truthy(given)) slot_id = slot_name(py::int_(slot_index++));
        ids.append(slot_id);
        // The id and the tip are the application's text: escaped for a double-quoted attribute, so
        // a quote in a tip cannot end the span early.
        py::str span =
            qd::truthy(tip)
                ? py::str("<span class=\"slot-container\" id=\"{}\" data-tip=\"{}\"></span>")
                      .attr("format")(qd::html_escaped(slot_id), qd::html_escaped(tip))
                : py::str("<span class=\"slot-container\" id=\"{}\"></span>").attr("format")(qd::html_escaped(slot_id));
        // The count of 1 matters when the same marker occurs twice: matches come left to right, so
        // each one replaces the leftmost copy still standing.
        piece = piece.attr("replace")(match.attr("group")(0), span, 1);
    }
    // Bare markers are handled after the `{slot#...}` ones, so within a piece they come later in
    // `ids` wherever they stand. For `{slot} {slot#a}` the ids are a, slot_0, and index 0 is a.
    // The loop ends because each pass removes one marker and inserts none.
    while (qd::truthy(re.attr("search")(kAnonymousSlotPattern, piece))) {
        py::str slot_id = slot_name(py::int_(slot_index));
        ids.append(slot_id);
        piece = piece.attr("replace")("{slot}", py::str("<span id=\"{}\"></span>").attr("format")(slot_id), 1);
        ++slot_index;
    }
    return piece;
}

// markdown(markdown_text, **kwargs)
py::object markdown_body(py::handle, py::tuple v) {
    py::object text = v[0];
    py::dict kwargs = v[1];

    py::object class_name = qd::pop_option(kwargs, "className");
    py::dict options = kwargs.attr("copy")();
    if (qd::truthy(class_name)) options["className"] = class_name;

    // A value that is not a string gets a zero-width space after its text, so 42 is stored as "42"
    // plus one invisible character.
    if (!PyUnicode_Check(text.ptr())) text = py::str(text) + py::str("\u200b");

    long slot_index = 0;
    py::list ids;
    // Prose lands at even positions and fences at odd ones: "a ```x``` b" splits into "a ",
    // "```x```" and " b". Text that opens with a fence still has an empty string at 0, so stepping
    // by 2 visits prose only.
    py::list pieces = names.get("re").attr("split")(kCodeBlockPattern, text);
    for (size_t i = 0; i < pieces.size(); i += 2) pieces[i] = replace_markers(pieces[i], ids, slot_index);
    py::object joined = py::str("").attr("join")(pieces);

    // With a single group, `findall` returns the ids themselves. The membership test skips bare
    // markers already listed, as their spans match again, and lists a repeated handwritten id
    // once. Ids found here follow those of all markers.
    for (auto found : names.get("re").attr("findall")(kSpanPattern, joined))
        if (!qd::contains(ids, found)) ids.append(found);

    py::dict content;
    content["markdown"] = joined;
    content["options"] = options;
    // The component has to be added before the slots are made, because each container is created
    // with the id from this record.
    py::object record = names.get("getcm")().attr("add_component")("markdown", content, py::none());
    py::object handle = names.get("props")(record);

    py::object owner_id = record["id"];
    py::dict by_id;
    py::list refs;
    for (auto slot_id : ids) {
        py::object made = make_slot(owner_id, slot_id);
        by_id[slot_id] = made;
        refs.append(made);
    }

    // The accessor keeps these same objects rather than copies, so a container that slot_body adds
    // to `by_id` is found by later calls.
    py::dict state;
    state["handle"] = handle;
    state["owner_id"] = owner_id;
    state["ids"] = ids;
    state["refs"] = refs;
    state["by_id"] = by_id;
    py::object slot =
        qd::make_function(qd::function_spec(kModule, "slot", {qd::arg("id", py::none()), qd::arg("index", py::none())},
                                            "markdown.<locals>.slot", kSlotDoc),
                          slot_body, state);
    handle.attr("slot") = slot;
    handle.attr("container") = slot;
    handle.attr("__getitem__") =
        qd::make_function(qd::function_spec(kModule, "__getitem__", {qd::arg("key")}, "markdown.<locals>.__getitem__"),
                          getitem_body, slot);
    // Text without any slot gets no `containers` attribute here, rather than an empty list.
    if (refs.size()) handle.attr("containers") = refs;
    return handle;
}

// md(html, **kwargs)
py::object md_body(py::handle, py::tuple v) {
    // The text is passed by position because the parameter is called `html` here and
    // `markdown_text` there.
    return qd::call(names.get("markdown"), py::make_tuple(v[0]), py::dict(v[1]));
}

}  // namespace

PYBIND11_MODULE(markdown, m) {
    names.bind(m);
    // The attributes set from here on carry the names that `names.get` asks for, so renaming one
    // means changing its lookups too.
    m.attr("getcm") = qd::from_import("qd_core", "getcm");
    m.attr("props") = qd::from_import("qd_core", "props");
    m.attr("inner_context") = qd::from_import("qd_core", "inner_context");
    m.attr("re") = py::module_::import("re");

    m.attr("html") = qd::make_function(
        qd::function_spec(kModule, "html",
                          {qd::arg("html_content"), qd::arg("visible", py::bool_(true)),
                           qd::arg("handlers", py::none()), qd::arg("is_root_style", py::bool_(false))},
                          "", kHtmlDoc),
        html_body);
    m.attr("markdown") = qd::make_function(
        qd::function_spec(kModule, "markdown", {qd::arg("markdown_text"), qd::varkw("kwargs")}, "", kMarkdownDoc),
        markdown_body);
    m.attr("md") = qd::make_function(
        qd::function_spec(kModule, "md", {qd::arg("html"), qd::varkw("kwargs")}, "", kMdDoc), md_body);
}
