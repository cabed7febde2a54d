"""Component functions, each from the module that builds it.

A name whose module has not been built yet is bound to a placeholder that
raises NotImplementedError when called, so that the runtime can be imported
while the component modules are still being written.  The components that
no module of the system defines live in ``quendal.qd_ui.outside``.
"""
from quendal.qd_core.main import keep_package_attributes, optional_module

keep_package_attributes(__name__)

# name -> module (under quendal.qd_ui) that defines it; None: see outside
_SOURCES = {
    "affix": "affix", "anchor": "anchor", "audio": "audio",
    "web_audio": "web_audio", "wave_audio": None, "autocomplete": None,
    "avatar": None, "badge": "badge", "breadcrumb": "breadcrumb",
    "button": "button", "button_group": "button", "button_toggle": "button",
    "card": "card", "section": "card", "container": "card",
    "carousel": "carousel", "checkbox": "checkbox", "checkboxes": "checkbox",
    "colorpicker": "colorpicker", "collapse": None, "columns": "columns",
    "panes": "panes", "descriptions": "descriptions", "dialog": "dialog",
    "divider": "divider", "empty": None, "grid": None, "rawpane": "rawpane",
    "icon": "icon", "icon_with_bg": "icon", "image": None, "input": "input",
    "text_input": "input", "textarea": "input", "input_number": "input_number",
    "link": None, "pickrows": "pickrows", "markdown": "markdown",
    "md": "markdown", "menu": None, "messagebox": "messagebox",
    "overlay": "overlay", "panel": "panel", "popconfirm": "popconfirm",
    "radio": "radio", "rate": "rate", "row": None, "col": None,
    "center": None, "pickwell": "pickwell", "slider": "slider",
    "space": None, "splitter": "splitter", "switch": "switch",
    "table": "table", "ledgera": "ledgera", "tabs": "tabs", "text": None,
    "timer": "timer", "video": "video", "upload": "upload", "alert": None,
    "write": "write", "plot": "plot", "echarts": "echarts", "tag": "tag",
    # what the slot shortcuts forward to
    "chip": None, "listitem": None, "metric": None, "plotly_chart": None,
    "spacer": None,
}

# name -> attribute of its module, where the two differ
_ATTRIBUTES = {"ledgera": "table"}


def _placeholder(name):
    def placeholder(*args, **kwargs):
        raise NotImplementedError(f"{name} is not available yet")
    placeholder.__name__ = placeholder.__qualname__ = name
    placeholder.__doc__ = f"{name}: its module has not been built yet."
    placeholder._quendal_placeholder = True
    return placeholder


def _load():
    modules = {}
    for source in dict.fromkeys(s or "outside" for s in _SOURCES.values()):
        modules[source] = optional_module(f"{__name__}.{source}")
    # Bind after every import: importing a submodule sets the package
    # attribute of the same name to the module object.
    bound = {}
    for name, source in _SOURCES.items():
        module = modules[source or "outside"]
        attribute = _ATTRIBUTES.get(name, name)
        value = getattr(module, attribute, None) if module is not None else None
        bound[name] = value if value is not None else _placeholder(name)
    return bound


globals().update(_load())
__all__ = list(_SOURCES)


def is_placeholder(obj):
    """Whether ``obj`` is the stand-in of a component whose module is not built."""
    return getattr(obj, "_quendal_placeholder", False)
