// What the handles of components without a template share (the chart and the media players):
// a handle is a view on its component record, looked up in the component manager of the calling
// context at every access, and it sends its commands as "call_method" payloads.
#pragma once

#include <pybind11/pybind11.h>

#include "common/late.hpp"

namespace qd::handle {

namespace py = pybind11;

// getcm().components[self.id], with the module's current `getcm`.
py::object record(const ModuleNames &names, py::handle self);

// record(self)["content"]["options"].
py::object options(const ModuleNames &names, py::handle self);

// The handle's __init__(self, res): props.__init__(self, res), with the module's current `props`.
py::object init(const ModuleNames &names, py::tuple args);

// A new class `name` deriving from the module's `props`, made from a copy of `members` (so each
// call of a component function has a class of its own), and its instance made from `record`.
py::object make(const ModuleNames &names, const char *name, py::handle members, const char *module,
                const char *qualname, py::handle record);

// {"cid": self.id, "method": method}: the start of a "call_method" payload.
py::dict command(py::handle self, py::handle method);

// An event setter: stores `callback` under `key` in the record's handlers (a new dict when there
// are none) and returns the handle; a record the manager no longer holds changes nothing.
py::object set_handler(const ModuleNames &names, py::handle self, py::handle key, py::handle callback);

// "http/https" when urlparse(url).scheme is http or https, else "file".
py::str url_type(py::handle urlparse, py::handle url);

}  // namespace qd::handle
