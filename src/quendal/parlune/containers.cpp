// Containers: the sidebar, the conditional `when` block and `group`.
#include "parlune.hpp"

namespace parlune {

// ---------------------------------------------------------------------------------------------
// Sidebar

py::object sidebar_init(py::handle, py::tuple v) {
    // v holds the arguments in the order of the spec in make_sidebar: v[0] is the object itself,
    // v[1] the dict of its keyword options.
    py::object self = v[0];
    py::dict options = v[1];
    py::object handlers = qd::read_option(options, "handlers");
    py::dict content;
    content["options"] = options;
    py::setattr(self, "resource",
                getcm().attr("add_component")("sidebar", "content"_a = content, "handlers"_a = handlers));
    py::setattr(self, "system_files", qd::read_option(options, "system_files", py::bool_(false)));
    return py::none();
}

// Serves both __enter__ and enter. The sidebar's id goes on top of container_stack and stays there
// until sidebar_exit pops it; the target of a with statement receives this id, not the sidebar
// object.
py::object sidebar_enter(py::handle, py::tuple v) {
    py::object resource = v[0].attr("resource");
    getcm().attr("container_stack").attr("append")(resource[py::str("id")]);
    return resource[py::str("id")];
}

// Pops the top entry without comparing it with this sidebar's id, so openings and closings must
// nest. Returning None from __exit__ lets an exception raised in the with block carry on.
py::object sidebar_exit(py::handle, py::tuple v) {
    getcm().attr("container_stack").attr("pop")();
    return py::none();
}

py::object make_sidebar() {
    py::dict ns;
    ns["__init__"] =
        qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "__init__", {qd::varkw("options")}), sidebar_init);
    ns["__enter__"] = qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "__enter__", {}), sidebar_enter);
    ns["__exit__"] = qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "__exit__",
                                                       {qd::arg("exc_type"), qd::arg("exc_val"), qd::arg("exc_tb")}),
                                       sidebar_exit);
    ns["enter"] = qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "enter", {}, DOC_ENTER), sidebar_enter);
    ns["exit"] = qd::make_function(qd::method_spec(MODULE_NAME, "sidebar", "exit", {}, DOC_EXIT), sidebar_exit);
    return qd::make_class("sidebar", py::make_tuple(), ns, MODULE_NAME, "sidebar");
}

// ---------------------------------------------------------------------------------------------
// Conditional block

// `when`'s block: a generator-like object for contextmanager. The first step registers the
// record and pushes it; the second (normal end or a thrown exception) pops the stack entry.
struct WhenBlock {};

// Acts on the stage kept in the instance's __dict__: 0 is not started, 1 is entered with an id on
// the stack, 2 is finished. A normal block goes from 0 through 2 to 1 and then back to 2, where
// StopIteration tells contextmanager that the block has ended.
py::object when_block_next(py::object self) {
    py::dict state = self.attr("__dict__");
    int stage = py::cast<int>(state["stage"]);
    if (stage == 0) {
        state["stage"] = 2;  // a failure on the way in leaves nothing to pop
        py::dict content;
        content["when_condition"] = false;
        content["options"] = state["options"];
        py::object record = getcm().attr("add_component")("when", content, py::none(), state["conditioner"]);
        state["record"] = record;
        getcm().attr("container_stack").attr("append")(record[py::str("id")]);
        state["stage"] = 1;
        return record;
    }
    if (stage == 1) {
        // Set before the pop, so a pop that fails is not tried again by a later throw or close.
        state["stage"] = 2;
        getcm().attr("container_stack").attr("pop")();
    }
    PyErr_SetNone(PyExc_StopIteration);
    throw py::error_already_set();
}

// Called by contextmanager when the with block raises. It pops the entry once and raises the same
// exception object again, by which contextmanager knows to let the original error pass on.
py::object when_block_throw(py::object self, py::object type, py::object value, py::object tb) {
    py::dict state = self.attr("__dict__");
    if (py::cast<int>(state["stage"]) == 1) {
        state["stage"] = 2;
        getcm().attr("container_stack").attr("pop")();
    }
    if (value.is_none()) value = type();
    if (!tb.is_none()) PyException_SetTraceback(value.ptr(), tb.ptr());
    PyErr_SetObject((PyObject *)Py_TYPE(value.ptr()), value.ptr());
    throw py::error_already_set();
}

PyObject *g_when_block_type = nullptr;

void register_when_block(py::module_ &m) {
    if (g_when_block_type) return;  // a failed earlier import of the module made it already
    py::class_<WhenBlock> cls(m, "_when_block", py::dynamic_attr(), py::module_local());
    cls.def(py::init<>());
    cls.def("__iter__", [](py::object self) { return self; });
    cls.def("__next__", &when_block_next);
    cls.def("send", [](py::object self, py::object) { return when_block_next(self); });
    cls.def("throw", &when_block_throw, py::arg("type"), py::arg("value") = py::none(), py::arg("tb") = py::none());
    cls.def("close", [](py::object self) {
        py::dict state = self.attr("__dict__");
        if (py::cast<int>(state["stage"]) == 1) {
            state["stage"] = 2;
            getcm().attr("container_stack").attr("pop")();
        }
    });
    g_when_block_type = cls.release().ptr();
    // class_ needs a scope to be made in; the name is then removed, and when_generator reaches the
    // class through g_when_block_type.
    if (PyObject_DelAttrString(m.ptr(), "_when_block") < 0) throw py::error_already_set();
}

// Only stores its arguments. The record is added when the with statement takes the first step, so
// a when() that is not entered adds nothing.
py::object when_generator(py::object conditioner, py::kwargs options) {
    py::object block = py::reinterpret_borrow<py::object>(g_when_block_type)();
    py::dict state = block.attr("__dict__");
    state["stage"] = 0;
    state["conditioner"] = conditioner;
    state["options"] = options;
    return block;
}

// ---------------------------------------------------------------------------------------------
// Group

py::object group(py::kwargs options) {
    // Written back even when the caller left it out, because GROUP_TEMPLATE reads data.visible.
    options["visible"] = qd::read_option(options, "visible", py::bool_(true));
    return G("vuetify")(GROUP_TEMPLATE, "data"_a = options, "with_context"_a = true);
}

}  // namespace parlune
