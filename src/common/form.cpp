/*
 * Builds UI elements from keyword options and makes the event handlers that go with them. A Form
 * reads options into a data object for the vuetify call and into a kept dict for the handlers.
 * Each handler is a Python function whose state is a pointer to its HandlerSpec plus that same
 * kept dict, so a handler made before the element exists still finds it under "res" once
 * build_with has stored it. On an event, run_handler stores the new value as the spec directs and
 * then calls the user's callback.
 */
#include "common/form.hpp"

#include <string>

#include "common/call.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/values.hpp"

namespace qd::form {

namespace {

// Name checked when the pointer is taken out again; a capsule with a different name gives null and
// a Python error.
constexpr const char *kSpecCapsule = "quendal.form.HandlerSpec";

py::object kept_item(py::handle kept, const char *name) {
    // The lookup returns a borrowed reference, so an owned one is taken; a missing name reads as
    // None.
    PyObject *v = PyDict_GetItemString(kept.ptr(), name);
    return v ? py::reinterpret_borrow<py::object>(v) : py::none();
}

// The handler's body: its state is (capsule of its HandlerSpec, the kept dict).
py::object handler_body(py::handle state, py::tuple args) {
    auto *spec = static_cast<const HandlerSpec *>(PyCapsule_GetPointer(state[py::int_(0)].ptr(), kSpecCapsule));
    if (!spec) throw py::error_already_set();
    py::handle kept = state[py::int_(1)];
    // A spec with its own body replaces the standard sequence of run_handler entirely.
    return spec->body ? spec->body(*spec, kept, args[0]) : run_handler(*spec, kept, args[0]);
}

py::object async_handler_body(py::handle state, py::tuple args) {
    py::object pending = handler_body(state, std::move(args));
    // The async wrapper awaits whatever this returns, and None cannot be awaited, so a body with
    // nothing pending hands back an awaitable that finishes at once.
    return pending.is_none() ? done_awaitable() : pending;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The handler

py::object call_callback(const HandlerSpec &spec, py::handle callback, py::handle arg) {
    // Under NotNone only None counts as absent; otherwise any falsy callback is skipped as well.
    bool wanted = spec.call_when == CallWhen::NotNone ? !callback.is_none() : truthy(callback);
    if (!wanted) return py::none();
    py::object result = spec.call_form == CallForm::EventOrNone ? call_with_event_or_none(callback, arg)
                                                                : call(callback, py::make_tuple(arg));
    // A plain return value is dropped; only an awaitable is passed on, for the async wrapper to
    // await.
    return is_awaitable(result) ? result : py::object(py::none());
}

// The event step decides which object the value is read from. With Before, it comes from what
// handle_event_data returned; with After, from the original event, and only the callback gets the
// processed one. With neither, both use the event itself.
py::object run_handler(const HandlerSpec &spec, py::handle kept, py::handle event) {
    py::object res = kept_item(kept, "res");
    py::object processed = py::reinterpret_borrow<py::object>(event);
    auto hand_on = [&] { processed = spec.names->get("handle_event_data")(event, kept_item(kept, "eventData")); };

    if (spec.event_step == EventStep::Before) hand_on();
    if (spec.store != Store::Nothing) {
        py::object value = processed.attr("value");
        if (spec.convert) value = spec.convert(value, kept);
        // A convert function can return a null object to refuse the value; storing, after_store
        // and the write to bind are then all skipped. None is not null and is stored like any
        // other value.
        if (value) {
            py::object target = spec.store == Store::Raw ? res.attr("_data") : res.attr("data");
            set_item(target, spec.value_key, value);
            if (spec.after_store) spec.after_store(res, value, kept);
            if (spec.write_bind) {
                py::object bind = kept_item(kept, "bind");
                if (!bind.is_none() && has_attribute(bind, "value")) bind.attr("value") = value;
            }
        }
    }
    if (spec.event_step == EventStep::After) hand_on();
    if (!spec.callback) return py::none();
    return call_callback(spec, kept_item(kept, spec.callback), processed);
}

py::object new_chain(py::handle linkstep, py::handle res, const char *event_key, py::handle event_data,
                     py::handle handler, py::handle options) {
    py::object chain = linkstep(res, event_key, event_data);
    // The fn option takes the place of the given handler. If the outcome is falsy, the chain is
    // returned with no step queued and build() not called.
    py::object fn = read_option(options, "fn", py::reinterpret_borrow<py::object>(handler));
    if (truthy(fn)) {
        py::dict step;
        step["func"] = fn;
        step["inputs"] = read_option(options, "inputs");
        step["outputs"] = read_option(options, "outputs");
        chain.attr("queue").attr("append")(step);
        chain.attr("build")();
    }
    return chain;
}

// ---------------------------------------------------------------------------------------------
// Form

Form::Form(py::handle kwargs) {
    // The dict is borrowed, not copied, so the form works on the same object the caller passed.
    if (kwargs && !kwargs.is_none()) kwargs_ = py::reinterpret_borrow<py::dict>(kwargs);
    // Placeholder until build_with stores the element.
    kept_["res"] = py::none();
}

// Tests presence only: an option passed as None still counts.
bool Form::has(const char *name) const { return PyDict_GetItemString(kwargs_.ptr(), name) != nullptr; }

py::object Form::get(const char *name, py::object default_value) const {
    return read_option(kwargs_, name, std::move(default_value));
}

py::object Form::get_first(std::initializer_list<const char *> names, py::object default_value) const {
    // The first name present wins whatever its value, so with a=None and b=3 the names a, b select
    // a.
    for (const char *name : names)
        if (has(name)) return get(name);
    return default_value;
}

py::object Form::pop(const char *name, py::object default_value) {
    return pop_option(kwargs_, name, std::move(default_value));
}

py::dict Form::options_except(std::initializer_list<const char *> names) const {
    return qd::options_except(kwargs_, names);
}

py::object &Form::use_data_option() {
    // Replaces the data object, so call it before put(); values put earlier stay behind in the old
    // one. own_data has the same effect.
    data_ = data_option(kwargs_);
    return data_;
}

py::object &Form::own_data() {
    data_ = py::dict();
    return data_;
}

py::object Form::put(const char *key, py::object value) {
    // Without an earlier choice of data object, the first put creates an empty dict.
    if (!data_) own_data();
    set_item(data_, key, value);
    return value;
}

py::object Form::put_option(const char *name, py::object default_value) {
    return put(name, get(name, std::move(default_value)));
}

py::object Form::put_option(const char *key, const char *name, py::object default_value) {
    return put(key, get(name, std::move(default_value)));
}

py::object Form::keep(const char *name, py::object value) {
    // Handlers share this dict, so a value kept after handler() was called is still visible to
    // them when an event arrives.
    kept_[name] = value;
    return value;
}

py::object Form::keep_option(const char *name, py::object default_value) {
    return keep(name, get(name, std::move(default_value)));
}

py::object Form::keep_popped(const char *name, py::object default_value) {
    return keep(name, pop(name, std::move(default_value)));
}

py::object Form::handler(const HandlerSpec &spec) {
    // Keep the callback before asking for the handler: whether the function is async is fixed
    // here, while run_handler looks the callback up again at each event.
    py::object callback = spec.callback ? kept_item(kept_, spec.callback) : py::none();
    bool is_async = !callback.is_none() && is_coroutine_function(callback);
    FunctionSpec fs = function_spec(spec.module, spec.name, {arg("event")}, spec.qualname, nullptr, is_async);
    // The capsule holds a bare address with no destructor, so the spec must outlive every function
    // made from it.
    py::capsule pointer(static_cast<void *>(const_cast<HandlerSpec *>(&spec)), kSpecCapsule);
    return make_function(fs, is_async ? async_handler_body : handler_body, py::make_tuple(pointer, kept_));
}

py::object Form::build(py::handle vuetify, const char *tmpl, py::handle handlers, py::dict extra) {
    return build(vuetify, py::str(tmpl), handlers, std::move(extra));
}

py::object Form::build(py::handle vuetify, py::handle tmpl, py::handle handlers, py::dict extra) {
    if (!data_) own_data();
    py::dict call_kwargs;
    call_kwargs["data"] = data_;
    call_kwargs["handlers"] = handlers;
    // An extra entry named data or handlers clashes with the two set above and raises TypeError.
    add_options(call_kwargs, extra);
    return build_with(vuetify, tmpl, call_kwargs);
}

py::object Form::build_one(py::handle vuetify, const char *tmpl, const char *key, const HandlerSpec &spec,
                           py::dict extra) {
    py::dict handlers;
    // The handler has to exist before the element, since it is passed to the call that creates it.
    handlers[key] = handler(spec);
    return build(vuetify, tmpl, handlers, std::move(extra));
}

py::object Form::build_with(py::handle vuetify, py::handle tmpl, const py::dict &call_kwargs) {
    py::object res = call(vuetify, py::make_tuple(tmpl), call_kwargs);
    kept_["res"] = res;
    return res;
}

// Merges like keyword arguments in a Python call, where a repeated name is an error, not an
// override. Entries before the clash have already been added to `into`.
void add_options(py::dict &into, py::handle more) {
    for (auto item : py::reinterpret_borrow<py::dict>(more)) {
        int present = PyDict_Contains(into.ptr(), item.first.ptr());
        if (present < 0) throw py::error_already_set();
        if (present) {
            std::string name = py::str(item.first);
            throw py::type_error("vuetify() got multiple values for keyword argument '" + name + "'");
        }
        into[item.first] = item.second;
    }
}

// ---------------------------------------------------------------------------------------------
// Values

py::object width_rule(py::handle width, unsigned flags) {
    // The flags choose what gets the px suffix. With kIntegers 300 becomes "300px"; with
    // kDigitText so does "300", while "50%" and "12.5" fail isdigit and come back unchanged. With
    // kTrueOnly a 0 is returned as it is, and kFalseEmpty turns any falsy width into an empty
    // string before the other rules apply.
    if ((flags & kFalseEmpty) && !truthy(width)) return py::str("");
    bool number =
        ((flags & kIntegers) && PyLong_Check(width.ptr())) || ((flags & kFloats) && PyFloat_Check(width.ptr()));
    if (number && (flags & kTrueOnly) && !truthy(width)) number = false;
    if (!number && (flags & kDigitText) && PyUnicode_Check(width.ptr())) number = truthy(width.attr("isdigit")());
    if (!number) return py::reinterpret_borrow<py::object>(width);
    return py::str(width) + py::str("px");
}

py::object block_width(py::handle block, py::handle width, unsigned flags) {
    // A truthy block wins and the width is not looked at.
    if (truthy(block)) return py::str("100%");
    return width_rule(width, flags);
}

bool has_attribute(py::handle obj, const char *name) {
    PyObject *v = PyObject_GetAttrString(obj.ptr(), name);
    if (v) {
        Py_DECREF(v);
        return true;
    }
    // Only AttributeError means absent; an error of another kind raised by a property is passed
    // on. Note that the check runs the property's getter.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

void set_item(py::handle target, const char *key, py::handle value) {
    // Goes through __setitem__, so the target may be any object that supports it, not just a dict.
    if (PyObject_SetItem(target.ptr(), py::str(key).ptr(), value.ptr()) < 0) throw py::error_already_set();
}

py::object current_value(py::handle value) {
    if (has_attribute(value, "value")) return value.attr("value");
    return py::reinterpret_borrow<py::object>(value);
}

bool is_binding(py::handle value) {
    // Both attributes must exist and differ from None; the first that fails settles the answer.
    for (const char *name : {"_state", "_attr_name"}) {
        if (!has_attribute(value, name)) return false;
        if (value.attr(name).is_none()) return false;
    }
    return true;
}

py::str template_text(py::handle value) {
    // Escaping comes first, because an HTML escape applied afterwards would turn the "&#123;"
    // added below into "&amp;#123;". With the replacements "{{ x }}" becomes "&#123;&#123; x
    // &#125;&#125;", leaving no literal braces for a template to interpret.
    py::object text = html_escaped(value);
    for (auto [from, to] : {std::pair{"\\", "&#92;"}, std::pair{"{", "&#123;"}, std::pair{"}", "&#125;"}})
        text = text.attr("replace")(from, to);
    return text;
}

void import_names(py::module_ &m, bool handle_event_data) {
    // Places the names on the module itself, as a Python from-import would.
    m.attr("vuetify") = from_import("qd_core", "vuetify");
    if (handle_event_data) m.attr("handle_event_data") = from_import("qd_core.utils", "handle_event_data");
}

}  // namespace qd::form
