"""The component data dictionary class, one class for the whole package.

It is the class that ``quendal.qd_core.vuetify`` defines.  Until that module
is built, a plain Python dictionary with the same behaviour stands in.
"""
from .main import optional_module

_vuetify = optional_module("quendal.qd_core.vuetify")
if _vuetify is not None:
    AutoUpdateDict = _vuetify.AutoUpdateDict
else:
    class AutoUpdateDict(dict):
        """A dict that flags item writes and exposes its keys as attributes."""

        def __init__(self, update_callback=None, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.__dict__["_update_callback"] = None
            self.__dict__["_needs_update"] = True

        def __setitem__(self, key, value):
            dict.__setitem__(self, key, value)
            self.__dict__["_needs_update"] = True
            if self.__dict__.get("_update_callback"):
                self._update_callback()

        def update(self, *args, **kwargs):
            dict.update(self, *args, **kwargs)
            self.__dict__["_needs_update"] = True
            if self.__dict__.get("_update_callback"):
                self._update_callback()

        def __getattr__(self, name):
            if name in self:
                return self[name]
            options = dict.get(self, "options")
            if isinstance(options, dict) and name in options:
                return options[name]
            raise AttributeError(
                f"'AutoUpdateDict' object has no attribute '{name}'")

        def __setattr__(self, name, value):
            if name.startswith("_") or name in self.__dict__:
                self.__dict__[name] = value
                return
            options = dict.get(self, "options")
            if isinstance(options, dict):
                vue_name = name.replace("_", "-")
                if name in options:
                    options[name] = value
                elif vue_name in options:
                    options[vue_name] = value
                else:
                    options[name] = value
            self[name] = value

__all__ = ["AutoUpdateDict"]
