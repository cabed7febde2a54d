// `write(*values)`: the general text output. Every value becomes text, loses its common
// indentation, and the pieces are joined into one markdown component.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kModule = "quendal.qd_ui.write";

constexpr const char *kWriteDoc = R"doc(
    Writes values onto the page as Markdown: texts as they are, other values by their str(),
    joined by spaces (each text dedented first, so a triple-quoted block may be indented).

    Options:
      *values             what to write
    Other options go to `markdown` (`css_class`, ...).

    Returns the Markdown component.

    Example:
        qd.write("**Total:**", 42)
        qd.write("""
            # Title
            Some *text*.
            """)
    )doc";

qd::ModuleNames names;  // markdown, dedent: read at each call

// A str, including a subclass instance, is returned as the same object without going through
// str(); everything else is converted, so the result can always go to `dedent`.
py::object text_of(py::handle value) {
    PyObject *p = value.ptr();
    if (PyList_Check(p) || PyTuple_Check(p) || PyLong_Check(p)) return py::str(value);
    // A dict's text gets a trailing zero-width space: {'a': 1} ends in an invisible character
    // after the brace.
    if (PyDict_Check(p)) return py::str(value) + py::str("\u200b");
    if (PyUnicode_Check(p)) return py::reinterpret_borrow<py::object>(value);
    return py::str(value);
}

// write(*args, **kwargs)
py::object write_body(py::handle, py::tuple v) {
    // Positions follow the spec given at registration: varargs first, then the keyword dict.
    py::tuple values = v[0];
    py::dict kwargs = v[1];
    py::object dedent = names.get("dedent");
    py::object result = py::str("");
    // Each piece is dedented before its space is added, so the separator can't affect the common
    // indentation. The space precedes every value, the first included: ("a", 42) gives " a 42",
    // and no values give "".
    for (auto value : values) result = result + py::str(" ") + dedent(text_of(value));
    // The options are passed as a shallow copy, separate from the dict received here.
    return qd::call(names.get("markdown"), py::make_tuple(result), py::dict(kwargs.attr("copy")()));
}

}  // namespace

PYBIND11_MODULE(write, m) {
    // `write_body` looks up `markdown` and `dedent` by these exact names, so the attributes set
    // below must keep their spelling.
    names.bind(m);
    m.attr("markdown") = qd::from_import("quendal.qd_ui.markdown", "markdown");
    m.attr("dedent") = qd::from_import("textwrap", "dedent");
    m.attr("write") =
        qd::make_function(qd::function_spec(kModule, "write", {qd::varargs("args"), qd::varkw("kwargs")}, "", kWriteDoc), write_body);
    qd::show_signature(m.attr("write"),
                       "(*values, **kwargs)");
}
