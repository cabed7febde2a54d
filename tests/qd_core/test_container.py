"""Container slots and their component shortcuts."""
import importlib
import inspect

import pytest

import quendal

C = importlib.import_module("quendal.qd_core.container")
inner_context = C.inner_context
PlaceHolder = C.PlaceHolder


@pytest.fixture
def stack(session):
    return session.manager.container_stack


def entry(cid="c1", owner="columns", index=0, sec_id="c1-header"):
    return {"id": cid, "owner": owner, "index": index, "sec_id": sec_id}


# ======================================================================== inner_context


def test_slot_construction_touches_no_stack(stack):
    slot = inner_context("c1", 0, "c1-header")
    assert stack == []
    assert vars(slot) == {"id": "c1", "index": 0, "sec_id": "c1-header", "owner": "columns"}
    assert list(vars(slot)) == ["id", "index", "sec_id", "owner"]
    assert inner_context(owner_cid="m", index="x", owner="markdown").sec_id is None
    assert isinstance(slot, PlaceHolder)


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("c1",), {}), (("c1", 0, None, "columns", 5), {}), (("c1", 0), {"nope": 1})],
)
def test_slot_constructor_errors(args, kwargs):
    with pytest.raises(TypeError):
        inner_context(*args, **kwargs)


def test_start_and_end(stack):
    slot = inner_context("c1", 0, "c1-header")
    assert slot.start() == "c1"
    assert stack == [entry()] and list(stack[0]) == ["id", "owner", "index", "sec_id"]
    assert slot.end() is None and stack == []


def test_with_target_is_the_owner_id_and_entries_are_built_per_opening(stack):
    slot = inner_context("c1", 0)
    with slot as target:
        assert target == "c1" and stack == [entry(sec_id=None)]
        first = stack[-1]
    slot.sec_id = "c1-col"
    with slot:
        assert stack == [entry(sec_id="c1-col")] and stack[-1] is not first


def test_exceptions_propagate_and_the_stack_is_restored(stack):
    stack.append("outer")
    with pytest.raises(ZeroDivisionError):
        with inner_context("c1", 0):
            1 / 0
    assert stack == ["outer"]


def test_nesting_and_unpaired_ends(stack):
    a, b = inner_context("a", 0, "a0"), inner_context("b", 1, "b1")
    with a:
        with b:
            assert stack[-1] == entry("b", index=1, sec_id="b1")
        assert stack == [entry("a", sec_id="a0")]
    a.start()
    a.start()
    assert stack == [entry("a", sec_id="a0")] * 2
    stack.insert(0, "comp")
    b.end(), b.end()  # removes whatever is on top
    assert stack == ["comp"]
    b.end()
    with pytest.raises(IndexError):
        b.end()


def test_manager_is_looked_up_at_each_opening(monkeypatch):
    class Stack:
        def __init__(self):
            self.items = []

        def append(self, item):
            self.items.append(item)

        def pop(self):
            return self.items.pop()

    class Manager:
        container_stack = Stack()

    monkeypatch.setattr(C, "getcm", lambda: Manager)
    with inner_context("z", 2, "z2"):
        assert Manager.container_stack.items == [entry("z", index=2, sec_id="z2")]
    assert Manager.container_stack.items == []


def test_subclass_start_and_end_change_with_blocks(stack):
    seen = []

    class Logged(inner_context):
        def start(self):
            seen.append("start")
            return super().start()

        def end(self):
            seen.append("end")
            return super().end()

    with Logged("c1", 0):
        pass
    assert seen == ["start", "end"] and stack == []


def test_failing_start_runs_no_body(stack):
    slot = inner_context("c1", 0)
    del slot.owner
    ran = []
    with pytest.raises(AttributeError):
        with slot:
            ran.append(1)
    assert ran == [] and stack == []


