// The shared skeleton of the form components (button, pickwell, input, checkbox, slider, ...).
//
// A form component function reads its keyword options with defaults into a data dictionary,
// makes its change handlers, builds the `vuetify` wrapper and returns it. Everything that is the
// same across components lives here; a component module is its templates and the lines that
// differ. A typical component function body:
//
//     py::object checkbox(py::handle, py::tuple a) {            // (label="", checked=False, **kwargs)
//         qd::form::Form form(a[2]);                            // the keyword options dict
//         form.use_data_option();                               // option `data`, else a new dict
//         form.put("label", a[0]);
//         form.put("checked", a[1]);
//         form.put_option("disabled", py::bool_(false));        // data["disabled"] = kwargs.get(...)
//         form.keep_option("onchange");                         // kept for the handlers (default None)
//         form.keep_option("eventData");
//         return form.build_one(names.get("vuetify"), kTemplate,  // handlers {"onchange": ...}
//                               "onchange", kChange,             // kChange: a static const HandlerSpec
//                               form.options_except({"data"}));
//     }
//
// with, at namespace scope,
//
//     const qd::form::HandlerSpec kChange = {.names = &names, .module = kModule,
//         .name = "handle_change", .qualname = "checkbox.<locals>.handle_change",
//         .callback = "onchange", .value_key = "checked"};     // raw store, then handle_event_data
//
// (designated initialisers, in the order of the struct; the defaults give the usual sequence:
// raw store, handle_event_data, callback with the result when it tests true).
//
// and in the module's init: `qd::form::import_names(m, true)` (binds `vuetify` and
// `handle_event_data` as module attributes, looked up at each use through `names`).
//
// Handlers are genuine Python functions (one positional parameter `event`). What they keep lives
// in the form's `kept` dict (the component object `res`, the callbacks, `eventData`, `bind`, and
// whatever a hook needs), reached through the function's closure, so the cycle collector sees it.
// A handler whose callback is an `async def` is itself an `async def`, so the dispatcher awaits
// the callback; a plain callback that returns an awaitable has that awaitable returned (the
// dispatcher awaits it as well).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

#include "common/late.hpp"

namespace qd::form {

namespace py = pybind11;

// The label block above a control: `<div v-if="data.label" style="...">{{ data.label }}</div>`.
inline constexpr const char *kLabelStyle =
    "margin-bottom: 8px; font-weight: normal; font-size: smaller; color: #606266;";

// ---------------------------------------------------------------------------------------------
// The handler

// When the handler passes the event through the session core's handle_event_data.
enum class EventStep {
    None,    // never: the callback receives the dispatcher's event itself
    After,   // after storing the event's value: the callback receives the result
    Before,  // first: the value stored is the result's `value`; the callback receives the result
};

// How the value reaches the component's data.
enum class Store {
    Nothing,      // no store (a click has no value)
    Raw,          // res._data[key] = value: marks the data changed and runs a binding's callback; sends nothing
    ThroughData,  // res.data[key] = value: reading `data` first sends what was pending; the write itself is only marked
};

// When the callback is called.
enum class CallWhen {
    Truthy,   // when it tests true (None, 0, "" are skipped)
    NotNone,  // unless it is None
};

// How the callback is called.
enum class CallForm {
    OneArgument,  // callback(arg), always
    EventOrNone,  // by its signature: no argument or the one argument (qd::call_with_event_or_none)
};

// Everything that makes one component's handler what it is. Keep one `static const` per handler
// kind in the module (the handler keeps a pointer to it). Some shapes:
//   store, hand on, call with the result (checkbox, radio)   the defaults
//   hand on first, store the result's value                  .event_step = EventStep::Before
//   ... through the `data` property (slider)                 + .store = Store::ThroughData
//   store, call with the dispatcher's event (switch, rate)   .event_step = EventStep::None
//   nothing stored (upload)                                  .store = Store::Nothing, EventStep::None
//   store only sometimes (a session-controlled value)        a .convert that returns a null object
//   a value that is a function of the payload, or stores     a .body of its own that reuses
//   made by attribute writes                                 call_callback(), e.g. CallWhen::NotNone
struct HandlerSpec {
    const ModuleNames *names;         // the module's namespace: `handle_event_data` is looked up there at each event
    const char *module;               // __module__ of the handler
    const char *name;                 // __name__ ("myonchange")
    const char *qualname;             // __qualname__ ("input.<locals>.myonchange")
    const char *callback;             // the name under which the callback is kept ("onchange"); nullptr: none
    const char *value_key = "value";  // the data key the value is stored under
    Store store = Store::Raw;
    EventStep event_step = EventStep::After;
    bool write_bind = false;  // after storing: kept `bind`, when not None and it has `value`, gets the value
    CallWhen call_when = CallWhen::Truthy;
    CallForm call_form = CallForm::OneArgument;
    // The value to store, from the event's value (after handle_event_data with EventStep::Before).
    // A null result stores nothing and writes no `bind` (the hand-on and the callback still run).
    // nullptr: stored unchanged.
    py::object (*convert)(py::handle value, py::handle kept) = nullptr;
    // Runs right after the store, with the component object and the stored value (a value label, ...).
    void (*after_store)(py::handle res, py::handle value, py::handle kept) = nullptr;
    // A handler of another shape: runs in place of run_handler() and returns what it would.
    py::object (*body)(const HandlerSpec &spec, py::handle kept, py::handle event) = nullptr;
};

// What a handler does, step by step, for one event: the store, the hand-on, the bound state, the
// callback. Returns what the caller must await (the callback's awaitable), or None. Public so a
// module that needs a handler of its own shape can still reuse the steps.
py::object run_handler(const HandlerSpec &spec, py::handle kept, py::handle event);

// Calls a callback as a HandlerSpec's call_when and call_form say; returns its awaitable result, or None.
py::object call_callback(const HandlerSpec &spec, py::handle callback, py::handle arg);

// A new handler chain (qd_core's Linkstep, given as `linkstep`) on the component's event
// `event_key`, the change and click methods of the components: the step `fn` of `options`, else
// `handler`, with its `inputs` and `outputs`, when it tests true. Returns the chain.
py::object new_chain(py::handle linkstep, py::handle res, const char *event_key, py::handle event_data,
                     py::handle handler, py::handle options);

// ---------------------------------------------------------------------------------------------
// One call of a component function

class Form {
  public:
    // `kwargs`: the call's keyword options (the dict a `**kwargs` parameter received; None counts
    // as none). The dict itself is used: pop() takes options out of it.
    explicit Form(py::handle kwargs);

