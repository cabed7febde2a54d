// JSON text of a Python value, exactly as json.dumps(value, default=hook) writes it with its
// default settings (ASCII only, ", " and ": " separators, NaN and Infinity as bare words, keys
// of type str, int, float, bool or None, insertion order), written straight into one buffer.
#pragma once

#include <pybind11/pybind11.h>

namespace qd {

namespace py = pybind11;

// The text of `value`. `hook` is called for a value of any other type and its result written
// instead, as json.dumps' `default`. Raises what json.dumps raises: ValueError for a circular
// reference, TypeError for a key of another type, RecursionError when nested too deep.
py::str json_text(py::handle value, py::handle hook);

}  // namespace qd
