// Console logger: `myprint` writes its arguments in an ANSI colour, only while the module's
// `verbose` flag is set (or when a caller forces it).
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

// The module's namespace: `verbose` and `COLORS` are read from it at every call, so that
// assigning `quendal.qd_core.print.verbose` switches every importer at once.
PyObject *module_dict = nullptr;
// Holds a strong reference taken at import and never released, so rebinding `builtins.print` later
// does not change where the output goes.
PyObject *builtin_print = nullptr;

// Splits off its own two keywords, tests the flag, then wraps each argument in colour codes and
// hands the pieces to Python's `print`.
py::object myprint(py::args args, py::kwargs kwargs) {
    py::object color = py::str("green");
    py::object force_verbose = py::bool_(false);
    py::dict rest;
    for (auto item : kwargs) {
        std::string key = py::cast<std::string>(item.first);
        if (key == "color") {
            color = py::reinterpret_borrow<py::object>(item.second);
        } else if (key == "force_verbose") {
            force_verbose = py::reinterpret_borrow<py::object>(item.second);
        } else {
            // Not checked here: a keyword that `print` rejects raises only when something is
            // really printed, and passes silently while logging is off.
            rest[item.first] = item.second;
        }
    }

    // The reference is borrowed, and a deleted `verbose` comes back null, which counts as off.
    PyObject *verbose = PyDict_GetItemString(module_dict, "verbose");
    int on = verbose ? PyObject_IsTrue(verbose) : 0;
    if (on < 0) throw py::error_already_set();
    if (!on) {
        int forced = PyObject_IsTrue(force_verbose.ptr());
        if (forced < 0) throw py::error_already_set();
        if (!forced) return py::none();
    }

    PyObject *colors = PyDict_GetItemString(module_dict, "COLORS");
    if (!colors) throw py::attribute_error("module 'quendal.qd_core.print' has no attribute 'COLORS'");
    // Owning the table keeps it alive while an argument's `__format__` runs, since that Python
    // code may rebind `COLORS`.
    py::object table = py::reinterpret_borrow<py::object>(colors);
    py::object code;
    // `reset` is a key too, so it is accepted as a colour. An unhashable colour raises instead of
    // falling back to yellow.
    if (table.contains(color)) {
        code = table[color];
    } else {
        code = table["yellow"];
    }
    py::object reset = table["reset"];

    py::tuple pieces(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // A null spec formats like `format(x, "")`, so a class's own `__format__` decides the
        // text.
        PyObject *text = PyObject_Format(args[i].ptr(), nullptr);
        if (!text) throw py::error_already_set();
        // Each piece carries its own code and reset, so separators stay uncoloured: "a" and 1 in
        // green give `\x1b[92ma\x1b[0m \x1b[92m1\x1b[0m`.
        pieces[i] = code + py::reinterpret_steal<py::object>(text) + reset;
    }
    py::reinterpret_borrow<py::object>(builtin_print)(*pieces, **rest);
    return py::none();
}

constexpr const char *MYPRINT_DOC = R"~(myprint(*args, color='green', force_verbose=False, **kwargs)
--

The console logger: prints its arguments in a colour, only while logging is on.

Logging is off until the application sets `quendal.qd_core.print.verbose = True`.

Options:
  *args                 the values, each written in the colour
  color="green"         "red", "green", "yellow", "blue", "purple", "cyan" or "white";
                        another name gives yellow
  force_verbose=False   print even while logging is off
Other keyword options go to print() (sep, end, file, flush).

Returns None.

Example:
    from quendal.qd_core.print import myprint
    myprint("cache rebuilt", len(rows), color="cyan", force_verbose=True)
)~";

}  // namespace

PYBIND11_MODULE(print, m) {
    py::dict colors;
    colors["red"] = "\x1b[91m";
    colors["green"] = "\x1b[92m";
    colors["yellow"] = "\x1b[93m";
    colors["blue"] = "\x1b[94m";
    colors["purple"] = "\x1b[95m";
    colors["cyan"] = "\x1b[96m";
    colors["white"] = "\x1b[97m";
    colors["reset"] = "\x1b[0m";
    m.attr("verbose") = false;
    m.attr("COLORS") = colors;

    module_dict = m.attr("__dict__").ptr();  // lives as long as the module
    // `release()` keeps the reference from being dropped with the temporary object.
    builtin_print = py::object(py::module_::import("builtins").attr("print")).release().ptr();

    // The setting lasts as long as this object, so it must be created before `m.def`.
    py::options options;
    options.disable_function_signatures();  // the docstring's first lines are the signature
    m.def("myprint", &myprint, MYPRINT_DOC);
}
