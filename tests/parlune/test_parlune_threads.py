"""Worker threads and call decorators."""
import asyncio
import inspect
import threading

import pytest


def funcs(frames):
    return [f.get("func", f["type"]) for f in frames]


def test_wrapper_carries_the_function(parlune):
    def work(a, b=2, *rest, key, **more) -> int:
        """Slow work."""
        return a

    work.extra = "x"
    w = parlune.thread(work)
    assert inspect.signature(w) == inspect.signature(work)
    assert (w.__name__, w.__qualname__, w.__doc__, w.__module__) == (
        work.__name__, work.__qualname__, work.__doc__, work.__module__)
    assert w.__wrapped__ is work and w.extra == "x" and w.__annotations__ == work.__annotations__
    assert inspect.isfunction(w) and not inspect.iscoroutinefunction(w)
    assert inspect.getfullargspec(w).args == ["a", "b"]


def test_thread_needs_a_signature(parlune):
    with pytest.raises((TypeError, ValueError)):
        parlune.thread(1)


def test_job_runs_on_a_worker_for_the_caller(parlune, client):
    from quendal.testing import run

    seen = {}

    @parlune.thread
    def work(a, x=None):
        seen["thread"] = threading.current_thread()
        seen["args"] = (a, x)
        parlune.send_message("inside", {"a": a})
        return a + x

    async def scenario():
        fut = work(1, x=2)
        assert isinstance(fut, asyncio.Future) and not fut.done()
        return await fut

    assert run(scenario()) == 3
    assert seen["thread"] is not threading.main_thread() and seen["args"] == (1, 2)
    assert funcs(client.flush()) == ["inside", "server_mutation"]


def test_job_failure_is_reported_and_refreshed(parlune, client, capsys, verbose):
    from quendal.testing import run

    @parlune.thread
    def work():
        raise ValueError("bad")

    async def scenario():
        return await work()

    assert run(scenario()) is None
    frames = client.flush()
    assert funcs(frames) == ["notify", "server_mutation"]
    assert frames[0]["data"] == {"title": "App Error", "msg": "bad", "type": "error", "duration": 4500,
                                 "position": "top-right", "dangerouslyUseHTMLString": False}
    out, err = capsys.readouterr()
    assert "线程执行出错: bad" in out
    assert "Traceback" in err and "ValueError: bad" in err


def test_empty_error_text(parlune, client, capsys, verbose):
    from quendal.testing import run

    @parlune.thread
    def work():
        raise RuntimeError()

    async def scenario():
        return await work()

    run(scenario())
    assert "\x1b[92m线程执行出错: \x1b[0m\n" in capsys.readouterr().out
    assert client.flush()[0]["data"]["msg"] == ""


def test_traceback_is_written_while_logging_is_off(parlune, client, capsys):
    from quendal.testing import run

    @parlune.thread
    def work():
        raise ValueError("quiet")

    async def scenario():
        return await work()

    run(scenario())
    out, err = capsys.readouterr()
    assert out == "" and "ValueError: quiet" in err


def test_coroutine_function_runs_to_its_end(parlune, client):
    from quendal.testing import run

    steps = []

    @parlune.thread
    async def work(n):
        steps.append("start")
        await asyncio.sleep(0)
        parlune.send_message("inside", {})
        steps.append("end")
        return n * 2

    async def scenario():
        return await work(21)

    assert run(scenario()) == 42
    assert steps == ["start", "end"]
    assert funcs(client.flush()) == ["inside", "server_mutation"]


def test_failing_coroutine_function_is_reported(parlune, client):
    from quendal.testing import run

    @parlune.thread
    async def work():
        await asyncio.sleep(0)
        raise KeyError("late")

    async def scenario():
        return await work()

    assert run(scenario()) is None
    frames = client.flush()
    assert funcs(frames) == ["notify", "server_mutation"]
    assert frames[0]["data"]["msg"] == "'late'"


