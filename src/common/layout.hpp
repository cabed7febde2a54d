// What the layout components share: short ids for their slot elements, the 24-span grid rule,
// slot objects, the hyphenated options dictionary, style joining and the registration call.
//
// Slot containers write one empty element with a DOM id per place into their template,
// register themselves, and hand out one slot object (`inner_context`) per place: the owner's
// component id, an index of the component's choosing and the element id as `sec_id`. A `with`
// block on a slot object mounts what is created inside it in that element.
//
// Single-body containers (card, container, section, panel, dialog, popover) need nothing of
// their own on the server: the component object is a container already, and the browser mounts
// the children of its `with` block in the template element carrying `data-content="true"`.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/late.hpp"

namespace qd::layout {

namespace py = pybind11;

// str(uuid.uuid4())[:8], drawn through `uuid_module` (the component module's own `uuid`
// attribute, so a test can replace it).
py::str short_id(py::handle uuid_module);

// The 24-span rule for `cols`: an integer n (booleans included) shares the 24 spans among n
// columns, the first 24 % n getting one more; any other value is a sequence of width ratios
// whose last column absorbs the truncation loss. More than 24 integer columns raise ValueError,
// since columns of span 0 are hidden by the browser. The interpreter's own errors otherwise
// (ZeroDivisionError, TypeError).
py::list spans(py::handle cols);

// inner_context(owner_id, index, sec_id): one slot object, made by the module's own class.
py::object slot(py::handle inner_context, py::handle owner_id, py::handle index, py::handle sec_id);

// One slot object per element id, in order, each with the id as its index and its `sec_id`.
py::list slots(py::handle inner_context, py::handle owner_id, py::handle element_ids);

// {name with every "_" replaced by "-": value} for every option except those named in `skip`,
// in the order given.
py::dict hyphenated(py::dict kwargs, std::initializer_list<const char *> skip = {});

// d.setdefault(key, value).
void set_default(py::dict d, const char *key, py::handle value);

// str(value), as UTF-8 text for a template.
std::string text(py::handle value);

// str(value) escaped for a quoted HTML attribute (html.escape with quotes): a style such as
// `font-family: "Courier New"` then stays inside its attribute instead of ending it.
std::string attribute_text(py::handle value);

// The text of a number for a bound attribute (`:gutter`, `:min`), which the browser evaluates as an
// expression: an integer as str(int(value)), any other real number as repr(float(value)), a string
// holding one likewise (" 100 " gives 100). Anything else, booleans, NaN and infinities included,
// raises ValueError("<what> must be a number, not <repr(value)>"), so no text becomes code.
std::string number_text(py::handle value, const std::string &what);

// str(value) for the inside of a single-quoted script string in a double-quoted attribute, as in
// `:layout="'…'"`: backslashes, quotes and line breaks escaped for the script, then the whole
// escaped for the attribute. Plain words come out unchanged.
std::string script_string_text(py::handle value);

// `style` followed by `declaration` (which starts with a blank, as " border: ..."), with a ";"
// put between them when `style` ends in a declaration that has none, so neither is lost.
std::string append_declaration(const std::string &style, const std::string &declaration);

// The inline style of a grid's box: `lead`, "background-color: <colour>;" when the colour tests
// true, and `style`, joined by blanks, with blanks and line breaks removed at both ends.
std::string box_style(const std::string &lead, py::handle background_color, py::handle style);

// vuetify(template, data=data[, handlers=handlers]) with the module's current `vuetify`.
py::object register_component(const ModuleNames &names, const std::string &tpl, py::handle data,
                              py::handle handlers = py::handle());

}  // namespace qd::layout
