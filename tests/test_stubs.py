"""The typed stubs say what the built modules really accept.

Each stub's functions and methods are read with `ast` and compared, parameter by
parameter (name, kind, default), with what `inspect.signature` reports for the
runtime object; re-exports must name the very object the package offers.  A
stale stub is fixed by running scripts/gen_stubs.py.
"""
import ast
import importlib
import inspect
import pathlib
import types

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "quendal"
KIND = inspect.Parameter
NO_DEFAULT = object()
ANY_DEFAULT = object()  # the stub writes `...`: the runtime only has to have one


def module_name(path):
    rel = path.relative_to(ROOT).with_suffix("")
    parts = rel.parts[:-1] if rel.name == "__init__" else rel.parts
    return ".".join(parts)


STUBS = sorted(PACKAGE.rglob("*.pyi"))
COMPILED = sorted(p for p in PACKAGE.rglob("*.so") if not p.name.startswith("_"))


def stub_default(node):
    if node is None:
        return NO_DEFAULT
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        return ANY_DEFAULT
    return ast.literal_eval(node)


def stub_params(fn):
    """[(name, kind, default)] of a stub def."""
    a = fn.args
    positional = [(arg, KIND.POSITIONAL_ONLY) for arg in a.posonlyargs] + [
        (arg, KIND.POSITIONAL_OR_KEYWORD) for arg in a.args]
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    out = [(arg.arg, kind, stub_default(d)) for (arg, kind), d in zip(positional, defaults)]
    if a.vararg:
        out.append((a.vararg.arg, KIND.VAR_POSITIONAL, NO_DEFAULT))
    out += [(arg.arg, KIND.KEYWORD_ONLY, stub_default(d)) for arg, d in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        out.append((a.kwarg.arg, KIND.VAR_KEYWORD, NO_DEFAULT))
    return out


def runtime_params(obj, self_name=None):
    try:
        sig = inspect.signature(obj)
    except (ValueError, TypeError):
        params = [("args", KIND.VAR_POSITIONAL, NO_DEFAULT), ("kwargs", KIND.VAR_KEYWORD, NO_DEFAULT)]
        return [(self_name, KIND.POSITIONAL_OR_KEYWORD, NO_DEFAULT)] + params if self_name else params
    params = [(p.name, p.kind, NO_DEFAULT if p.default is p.empty else p.default)
              for p in sig.parameters.values()]
    if self_name and (not params or params[0][1] not in (KIND.POSITIONAL_ONLY, KIND.POSITIONAL_OR_KEYWORD)):
        params.insert(0, (self_name, KIND.POSITIONAL_OR_KEYWORD, NO_DEFAULT))
    return params


def assert_same(where, stub, runtime):
    assert [(n, k) for n, k, _ in stub] == [(n, k) for n, k, _ in runtime], where
    for (name, _, want), (_, _, got) in zip(stub, runtime):
        if want is ANY_DEFAULT:
            assert got is not NO_DEFAULT, f"{where}: {name} has no default at run time"
        elif want is NO_DEFAULT:
            assert got is NO_DEFAULT, f"{where}: {name} has a default at run time"
        else:
            assert type(got) is type(want) and got == want, f"{where}: {name} defaults to {got!r}, stub {want!r}"


def check_function(where, node, obj, self_name=None):
    assert callable(obj), where
    assert_same(where, stub_params(node), runtime_params(obj, self_name))
    if self_name is None:
        assert isinstance(node, ast.AsyncFunctionDef) == inspect.iscoroutinefunction(obj), f"{where}: async"


def check_class(where, node, cls):
    assert isinstance(cls, type), where
    for item in node.body:
        if not isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) or item.name == "__getattr__":
            continue
        at = f"{where}.{item.name}"
        decorators = {d.id for d in item.decorator_list if isinstance(d, ast.Name)}
        raw = vars(cls).get(item.name)
        if "property" in decorators:
            assert isinstance(raw, property), at
        elif "staticmethod" in decorators:
            check_function(at, item, raw.__func__)
        elif "classmethod" in decorators:
            check_function(at, item, raw.__func__, "cls")
        elif item.name == "__init__" and not isinstance(raw, (types.FunctionType, types.BuiltinFunctionType)):
            # Written from the class's own signature, with `self` in front.
            assert_same(at, stub_params(item)[1:], runtime_params(cls))
        else:
            assert raw is not None, f"{at}: not defined by the class"
            check_function(at, item, raw, "self")


@pytest.mark.parametrize("path", STUBS, ids=lambda p: str(p.relative_to(PACKAGE)))
def test_stub_matches_runtime(path):
    name = module_name(path)
    module = importlib.import_module(name)
    tree = ast.parse(path.read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            if node.name != "__getattr__":
                check_function(f"{name}.{node.name}", node, getattr(module, node.name, None))
        elif isinstance(node, ast.ClassDef):
            check_class(f"{name}.{node.name}", node, getattr(module, node.name, None))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.annotation, ast.Name):
            # `message: Message`: the object is an instance of that class of the module.
            cls = getattr(module, node.annotation.id, None)
            if isinstance(cls, type):
                assert isinstance(getattr(module, node.target.id), cls), f"{name}.{node.target.id}"
        elif isinstance(node, ast.ImportFrom) and node.module.startswith("quendal"):
            source = importlib.import_module(node.module)
            for alias in node.names:
                shown = alias.asname or alias.name
                assert getattr(module, shown) is getattr(source, alias.name), f"{name}.{shown}"


def defined_names(module):
    short = module.__name__.split(".", 1)[1]
    return {n for n, obj in vars(module).items()
            if not n.startswith("_") and not isinstance(obj, types.ModuleType) and callable(obj)
            and getattr(obj, "__module__", None) in (module.__name__, short)}


def stub_names(path):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    return {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef))} | {
        n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}


@pytest.mark.parametrize("so", COMPILED, ids=lambda p: str(p.relative_to(PACKAGE)))
def test_every_compiled_module_has_a_complete_stub(so):
    path = so.with_name(so.name.split(".", 1)[0] + ".pyi")
    assert path.exists(), f"no stub for {so.name}: run scripts/gen_stubs.py"
    module = importlib.import_module(module_name(path))
    missing = defined_names(module) - stub_names(path)
    assert not missing, f"{path.name} lacks {sorted(missing)}: run scripts/gen_stubs.py"


def test_package_stubs_offer_every_component_and_are_marked_typed():
    ui = importlib.import_module("quendal.qd_ui")
    for path in (PACKAGE / "__init__.pyi", PACKAGE / "qd_ui" / "__init__.pyi"):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        shown = {a.asname or a.name for n in tree.body if isinstance(n, ast.ImportFrom) for a in n.names}
        real = {n for n in ui.__all__ if not ui.is_placeholder(getattr(ui, n))}
        assert real <= shown, f"{path.name} lacks {sorted(real - shown)}"
    assert (PACKAGE / "py.typed").exists()


def test_stubs_are_what_the_generator_writes():
    import importlib.util

    spec = importlib.util.spec_from_file_location("gen_stubs", ROOT / "scripts" / "gen_stubs.py")
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    stale = [str(path.relative_to(ROOT)) for path, text in gen.all_stubs().items()
             if not path.exists() or path.read_text(encoding="utf-8") != text]
    assert not stale, f"stale stubs {stale}: run scripts/gen_stubs.py"