    // -- reading options (a missing option takes the default; an option given as None stays None)
    py::dict &kwargs() { return kwargs_; }
    bool has(const char *name) const;
    py::object get(const char *name, py::object default_value = py::none()) const;
    // The first of the names that is present, else the default ("label", then "title").
    py::object get_first(std::initializer_list<const char *> names, py::object default_value) const;
    py::object pop(const char *name, py::object default_value = py::none());
    // A copy of the keyword options without the given names (what a module hands on to vuetify).
    py::dict options_except(std::initializer_list<const char *> names) const;

    // -- the data dictionary
    // The option `data` when given (used itself, so the caller's dict receives the entries), else a new dict.
    py::object &use_data_option();
    // Always a new dict (components that do not read `data`).
    py::object &own_data();
    py::object &data() { return data_; }
    // data[key] = value, by the interpreter's item assignment (a `data` that is no mutable mapping fails here).
    py::object put(const char *key, py::object value);
    // data[name] = get(name, default); returns the value.
    py::object put_option(const char *name, py::object default_value);
    py::object put_option(const char *key, const char *name, py::object default_value);

    // -- what the handlers keep
    py::dict &kept() { return kept_; }
    py::object keep(const char *name, py::object value);
    // keep(name, get(name, default)) / keep(name, pop(name, default)).
    py::object keep_option(const char *name, py::object default_value = py::none());
    py::object keep_popped(const char *name, py::object default_value = py::none());

    // The handler of this component described by `spec`: `def <name>(event)`, or `async def`
    // when the callback kept under spec.callback is a coroutine function (keep the callback first).
    py::object handler(const HandlerSpec &spec);

    // vuetify(template, data=data, handlers=handlers, **extra), in that order; a name of `extra`
    // that repeats `data` or `handlers` (or another of extra's own) raises the interpreter's
    // "got multiple values for keyword argument" TypeError before anything is registered. The
    // object becomes `res` for the handlers and is returned.
    py::object build(py::handle vuetify, const char *tmpl, py::handle handlers, py::dict extra = py::dict());
    py::object build(py::handle vuetify, py::handle tmpl, py::handle handlers, py::dict extra = py::dict());
    // build() with the one handler `spec`, under the handler key `key`: most components' shape.
    py::object build_one(py::handle vuetify, const char *tmpl, const char *key, const HandlerSpec &spec,
                         py::dict extra = py::dict());
    // The same with a keyword-argument dict the module assembled itself (`data` and `handlers`
    // included, or left out where the component passes none).
    py::object build_with(py::handle vuetify, py::handle tmpl, const py::dict &call_kwargs);

  private:
    py::dict kwargs_;
    py::object data_;
    py::dict kept_;
};

// into.update(more), where a name already in `into` raises the interpreter's TypeError
// "vuetify() got multiple values for keyword argument '<name>'", as f(**a, **b) would.
void add_options(py::dict &into, py::handle more);

// ---------------------------------------------------------------------------------------------
// Values

// Width rules: what turns a width option into a CSS width. Combine the flags a component needs.
enum WidthFlags : unsigned {
    kIntegers = 1u,                  // an int (bool included, as isinstance counts it) becomes its text + "px"
    kFloats = 2u,                    // a float too
    kDigitText = 4u,                 // a str made only of digits gets "px" appended
    kTrueOnly = 8u,                  // only a number that tests true is converted (0 stays 0)
    kFalseEmpty = 16u,               // a value that tests false becomes ""
    kNumbers = kIntegers | kFloats,  // the common rule: a number becomes "<n>px", anything else as given
};
py::object width_rule(py::handle width, unsigned flags);
// "100%" when `block` tests true, else width_rule(width, flags).
py::object block_width(py::handle block, py::handle width, unsigned flags);

// hasattr(obj, name): only an AttributeError counts as "no"; any other error propagates.
bool has_attribute(py::handle obj, const char *name);

// target[key] = value, by the interpreter's item assignment.
void set_item(py::handle target, const char *key, py::handle value);

// `value.value` when the object has an attribute `value` (a reactive binding or value), else the object.
py::object current_value(py::handle value);

// A reactive binding: an object whose `_state` and `_attr_name` are both there and not None.
bool is_binding(py::handle value);

// A value written into a template's markup as text: format(value, "") escaped for HTML, quotes
// included, with the backslash (which the front end reads before "@") and the braces of an
// interpolation written as character references, so no item can become template code.
py::str template_text(py::handle value);

// Binds the session-core names the form modules use as module attributes: `vuetify` from the
// qd_core package and, when asked, `handle_event_data` from qd_core.utils.
void import_names(py::module_ &m, bool handle_event_data);

}  // namespace qd::form