def test_docs_and_signatures():
    assert inner_context.__doc__.startswith("上下文管理类，用于组件内容的动态挂载和容器栈管理\n")
    assert PlaceHolder.__doc__.startswith("基础容器类，提供组件内容的挂载点\n")
    assert inner_context.start.__doc__.startswith("开始容器，将组件添加到容器栈\n")
    assert inner_context.end.__doc__.startswith("结束容器，从容器栈中移除组件\n")
    assert str(inspect.signature(inner_context)) == "(owner_cid, index, sec_id=None, owner='columns')"
    assert str(inspect.signature(inner_context.__exit__)) == "(self, exc_type, exc_val, exc_tb)"
    assert str(inspect.signature(PlaceHolder.upload)) == "(self, label='Upload ...', onsucess=None, **kwargs)"
    assert PlaceHolder.upload.__doc__.startswith("Makes qd.upload(label='Upload ...', onsucess=None, **kwargs) inside")
    with pytest.raises(TypeError):
        PlaceHolder(1)


# ======================================================================== shortcuts


class Spy:
    def __init__(self, stack, result="result"):
        self.stack = stack
        self.calls = []
        self.result = result

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs, list(self.stack)))
        kwargs["touched"] = True  # the caller's keywords must not change
        return self.result


def handler():
    pass


@pytest.mark.parametrize(
    "name, call, args, kwargs",
    [
        ("button", lambda s: s.button("OK", type="primary"), ("OK",), {"type": "primary"}),
        ("button", lambda s: s.button("A", "B"), ("A", "B"), {}),
        ("image", lambda s: s.image(), ("",), {}),
        ("image", lambda s: s.image("a.png", width=3), ("a.png",), {"width": 3}),
        ("icon", lambda s: s.icon("home"), ("home",), {"size": 16}),
        ("icon", lambda s: s.icon("home", 20, "red", "bi"), ("home",), {"size": 20, "color": "red"}),
        ("chip", lambda s: s.chip("t"), ("t", "", None), {}),
        ("listitem", lambda s: s.listitem("t", handler), ("t", handler), {}),
        ("markdown", lambda s: s.markdown("# x"), ("# x",), {"handlers": None}),
        ("md", lambda s: s.md("# x", {"a": handler}), ("# x",), {"handlers": {"a": handler}}),
        ("metric", lambda s: s.metric("a", "b"), ("a", "b", "", ""), {}),
        ("plotly_chart", lambda s: s.plotly_chart(fig=1, x=2), (1,), {"x": 2}),
        ("spacer", lambda s: s.spacer(), (), {}),
        ("pickwell", lambda s: s.pickwell([1, 2], 1, size="s"), ([1, 2],), {"value": 1, "size": "s"}),
        # without a value the component keeps reading its start from `index`
        ("pickwell", lambda s: s.pickwell([1]), ([1],), {}),
        ("pickwell", lambda s: s.pickwell([1], index=0), ([1],), {"index": 0}),
        ("text", lambda s: s.text("hi", color="r"), ("hi",), {"color": "r"}),
        ("text_input", lambda s: s.text_input(label="L"), ("",), {"label": "L"}),
        ("template", lambda s: s.template("<div/>", a=1), ("<div/>",), {"a": 1}),
        ("write", lambda s: s.write("a", "b", 3, x=1), ("a", "b", 3), {"x": 1}),
        ("upload", lambda s: s.upload(), (), {"label": "Upload ...", "onsuccess": None}),
        ("upload", lambda s: s.upload("L", handler, accept=".png"), (), {"label": "L", "onsuccess": handler, "accept": ".png"}),
        # the component's own spelling, given as a keyword, wins over the shortcut's default
        ("upload", lambda s: s.upload(onsuccess=handler), (), {"label": "Upload ...", "onsuccess": handler}),
    ],
)
def test_shortcuts_call_the_package_function_inside_the_slot(monkeypatch, stack, name, call, args, kwargs):
    spy = Spy(stack)
    monkeypatch.setattr(quendal, name, spy, raising=False)
    stack.append("before")
    slot = inner_context("c1", 0, "c1-header")
    assert call(slot) == "result"
    assert spy.calls == [(args, {**kwargs, "touched": True}, ["before", entry()])]
    assert stack == ["before"]


