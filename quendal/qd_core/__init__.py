"""The core component model: the session-core names and the built core modules.

The session-core names come first: ``quendal.qd_core.container`` imports
``getcm`` from here while this package is still initialising.
"""

import sys as _sys

from .main import (
    LocalStorage, cm, cm_pools, clear_components_by_clientid, config,
    context_kwargs, context_page, ctx_clientid, get_active_components,
    get_context_var, get_state_copy, get_storage, getcm, qd, session,
    set_context_var, socket_pools, tasks, update_cm, util, optional_module,
    keep_package_attributes,
)

keep_package_attributes(__name__)
from .component import props
from .utils import convertPath2Url, handle_event_data
from .base import Event, base


def send_message(func, data):
    """Queue a command for the current client's browser (parlune's queue)."""
    runtime = _sys.modules.get("quendal.parlune")  # what every update takes: no further call
    if runtime is None or not hasattr(runtime, "send_message"):
        runtime = _runtime()
        if runtime is None:
            return main.fallback_channel.send(func, data)
    return runtime.send_message(func, data)


def send_binary_message(data):
    """Queue one binary frame for the current client's browser."""
    runtime = _runtime()
    if runtime is None:
        return main.fallback_channel.send("binary", data)
    return runtime.send_binary_message(data)


def _runtime():
    runtime = optional_module("quendal.parlune")
    if runtime is not None and hasattr(runtime, "send_message"):
        return runtime
    return None


__all__ = [
    "getcm", "update_cm", "props", "socket_pools", "ctx_clientid",
    "get_context_var", "set_context_var", "tasks", "cm", "cm_pools",
    "config", "context_page", "context_kwargs", "session",
    "get_active_components", "get_state_copy", "util", "qd", "get_storage",
    "LocalStorage", "clear_components_by_clientid", "handle_event_data",
    "convertPath2Url", "Event", "base", "send_message", "send_binary_message",
]

print_module = optional_module("quendal.qd_core.print")
if print_module is not None:
    myprint = print_module.myprint
    __all__.append("myprint")

_vuetify = optional_module("quendal.qd_core.vuetify")
if _vuetify is not None:
    vuetify = _vuetify.vuetify
    loadvue = _vuetify.loadvue
    AutoUpdateDict = _vuetify.AutoUpdateDict
    __all__ += ["vuetify", "loadvue", "AutoUpdateDict"]
else:
    from .template import AutoUpdateDict
    __all__.append("AutoUpdateDict")

_container = optional_module("quendal.qd_core.container")
if _container is not None:
    inner_context = _container.inner_context
    PlaceHolder = _container.PlaceHolder
    __all__ += ["inner_context", "PlaceHolder"]

_reactive = optional_module("quendal.qd_core.reactive")
if _reactive is not None:
    State = _reactive.State
    __all__.append("State")
    if hasattr(_reactive, "StatePropBinding"):
        StatePropBinding = _reactive.StatePropBinding
        __all__.append("StatePropBinding")

from . import main  # noqa: E402  (the submodule itself, for ``qd_core.main``)