def test_each_job_acts_for_its_own_client(parlune, client):
    from quendal.qd_core import main
    from quendal.testing import Session, run

    @parlune.thread
    def work(tag):
        parlune.send_message("tag", {"tag": tag})

    async def call():
        await work(main.ctx_clientid.get())

    with Session() as other:
        for _ in range(3):
            run(call())
        other_frames = other.flush()
    for _ in range(3):
        run(call())
    mine = client.flush()
    assert [f["data"]["tag"] for f in other_frames if f.get("func") == "tag"] == [other.clientid] * 3
    assert [f["data"]["tag"] for f in mine if f.get("func") == "tag"] == [client.clientid] * 3


def test_client_id_is_reset_after_the_job(parlune, client):
    from quendal.qd_core import main

    after = {}

    def job():
        parlune.execute_func_with_error_handling(
            lambda: main.ctx_clientid.get(), (), {}, "cid-x", 0, None,
            lambda client_id, task_id, loop: main.set_context_var(main.ctx_clientid, client_id),
            lambda: after.setdefault("during_end", main.ctx_clientid.get()))
        after["later"] = main.ctx_clientid.get()

    t = threading.Thread(target=job)
    t.start()
    t.join()
    assert after == {"during_end": "cid-x", "later": None}


@pytest.mark.parametrize("args,kwargs,msg", [
    ((), None, "argument after ** must be a mapping, not NoneType"),
    (5, {}, "argument after * must be an iterable, not int"),
])
def test_argument_conversion_failures_are_handled(parlune, client, args, kwargs, msg):
    ends = []
    result = parlune.execute_func_with_error_handling(
        print, args, kwargs, client.clientid, 0, None,
        lambda client_id, task_id, loop: None, lambda: ends.append(1))
    assert result is None and ends == [1]
    (frame,) = client.flush()
    assert frame["func"] == "notify" and msg in frame["data"]["msg"]


def test_errors_outside_the_exception_family_pass_after_the_end_hook(parlune, client):
    ends = []

    def stop():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        parlune.execute_func_with_error_handling(
            stop, [], {}, None, 0, None, lambda client_id=0, task_id=0, loop=None: None, lambda: ends.append(1))
    assert ends == [1] and client.flush() == []


def test_wrapper_needs_the_loop_thread(parlune, client):
    from quendal.testing import run

    ran = []
    w = parlune.thread(lambda: ran.append(1))
    with pytest.raises(RuntimeError):
        w()
    errors = []

    async def scenario():
        def from_worker():
            try:
                w()
            except RuntimeError as e:
                errors.append(e)
        await asyncio.get_running_loop().run_in_executor(None, from_worker)

    run(scenario())
    assert len(errors) == 1 and ran == []


def test_mywrapper2_merges_context_keywords(parlune, client):
    from quendal.qd_core import main

    def f(*args, **kwargs):
        """doc"""
        return args, kwargs

    token = main.context_kwargs.set({"a": 1, "b": 2})
    try:
        w = parlune.mywrapper2(f)
        assert w(0, b=3) == ((0,), {"a": 1, "b": 3})
        assert main.context_kwargs.get() == {"a": 1, "b": 3}
        assert w.__name__ == "f" and w.__doc__ == "doc" and w.__wrapped__ is f
        assert "__signature__" not in w.__dict__
    finally:
        main.context_kwargs.reset(token)


def test_decorated_handler_through_the_dispatcher(parlune, client):
    pytest.importorskip("quendal.qd_modules.relaydesk")
    done = threading.Event()
    got = []

    @parlune.thread
    def on_click(event):
        got.append((event.value, threading.current_thread() is threading.main_thread()))
        parlune.send_message("worked", {"v": event.value})
        done.set()

    h = parlune.html("<b>x</b>", handlers={"click": on_click})
    frames = client.event(h.id, "click", 5)
    assert done.wait(5)
    import time
    deadline = time.monotonic() + 5

    def refreshed_after_work(names):
        return "worked" in names and "server_mutation" in names[names.index("worked"):]

    while time.monotonic() < deadline and not refreshed_after_work(funcs(frames)):
        frames += client.flush()
    assert got == [(5, False)]
    assert refreshed_after_work(funcs(frames))  # the job's send, then its page refresh