def test_shortcut_keywords_passed_on_are_a_fresh_dict(monkeypatch, stack):
    spy = Spy(stack)
    monkeypatch.setattr(quendal, "text", spy, raising=False)
    mine = {"color": "r"}
    inner_context("c1", 0).text("x", **mine)
    assert mine == {"color": "r"}


def test_shortcut_lookup_is_made_at_each_call(monkeypatch, stack):
    first, second = Spy(stack, "one"), Spy(stack, "two")
    slot = inner_context("c1", 0)
    monkeypatch.setattr(quendal, "write", first, raising=False)
    assert slot.write("x") == "one"
    monkeypatch.setattr(quendal, "write", second, raising=False)
    assert slot.write("x") == "two"


def test_shortcut_errors(monkeypatch, stack):
    spy = Spy(stack)
    monkeypatch.setattr(quendal, "chip", spy, raising=False)
    slot = inner_context("c1", 0)
    with pytest.raises(TypeError):
        slot.chip("t", colour="x")
    with pytest.raises(TypeError):
        slot.spacer(1)
    assert spy.calls == [] and stack == []

    def failing(*args, **kwargs):
        raise ValueError("from the component")

    monkeypatch.setattr(quendal, "button", failing, raising=False)
    with pytest.raises(ValueError, match="from the component"):
        slot.button("x")
    assert stack == []


def test_shortcut_name_the_package_lacks(monkeypatch, stack):
    monkeypatch.delattr(quendal, "spacer", raising=False)

    def nothing(name):
        raise AttributeError(name)

    monkeypatch.setattr(quendal, "__getattr__", nothing)
    with pytest.raises(ImportError, match="cannot import name 'spacer'"):
        inner_context("c1", 0).spacer()
    assert stack == []


def test_shortcuts_need_the_with_protocol(monkeypatch, session):
    spy = Spy([])
    monkeypatch.setattr(quendal, "write", spy, raising=False)
    with pytest.raises(AttributeError) as err:
        PlaceHolder().write("text")
    assert err.value.args == ("__exit__",)

    class EnterOnly(PlaceHolder):
        def __enter__(self):
            return self

    with pytest.raises(AttributeError) as err:
        EnterOnly().write("text")
    assert err.value.args == ("__exit__",)

    holder = PlaceHolder()
    holder.__enter__ = holder.__exit__ = lambda *a: None  # instance attributes do not count
    with pytest.raises(AttributeError):
        holder.write("text")
    assert spy.calls == [] and session.components == {}


def test_a_true_exit_drops_the_error(monkeypatch):
    class Swallow(PlaceHolder):
        def __enter__(self):
            return None

        def __exit__(self, *exc):
            self.exc = exc
            return True

    def failing(*args, **kwargs):
        raise KeyError("k")

    monkeypatch.setattr(quendal, "write", failing, raising=False)
    holder = Swallow()
    assert holder.write("x") is None
    assert holder.exc[0] is KeyError and isinstance(holder.exc[1], KeyError)


@pytest.mark.parametrize("component_fails", [False, True])
def test_a_failing_close_propagates_and_the_component_stays(monkeypatch, session, component_fails):
    class Stuck(inner_context):
        def end(self):
            super().end()
            raise RuntimeError("close")

    def component(*args, **kwargs):
        made = quendal.vuetify("<div/>")
        if component_fails:
            raise ValueError("component")
        return made

    monkeypatch.setattr(quendal, "write", component, raising=False)
    with pytest.raises(RuntimeError, match="close"):
        Stuck("c1", 0).write("x")
    assert len(session.components) == 1 and session.manager.container_stack == []


def test_template_shortcut_places_a_real_component_in_the_slot(session, stack):
    outer = quendal.vuetify("<div/>")
    with outer:
        slot = inner_context(outer.id, 1, outer.id + "-col")
        inside = slot.template("<span/>", label="in")
        after = quendal.vuetify("<b/>")
    records = session.components
    assert records[inside.id]["parent"] == entry(outer.id, index=1, sec_id=outer.id + "-col")
    assert records[after.id]["parent"] == outer.id
    assert inside.label == "in" and stack == []
