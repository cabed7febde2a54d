"""quendal: drive an interactive browser page from a plain Python script.

``import quendal as qd`` gives the runtime's functions (``qd.notify``,
``qd.openpage``, ...), the component functions (``qd.button``,
``qd.columns``, ...), ``qd.State``, ``qd.session``, ``qd.store`` and the
component wrapper ``qd.vuetify`` / ``qd.template``.

The package's modules import one another by their short names as well
(``parlune``, ``qd_core.main``, ``qd_ui``, ...).  Those names are aliases:
each resolves to the very module object of ``quendal.<name>``.
"""
import importlib
import importlib.abc
import importlib.machinery
import importlib.util
import sys

_ALIASED = ("parlune", "qd_core", "qd_ui", "qd_api", "qd_modules")


class _AliasLoader(importlib.abc.Loader):
    def __init__(self, target):
        self.target = target
        self.real_spec = None

    def create_module(self, spec):
        module = importlib.import_module(self.target)
        # The import system writes the alias's spec onto the module it gets
        # back; the module keeps its own, so it still knows its real name.
        self.real_spec = getattr(module, "__spec__", None)
        return module

    def exec_module(self, module):
        # The target module is already executed; nothing to run again.
        if self.real_spec is not None:
            module.__spec__ = self.real_spec


class _AliasFinder(importlib.abc.MetaPathFinder):
    """Resolve ``parlune``, ``qd_core[.x]``, ... to ``quendal.parlune``, ..."""

    def find_spec(self, fullname, path=None, target=None):
        if fullname.split(".", 1)[0] not in _ALIASED:
            return None
        real = __name__ + "." + fullname
        if real in sys.modules:
            module = sys.modules[real]
        elif importlib.util.find_spec(real) is None:
            return None
        else:
            module = None
        spec = importlib.machinery.ModuleSpec(fullname, _AliasLoader(real))
        if module is not None and hasattr(module, "__path__"):
            spec.submodule_search_locations = list(module.__path__)
        return spec


class _FallbackErrorsFinder(importlib.abc.MetaPathFinder):
    """A top-level ``errors`` for apps that bring none of their own."""

    def find_spec(self, fullname, path=None, target=None):
        if fullname != "errors":
            return None
        return importlib.machinery.ModuleSpec(
            fullname, _AliasLoader(__name__ + ".qd_modules.errors"))


def _install_aliases():
    if not any(isinstance(f, _AliasFinder) for f in sys.meta_path):
        sys.meta_path.insert(0, _AliasFinder())
    if not any(isinstance(f, _FallbackErrorsFinder) for f in sys.meta_path):
        sys.meta_path.append(_FallbackErrorsFinder())
    # Names already imported under one form get the other form too.
    for name, module in list(sys.modules.items()):
        if name.startswith(__name__ + "."):
            short = name[len(__name__) + 1:]
            if short.split(".", 1)[0] in _ALIASED:
                sys.modules.setdefault(short, module)


_install_aliases()

from . import qd_core  # noqa: E402
from .qd_core.main import optional_module as _optional  # noqa: E402
from . import qd_ui  # noqa: E402

session = qd_core.session
parlune = _optional(__name__ + ".parlune")
_message = _optional(__name__ + ".qd_api.message")

if hasattr(qd_core, "vuetify"):
    vuetify = qd_core.vuetify
    template = qd_core.vuetify
    loadvue = qd_core.loadvue
if hasattr(qd_core, "State"):
    State = qd_core.State


def __getattr__(name):
    # Late lookup: the runtime first, then the component functions, then the
    # session core, so that names rebound in those modules are seen here.
    if name == "store":
        return qd_core.qd.store
    if name.startswith("__"):
        raise AttributeError(name)
    runtime = sys.modules.get(__name__ + ".parlune")
    for source in (runtime, qd_ui, qd_core):
        if source is not None and hasattr(source, name):
            value = getattr(source, name)
            if not (source is not qd_ui and type(value) is type(sys)):
                return value
    if name == "message" and _message is not None:
        return _message.message
    raise AttributeError(f"module '{__name__}' has no attribute '{name}'")


def __dir__():
    names = set(globals())
    for source in (sys.modules.get(__name__ + ".parlune"), qd_ui, qd_core):
        if source is not None:
            names.update(n for n in dir(source) if not n.startswith("_"))
    names.add("store")
    return sorted(names)
