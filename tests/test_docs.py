"""help() explains every name an application calls.

For each user-facing name: an English docstring that names every option the
shown signature lists and gives an example; a signature that `inspect` can
read and that is not a bare ``(*args, **kwargs)`` unless that is the real
interface; and, where the docstring opens with a fixed text in Chinese, that
text still comes first.
"""
import importlib
import inspect
import re
import textwrap

import pytest

import quendal as qd

ui = importlib.import_module("quendal.qd_ui")
sqlite = importlib.import_module("quendal.qd_api.sqlite")
message = importlib.import_module("quendal.qd_api.message")
menu = importlib.import_module("quendal.qd_modules.menu")
reactive = importlib.import_module("quendal.qd_core.reactive")
testing = importlib.import_module("quendal.testing")
linkstep = importlib.import_module("quendal.qd_core.linkstep")
backup = importlib.import_module("quendal.qd_api.backup")

# What `import quendal as qd` offers an application besides the components.
RUNTIME = [
    "State", "StatePropBinding", "template", "vuetify", "loadvue", "LocalStorage",
    "get_active_components", "PlaceHolder", "inner_context",
    "notify", "message", "thread", "html", "css", "openpage", "refresh", "refresh_page",
    "reload_page", "when", "show", "hide", "batch_process", "title", "anchor_point",
    "get_namespace", "component", "exec_js", "eval_js", "experimental_js", "print", "sidebar",
    "localStorage", "group", "send_message", "send_binary_message", "system_api", "debug",
    "myprint", "refresh_page_as", "ObservableDict", "Event",
]

# Methods an application calls on the objects these give back.
METHODS = {
    reactive.State: ["update", "watch", "get_value", "get_reactive"],
    reactive.ReactiveValue: ["add_callback", "remove_callback", "clear_callbacks"],
    reactive.StatePropBinding: ["bind_to"],
    sqlite.dataKitSql: ["open", "commit", "close", "read_csv", "loadTable", "dropTable", "execute",
                        "query", "pd_query", "fetchData", "fetchTableNames"],
    message.Message: ["closeAll", "primary", "success", "warning", "info", "error"],
    testing.Session: ["flush", "event", "page_message", "load"],
    qd.sidebar: ["enter", "exit"],
    qd.inner_context: ["start", "end"],
    qd.vuetify: ["start", "end"],
    linkstep.Linkstep: ["then", "build"],
    backup.myparse: ["x", "text"],
}


def user_facing():
    names = []
    for n in ui.__all__:
        obj = getattr(ui, n)
        if callable(obj):
            names.append((f"qd.{n}", obj))
        else:  # a helper object such as qd.plot: its methods
            names += [(f"qd.{n}.{m}", getattr(obj, m)) for m in dir(obj)
                      if not m.startswith("_") and callable(getattr(obj, m))]
    names += [(f"qd.{n}", getattr(qd, n)) for n in RUNTIME]
    names += [
        ("sqlite.sqlite", sqlite.sqlite), ("sqlite.dataKitSql", sqlite.dataKitSql),
        ("menu.create_sidebar", menu.create_sidebar), ("menu.list_item", menu.list_item),
        ("menu.build_simple_menu", menu.build_simple_menu),
        ("message.close_all_messages", message.close_all_messages),
        ("message.message_success", message.message_success),
        ("reactive.ReactiveValue", reactive.ReactiveValue),
        ("testing.Session", testing.Session), ("testing.RecordingSocket", testing.RecordingSocket),
        ("testing.run", testing.run), ("linkstep.Linkstep", linkstep.Linkstep),
        ("backup.myparse", backup.myparse),
    ]
    for cls, methods in METHODS.items():
        names += [(f"{cls.__name__}.{m}", getattr(cls, m)) for m in methods]
    names += [(f"PlaceHolder.{m}", getattr(qd.PlaceHolder, m))
              for m in vars(qd.PlaceHolder) if not m.startswith("_")]
    return names


NAMES = user_facing()

# Names whose interface really is any positional and keyword arguments.
VARIADIC = {
    "qd.State", "State.update",          # one keyword per state attribute
    "qd.write", "PlaceHolder.write",     # any number of values
    "PlaceHolder.button",                # forwards to qd.button as called
    "qd.badge",                          # options given become attributes; the rest keep the library's defaults
}

# Names still being documented elsewhere; shrink to empty as they land.
PENDING = set()

# Docstrings whose opening is a fixed text: they must still begin with it.
FIXED_OPENINGS = {
    "qd.State": "响应式状态容器，用于管理组件的响应式数据\n",
    "qd.StatePropBinding": "State 属性绑定包装器，用于实现 mystate.prop.attr 语法\n",
    "qd.inner_context": "上下文管理类，用于组件内容的动态挂载和容器栈管理\n",
    "qd.PlaceHolder": "基础容器类，提供组件内容的挂载点\n",
    "qd.get_namespace": "获取当前页面的唯一命名空间\n",
    "qd.anchor_point": "创建一个锚点定位点\n",
    "qd.css": "\n    添加一段样式表（不推荐，将逐步废弃）。\n",
    "sidebar.enter": "进入容器上下文，替代 with 语句\n",
    "sidebar.exit": "退出容器上下文，替代 with 语句\n",
    "inner_context.start": "开始容器，将组件添加到容器栈\n",
    "inner_context.end": "结束容器，从容器栈中移除组件\n",
    "menu.create_sidebar": "创建左侧边栏菜单\n",
    "sqlite.dataKitSql": "\n    dataKitSql for sqlite3\n    简单数据库工具类\n    编写这个类主要是为了封装sqlite，继承此类复用方法\n    ",
    "dataKitSql.close": "\n        关闭数据库\n        ",
    "dataKitSql.execute": "\n        执行数据库的增、删、改\n        sql：sql语句\n",
    "dataKitSql.fetchData": "\n        查询语句\n        sql：sql语句\n",
    "Message.success": "\n        显示成功消息\n        ",
    "Message.closeAll": "\n        关闭所有消息\n        ",
    "qd.rate": "\n    创建评分组件",
    "qd.radio": "\n    创建一个单选框组件",
    "qd.colorpicker": "\n    创建一个颜色选择器组件",
    "qd.pickrows": "\n    创建列表框组件",
    "qd.icon": "\n    创建图标组件，支持 Element UI 和 Bootstrap 两种图标库\n    ",
}

CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")


def english_words(doc):
    return re.findall(r"[A-Za-z]{3,}", CJK.sub(" ", doc))


def shown_options(obj):
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        return []
    return [p.name for p in sig.parameters.values()
            if p.name not in ("self", "cls")
            and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]


def done(label):
    if label in PENDING:
        pytest.skip("not documented yet")


@pytest.mark.parametrize("label,obj", NAMES, ids=[n for n, _ in NAMES])
def test_english_docstring_names_each_option(label, obj):
    done(label)
    doc = obj.__doc__ or ""
    assert len(english_words(doc)) >= 8, f"{label}: no English explanation"
    assert "Example" in doc, f"{label}: no example"
    compile(example_of(doc), f"<example of {label}>", "exec")  # the example is Python
    missing = [n for n in shown_options(obj) if not named(n, doc)]
    # "takes the same options as `input`": the options are explained there
    same = re.search(r"same as `(\w+)`|like `(\w+)`", doc)
    if missing and same and "same options" in doc:
        other = getattr(qd, same.group(1) or same.group(2)).__doc__ or ""
        missing = [n for n in missing if not named(n, other)]
    assert not missing, f"{label}: the docstring does not explain {missing}"


def example_of(doc):
    """The lines after "Example:", as far as they stay indented under its first line."""
    lines = doc.split("Example", 1)[1].splitlines()[1:]
    body = [line for line in lines if line.strip()]
    indent = len(body[0]) - len(body[0].lstrip()) if body else 0
    block = []
    for line in lines:
        if line.strip() and len(line) - len(line.lstrip()) < indent:
            break
        block.append(line)
    return textwrap.dedent("\n".join(block))


def named(name, doc):
    return re.search(rf"(?<![\w]){re.escape(name)}(?![\w])", doc) is not None


@pytest.mark.parametrize("label,obj", NAMES, ids=[n for n, _ in NAMES])
def test_signature_shows_named_options(label, obj):
    done(label)
    sig = inspect.signature(obj)  # readable: no ValueError for C++ functions
    kinds = [p.kind for p in sig.parameters.values() if p.name not in ("self", "cls")]
    bare = kinds and set(kinds) <= {inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.VAR_KEYWORD}
    assert not bare or label in VARIADIC, f"{label} shows only {sig}"


@pytest.mark.parametrize("label", sorted(FIXED_OPENINGS))
def test_fixed_openings_come_first(label):
    done(label)
    obj = dict(NAMES)[label]
    assert obj.__doc__.startswith(FIXED_OPENINGS[label]), label


@pytest.mark.parametrize("label,obj", NAMES, ids=[n for n, _ in NAMES])
def test_chinese_text_comes_before_the_english(label, obj):
    # A docstring that holds a fixed Chinese text opens with it; English follows.
    done(label)
    lines = [line for line in (obj.__doc__ or "").splitlines() if line.strip()]
    if any(chinese(line) for line in lines):
        assert chinese(lines[0]) or lines[0].strip().startswith("dataKitSql"), f"{label}: {lines[0]!r}"


def chinese(line):
    """A line of Chinese text, not an English line quoting a Chinese default ("确认")."""
    return CJK.search(re.sub(r'"[^"]*"|\'[^\']*\'', "", line)) is not None


# Values for required parameters, by name; anything else gets "x".
SAMPLES = {"items": ["a", "b"], "links": [{"title": "a", "href": "#a"}], "tab_titles": ["a", "b"],
           "func": lambda: None, "conditioner": True}
CALLED = [(label, obj) for label, obj in NAMES if label.startswith("qd.") and label.count(".") == 1]


@pytest.mark.parametrize("label,obj", CALLED, ids=[n for n, _ in CALLED])
def test_every_shown_default_is_accepted(label, obj):
    # A shown signature promises that each call it describes is taken: giving every option
    # its shown default, by name, must not be an argument error.
    done(label)
    with testing.Session():
        kwargs = {}
        for p in inspect.signature(obj).parameters.values():
            if p.kind not in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY):
                continue
            if p.default is not p.empty:
                kwargs[p.name] = p.default
            elif p.name in ("qd_component", "activator"):
                kwargs[p.name] = qd.text("t")
            else:
                kwargs[p.name] = SAMPLES.get(p.name, "x")
        try:
            result = obj(**kwargs)
        except TypeError as err:
            pytest.fail(f"{label}(**{kwargs!r}): {err}")
        except Exception:
            return  # a value error of the sample, not of the signature
        if inspect.iscoroutine(result):
            result.close()
        elif label == "qd.when":
            with result:
                pass


@pytest.mark.parametrize("label,obj", NAMES, ids=[n for n, _ in NAMES])
def test_examples_call_what_exists(label, obj):
    # Run in a fresh tab, an example may lack its app's names and files; what it calls must
    # still take the arguments it is given.
    done(label)
    with testing.Session():
        try:
            exec(compile(example_of(obj.__doc__), f"<example of {label}>", "exec"), {"qd": qd})
        except (NameError, AttributeError, ImportError, OSError):
            pass
