"""The page runner: runs the app's main script and its page scripts.

The main script runs once at start in the template context (no client id),
filling the template manager ``cm``; a page script does the same the first
time its page is asked for.  Those module objects are the ones the runtime's
page registry ("main", "pages.<name>") gives outside any client.

Each client gets its pages built by running the page's script again in that
client's own context, so the component objects, and the handlers that close
over them, belong to that client alone; for that client the registry gives
the modules of its own runs, so page hooks and "call_python" act on them.  A
page whose records the client dropped (a reload) is built again the same way.
"""
import copy
import logging
import os
import sys
import traceback
import types

from quendal.qd_core import main as core

log = logging.getLogger("quendal.server")

MAIN = "main"


def page_key(name):
    """Page key of the records of a page ("main", "second_docs___intro")."""
    return MAIN if name == MAIN else "second_" + name.replace("/", "___")


def registry_key(name):
    return MAIN if name == MAIN else "pages." + name.replace("/", ".")


def _runtime():
    return core.optional_module("quendal.parlune")


class PageRunner:
    def __init__(self, app_path):
        self.app_path = os.path.abspath(app_path)
        if not os.path.isfile(self.app_path):
            raise FileNotFoundError(f"no app script at {app_path}")
        self.app_dir = os.path.dirname(self.app_path)
        self.pages_dir = os.path.join(self.app_dir, "pages")
        self._pages = {}        # page name ("docs/intro") -> script path
        self._template = {}     # page name -> module run in the template context
        self._built = {}        # client id -> {page key: records made by the last run}
        self._code = {}         # script path -> ((mtime, size), code object)
        self._scanned = None    # the pages folder's signature at the last scan
        self._menu = None       # (signature, what the menu builder gave)
        os.environ["userscript_dir"] = self.app_dir
        if self.app_dir not in sys.path:
            sys.path.insert(0, self.app_dir)
        self.scan()

    # -- what changed in the pages folder
    def signature(self):
        """What tells one state of the pages folder from another: the change
        times of its folders and of the files in them.  Stat calls only; no
        file is read."""
        root = self.pages_dir
        marks = []
        try:
            stack = [root]
            while stack:
                folder = stack.pop()
                st = os.stat(folder)
                marks.append((folder, st.st_mtime_ns))
                with os.scandir(folder) as entries:
                    for entry in entries:
                        if entry.name.startswith("."):
                            continue
                        if entry.is_dir():
                            stack.append(entry.path)
                        elif entry.name.endswith((".py", ".yaml")):
                            st = entry.stat()
                            marks.append((entry.path, st.st_mtime_ns, st.st_size))
        except OSError:
            pass
        return tuple(sorted(marks))

    # -- the pages folder
    def scan(self, force=True):
        """The pages of the pages folder; scanned again only when the folder
        changed (or when ``force``)."""
        mark = self.signature()
        if not force and mark == self._scanned:
            return self._pages
        self._scanned = mark
        found = {}
        root = self.pages_dir
        if os.path.isdir(root):
            for folder, dirs, files in os.walk(root):
                dirs[:] = sorted(d for d in dirs
                                 if not d.startswith((".", "__")))
                for fname in sorted(files):
                    if (not fname.endswith(".py") or fname == "__init__.py"
                            or fname.startswith(".")):
                        continue
                    rel = os.path.relpath(os.path.join(folder, fname), root)
                    name = rel[:-3].replace(os.sep, "/")
                    if "___" in name or name == MAIN:
                        continue  # cannot be told apart on the wire
                    found[name] = os.path.join(folder, fname)
        self._pages = found
        return found

    def resolve(self, name):
        """The page a browser names, or None.  Only names found in the pages
        folder are accepted; a name is never used as a path."""
        if name is None or name == "" or name == MAIN:
            return MAIN
        if not isinstance(name, str) or len(name) > 512:
            return None
        name = name.strip("/")
        if name.endswith(".py"):
            name = name[:-3]
        name = name.replace("___", "/")
        if name in self._pages:
            return name
        if name in self.scan(force=False):
            return name
        return None

    def script_of(self, name):
        return self.app_path if name == MAIN else self._pages[name]

    # -- running scripts
    def _run(self, name, clientid):
        path = self.script_of(name)
        key = page_key(name)
        module = types.ModuleType(registry_key(name))
        module.__file__ = path
        tokens = (core.ctx_clientid.set(clientid), core.context_page.set(key))
        manager = core.getcm()
        old_cp = core.config.cp
        core.config.cp = key
        depth = len(manager.container_stack)
        try:
            exec(self._compiled(path), module.__dict__)
        except Exception as exc:  # the app's error: report it, keep serving
            traceback.print_exc()
            if clientid is not None:
                self._notify_error(exc)
        finally:
            del manager.container_stack[depth:]
            core.config.cp = old_cp
            core.context_page.reset(tokens[1])
            core.ctx_clientid.reset(tokens[0])
        return module

    def _compiled(self, path):
        """The script's code, compiled once per version of the file."""
        st = os.stat(path)
        mark = (st.st_mtime_ns, st.st_size)
        cached = self._code.get(path)
        if cached is not None and cached[0] == mark:
            return cached[1]
        with open(path, encoding="utf-8") as fh:
            code = compile(fh.read(), path, "exec")
        self._code[path] = (mark, code)
        return code

    def cached_menu(self, build):
        """The menu builder's answer for the default pages folder, built once
        per state of the folder: every tab's main script asks for it."""
        def build_simple_menu(pages=None):
            if pages is not None:
                return build(pages)
            mark = self.signature()
            if self._menu is None or self._menu[0] != mark:
                self._menu = (mark, build())
            return copy.deepcopy(self._menu[1])
        build_simple_menu.__wrapped__ = build
        return build_simple_menu

    def install_menu_cache(self):
        menu = core.optional_module("quendal.qd_modules.menu")
        build = getattr(menu, "build_simple_menu", None) if menu is not None else None
        if build is None or getattr(build, "__wrapped__", None) is not None:
            return
        menu.build_simple_menu = self.cached_menu(build)

    def has_built(self, clientid, name):
        """Whether this client has its own run of the page."""
        return page_key(name) in self._built.get(clientid, {})

    @staticmethod
    def _notify_error(exc):
        runtime = _runtime()
        if runtime is not None and hasattr(runtime, "notify"):
            try:
                runtime.notify(title="App Error", msg=str(exc), type="error")
            except Exception:
                log.exception("could not report the app's error")

    def ensure_template(self, name):
        """Run a page's script in the template context, once."""
        if name in self._template:
            return self._template[name]
        module = self._run(name, None)
        self._template[name] = module
        self._install_registry()
        core.page_modules[registry_key(name)] = module
        return module

    @staticmethod
    def _install_registry():
        """Make the runtime's page registry look modules up per client."""
        runtime = _runtime()
        registry = getattr(runtime, "modules", None) if runtime else None
        if registry is None or getattr(registry, "_data", None) is core.page_modules:
            return
        for key, value in list(dict(registry._data).items()):
            core.page_modules.setdefault(key, value)
        registry.add("_data", core.page_modules)

    def start(self):
        self.install_menu_cache()
        return self.ensure_template(MAIN)

    # -- per client
    def needs_build(self, clientid, name):
        built = self._built.get(clientid, {})
        key = page_key(name)
        if key not in built:
            return True
        if built[key] == 0:
            return False
        manager = core.cm_pools.get(clientid)
        if manager is None:
            return True
        return not any(r.get("page") == key for r in list(manager.components.values()))

    def build(self, clientid, name):
        """Build a page for a client; True when the script ran."""
        if not self.needs_build(clientid, name):
            return False
        self.ensure_template(name)
        manager = core.cm_pools.setdefault(clientid, core.ComponentManager(clientid))
        with core.building(manager):
            module = self._run(name, clientid)
        core.page_modules.set_client_module(clientid, registry_key(name), module)
        manager = core.cm_pools.get(clientid)
        key = page_key(name)
        count = 0 if manager is None else sum(
            1 for r in list(manager.components.values()) if r.get("page") == key)
        self._built.setdefault(clientid, {})[key] = count
        return True

    def forget(self, clientid):
        self._built.pop(clientid, None)
