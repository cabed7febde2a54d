import asyncio
import json
import re
import sys
import threading

import pytest

import quendal  # noqa: F401  (installs the module aliases)
from quendal.qd_core import main
from quendal.testing import Session, run


def add(kind="vuetify", content=None, handlers=None):
    return main.getcm().add_component(kind, content or {}, handlers)


def test_each_client_has_its_own_manager_also_on_worker_threads():
    with Session() as a:
        rec_a = add()
        with Session() as b:
            rec_b = add()
            assert main.getcm() is b.manager
            assert rec_b["id"] in b.components and rec_b["id"] not in a.components
        assert main.getcm() is a.manager
        assert rec_a["id"] in a.components

        seen = {}

        def worker():
            seen["before"] = main.getcm()
            main.set_context_var(main.ctx_clientid, a.clientid)
            seen["after"] = main.getcm()
            seen["record"] = main.getcm().add_component("vuetify", {}, None)

        t = threading.Thread(target=worker)
        t.start()
        t.join()
        assert seen["before"] is main.cm          # no client on a bare thread
        assert seen["after"] is a.manager
        assert seen["record"]["id"] in a.components
    assert main.getcm() is main.cm


def test_record_shape_and_mounting():
    with Session() as s:
        top = add(content={"template": "<div/>"}, handlers={"click": print})
        assert list(top) == ["id", "type", "content", "handlers", "page",
                             "sent", "parent"]
        assert top["type"] == "vuetify" and top["page"] == "main"
        assert top["sent"] is False and top["parent"] is None
        assert s.components[top["id"]] is top

        s.manager.container_stack.append(top["id"])
        child = add()
        slot = {"id": top["id"], "owner": "columns", "index": 0,
                "sec_id": top["id"] + "-col0"}
        s.manager.container_stack.append(slot)
        in_slot = main.getcm().add_component(kind="markdown",
                                             content={"markdown": "x"})
        s.manager.container_stack.pop()
        s.manager.container_stack.pop()
        after = add()

        assert child["parent"] == top["id"]
        assert in_slot["parent"] is slot and in_slot["handlers"] is None
        assert after["parent"] is None
        assert list(s.components) == [top["id"], child["id"], in_slot["id"],
                                      after["id"]]


def test_when_condition_and_extra_keywords_stay_out_of_the_wire():
    cond = object()
    with Session() as s:
        rec = main.getcm().add_component(
            "when", {"when_condition": False, "options": {}}, None, cond)
        assert s.manager.conditions[rec["id"]] is cond
        assert cond not in rec.values()
        rec2 = main.getcm().add_component("plugin", content={"src": "x"},
                                          handlers=None, initial_data={"a": 1})
        assert rec2["initial_data"] == {"a": 1}


def test_component_ids_are_random_unique_and_css_safe():
    with Session():
        ids = [add()["id"] for _ in range(500)]
    assert len(set(ids)) == len(ids)
    for cid in ids:
        assert re.fullmatch(r"[a-z][0-9a-f]{16,}", cid)


def test_client_ids_are_random_and_at_least_64_bits():
    ids = [main.new_clientid() for _ in range(1000)]
    assert len(set(ids)) == 1000
    assert all(len(bytes.fromhex(i)) * 8 >= 64 for i in ids)
    # consecutive ids share no structure: no common prefix beyond chance
    assert len({i[:6] for i in ids}) > 990


def test_page_of_new_records_follows_the_clients_current_page():
    with Session() as a:
        main.config.cp = "second_docs/intro"
        rec = add()
        assert rec["page"] == "second_docs___intro"
        with Session() as b:
            assert main.config.cp == "main"
            assert add()["page"] == "main"
        assert main.config.cp == "second_docs/intro"
        assert a.components[rec["id"]]["page"] == "second_docs___intro"


def test_store_session_attributes_and_state_are_per_client():
    with Session() as a:
        main.qd.store["theme"] = "dark"
        main.session.__setattr__("__current_row", "row-a")
        state = main.session.get_session_state()
        assert state is a.state
        assert state["socket"] is a.socket and state["clientid"] == a.clientid
        assert "cid" in state and state.mutations() == []
        assert main.session.getclientid() == a.clientid
        with Session():
            assert "theme" not in main.qd.store
            assert getattr(main.session, "__current_row") is None
            assert main.LocalStorage().get("theme") is None
        assert main.qd.store["theme"] == "dark"
        assert main.LocalStorage()["theme"] == "dark"
        assert getattr(main.session, "__current_row") == "row-a"
    assert a.clientid not in main.cm_pools
    assert a.clientid not in main.socket_pools


def _pools_holding(cid):
    pools = {"cm_pools": main.cm_pools, "states": main._states,
             "pages": main._pages, "stores": main._stores,
             "session attrs": main._session_attrs,
             "socket_pools": main.socket_pools,
             "client modules": main.page_modules.by_client}
    return sorted(name for name, pool in pools.items() if cid in pool)


def _on_thread(cid, job):
    """Run ``job`` on a thread that acts for ``cid``, as a worker does."""
    out = {}

    def worker():
        main.set_context_var(main.ctx_clientid, cid)
        try:
            out["result"] = job()
        except BaseException as exc:  # reported to the test below
            out["error"] = exc

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    if "error" in out:
        raise out["error"]
    return out["result"]


def _late_work():
    """What a worker does for its client: every call that makes per-client
    entries on first use."""
    cid = main.ctx_clientid.get()
    manager = main.getcm()
    record = manager.add_component("vuetify", {}, None)
    manager.container_stack.append(record["id"])
    main.update_cm(record["id"])
    main.getcm().container_stack.pop()
    main.getcm().container_stack.pop()      # its entry went with the client
    state = main.session.get_session_state()
    state["cid"] = record["id"]
    main.session.__setattr__("__current_row", "late")
    main.session.answer = 42
    main.qd.store["theme"] = "dark"
    main.config.cp = "second_docs___intro"
    main.page_modules.set_client_module(cid, "main", sys)
    return {
        "manager": manager, "same manager": main.getcm() is manager,
        "record kept": record["id"] in main.getcm().components,
        "state": main.get_state_copy(cid) is state,
        "attrs": (main.session.answer, getattr(main.session, "__current_row")),
        "store": main.LocalStorage().get("theme"), "page": main.config.cp,
        "active": main.get_active_components(state),
    }


def test_a_worker_that_outlives_its_client_leaves_nothing_in_the_pools():
    with Session() as s:
        add()
        cid = s.clientid
    assert _pools_holding(cid) == []
    seen = _on_thread(cid, _late_work)
    assert _pools_holding(cid) == []
    # the late job still works on consistent objects of its own
    assert seen["manager"] is not main.cm and seen["manager"].clientid == cid
    assert seen["same manager"] and seen["record kept"] and seen["state"]
    assert seen["attrs"] == (42, "late") and seen["store"] == "dark"
    assert seen["page"] == "second_docs___intro" and seen["active"] == []
    # later jobs for the same gone client keep nothing either
    _on_thread(cid, _late_work)
    assert _pools_holding(cid) == []
    assert main.ctx_clientid.get() is None and main.config.cp == "main"


def test_a_job_of_the_thread_decorator_finishing_after_the_disconnect():
    parlune = pytest.importorskip("quendal.parlune")
    go = threading.Event()
    seen = {}

    @parlune.thread
    def work():
        go.wait(10)
        seen.update(_late_work())

    async def scenario():
        with Session() as s:
            add()
            cid = s.clientid
            job = work()
        assert _pools_holding(cid) == []
        go.set()
        await job
        return cid

    cid = run(scenario())
    assert seen["manager"].clientid == cid and seen["record kept"]
    assert _pools_holding(cid) == []


def test_clients_not_released_get_their_entries_and_the_memory_is_bounded(
        monkeypatch):
    monkeypatch.setattr(main, "RELEASED_LIMIT", 3)
    monkeypatch.setattr(main, "_released", {})
    gone = [main.new_clientid() for _ in range(4)]
    for cid in gone:
        main.release_client(cid)
    assert list(main._released) == gone[1:]
    fresh = main.new_clientid()
    for cid, kept in [(gone[1], False), (gone[3], False),
                      (gone[0], True),    # no longer remembered
                      (fresh, True)]:
        try:
            manager = _on_thread(cid, lambda: (main.getcm(),
                                               main.get_state_copy(cid),
                                               main.qd.store)[0])
            assert (main.cm_pools.get(cid) is manager) is kept, cid
            assert (cid in main._states and cid in main._stores) is kept, cid
        finally:
            main.release_client(cid)
        assert _pools_holding(cid) == []
    assert len(main._released) == 3


def test_active_components_by_state_clientid_task_and_context():
    with Session() as a:
        r1, r2 = add(), add()
        with Session() as b:
            add()
            for found in (main.get_active_components(a.state),
                          main.get_active_components(clientid=a.clientid),
                          main.get_active_components(None, "no-such-task",
                                                     clientid=a.clientid)):
                assert [r["id"] for r in found] == [r1["id"], r2["id"]]
                assert r1["id"] in found and found[r1["id"]] is r1
                assert "nope" not in found and found.get("nope") is None
            assert len(main.get_active_components()) == 1   # b's own

            async def task_body():
                task = asyncio.current_task()
                key = main.register_task(task, a.clientid)
                return key, len(main.get_active_components(None, key))

            key, n = run(task_body())
            assert n == 2 and key not in main.tasks   # entry gone with the task
        wire = json.loads(json.dumps(main.get_active_components(a.state),
                                     default=lambda o: True))
        assert isinstance(wire, list) and wire[0]["id"] == r1["id"]


def test_context_kwargs_is_a_fresh_dict_per_context():
    main.context_kwargs.get()["x"] = 1
    seen = {}

    def worker():
        seen["kw"] = main.get_context_var(main.context_kwargs)

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert seen["kw"] == {}
    assert main.context_kwargs.get()["x"] == 1


def test_update_cm_ignores_unknown_ids_and_sends_through_qd_core(monkeypatch):
    import quendal.qd_core as qd_core
    sent = []
    monkeypatch.setattr(qd_core, "send_message",
                        lambda func, data: sent.append((func, data)))
    with Session():
        rec = add()
        assert main.update_cm("c-unknown") is None
        assert sent == []
        main.update_cm(rec["id"])
        assert sent == [("server_mutation", {"mutations": [{"op": "patch"}],
                                             "components": [rec]})]
        assert rec["sent"] is True
        add()
        assert main.send_unsent(main.getcm().clientid) == 1
        assert main.send_unsent(main.getcm().clientid) == 0


def test_update_cm_from_a_worker_thread_gives_one_frame_on_the_loop():
    with Session() as s:
        rec = add(content={"template": "<b/>", "options": {"data": {"n": 1}}})
        s.flush()
        loop_thread = threading.get_ident()
        sent_on = []
        orig = s.socket.send_text

        async def spy(text):
            sent_on.append(threading.get_ident())
            await orig(text)

        s.socket.send_text = spy

        async def from_worker():
            loop = asyncio.get_running_loop()

            def job():
                main.set_context_var(main.ctx_clientid, s.clientid)
                rec["content"]["options"]["data"]["n"] = 2
                main.update_cm(rec["id"])

            await loop.run_in_executor(None, job)

        run(from_worker())
        frames = s.flush()
        assert len(frames) == 1 and sent_on == [loop_thread]
        frame = frames[0]
        assert frame["type"] == "server_mutation"
        assert frame["mutations"] == [{"op": "patch"}]
        assert frame["components"][0]["content"]["options"]["data"]["n"] == 2


def test_call_python_runs_only_public_functions_of_the_page_script(monkeypatch):
    import types
    page = types.ModuleType("pages.tools")
    exec("calls = []\n"
         "def greet(who, punct='!'):\n"
         "    calls.append(who + punct)\n"
         "    return 'ok'\n"
         "def _private():\n"
         "    calls.append('private')\n"
         "from os import getcwd\n", page.__dict__)
    monkeypatch.setitem(main.page_modules, "pages.tools", page)
    runtime = sys.modules.get("quendal.parlune")
    if runtime is not None:  # the runtime's registry is the one consulted
        monkeypatch.setitem(runtime.modules._data, "pages.tools", page)
    with Session():
        main.config.cp = "second_tools"
        assert main.util.event_handle({"func": "greet", "args": ["Ann"],
                                       "kwargs": {"punct": "?"}}) == "ok"
        for bad in ({"func": "_private"}, {"func": "getcwd"}, {"func": "nope"},
                    {"func": "greet", "args": "Ann"}, "greet", None):
            assert main.util.event_handle(bad) is None
        main.config.cp = "main"
        assert main.util.event_handle({"func": "greet", "args": ["x"]}) is None
    assert page.calls == ["Ann?"]


def test_when_condition_follows_its_conditioner_when_records_are_sent(caplog):
    def boom():
        raise RuntimeError("no")

    flag = {"on": False}
    cases = [(True, True), (False, False), (None, False), ([], False),
             (lambda: "yes", True), (lambda: 0, False), (boom, False),
             (lambda: flag["on"], False)]
    with Session() as s:
        recs = [main.getcm().add_component(
                    "when", {"when_condition": False, "options": {}}, None, cond)
                for cond, _ in cases]
        s.flush()
        listed = main.get_active_components(s.state)
        assert [r["content"]["when_condition"] for r in listed] == [v for _, v in cases]
        assert "condition of %s failed" % recs[6]["id"] in caplog.text
        for r in recs:
            r["sent"] = True
        assert main.send_unsent(s.clientid) == 0
        # after an event the changed condition goes out in one patch
        flag["on"] = True
        assert main.send_unsent(s.clientid) == 1
        (frame,) = s.flush()
        assert [(r["id"], r["content"]["when_condition"]) for r in frame["components"]] \
            == [(recs[-1]["id"], True)]
        assert main.send_unsent(s.clientid) == 0


def test_when_condition_reads_a_reactive_binding():
    reactive = pytest.importorskip("quendal.qd_core.reactive")
    state = reactive.State(show=False)
    binding = state.show
    assert hasattr(binding, "_state") and hasattr(binding, "_attr_name")
    with Session() as s:
        rec = main.getcm().add_component(
            "when", {"when_condition": False, "options": {}}, None, binding)
        assert main.get_active_components(s.state)[rec["id"]]["content"]["when_condition"] is False
        state.show = True
        rec["sent"] = True
        assert main.send_unsent(s.clientid) == 1
        assert rec["content"]["when_condition"] is True


def test_unsent_records_are_tracked_whoever_marks_them():
    import copy
    with Session() as s:
        manager = s.manager
        a = manager.add_component("html", {"html": "a"})
        b = manager.add_component("html", {"html": "b"})
        c = manager.add_component("html", {"html": "c"})
        assert [r["id"] for r in main.unsent_records(s.clientid)] == [a["id"], b["id"], c["id"]]
        assert main.unsent_records(s.clientid) == []
        # marked in any order, by item write or update: sent in mounting order
        c["sent"] = False
        a.update(sent=False)
        # a record put in from elsewhere: a deep copy, and a plain dict
        manager.components[b["id"]] = copy.deepcopy(b)
        manager.components[b["id"]]["sent"] = False
        plain = {"id": "cplain", "type": "html", "content": {}, "sent": False, "page": "main"}
        manager.components["cplain"] = plain
        ids = [r["id"] for r in main.unsent_records(s.clientid)]
        assert ids == [a["id"], b["id"], c["id"], "cplain"]
        # a deleted record is not sent; records sent meanwhile neither
        del manager.components[a["id"]]
        plain["sent"] = True
        assert main.unsent_records(s.clientid) == []
        c["sent"] = False
        c["sent"] = True
        assert main.unsent_records(s.clientid) == []


@pytest.mark.parametrize("limits,code", [({"max_frames": 3}, 1008), ({"send_timeout": 0.05}, 1011)])
def test_the_fallback_channel_disconnects_a_stuck_client_and_serves_the_others(limits, code):
    import asyncio
    from quendal.testing import RecordingSocket, run

    class Stuck(RecordingSocket):
        async def send_text(self, text):
            await asyncio.sleep(3600)

    channel = main.FallbackChannel()
    channel.limits.update({"close_timeout": 0.05, **limits})
    stuck, healthy = Stuck(), RecordingSocket()
    ids = {main.new_clientid(): stuck, main.new_clientid(): healthy}
    main.socket_pools.update(ids)

    async def scenario():
        sender = asyncio.ensure_future(channel.run())
        (sid, _), (hid, _) = ids.items()
        for cid, n in ((sid, 10 if code == 1008 else 2), (hid, 3)):
            token = main.ctx_clientid.set(cid)
            for i in range(n):
                channel.send("n", {"i": i})
            main.ctx_clientid.reset(token)
        await asyncio.sleep(0.3)
        await channel.drained()
        sender.cancel()
    try:
        run(scenario())
    finally:
        for cid in ids:
            main.socket_pools.pop(cid, None)
    assert [f["data"]["i"] for f in healthy.frames] == [0, 1, 2]
    assert stuck.close_code == code and stuck.frames == []
    assert channel.outboxes == {}


def test_the_fallback_channel_writes_a_frame_over_its_byte_bound_whole():
    import asyncio
    from quendal.testing import RecordingSocket, run

    class Stuck(RecordingSocket):
        async def send_text(self, text):
            await asyncio.sleep(3600)

    channel = main.FallbackChannel()
    channel.limits.update({"max_bytes": 1000, "close_timeout": 0.05})
    healthy, stuck = RecordingSocket(), Stuck()
    ids = {main.new_clientid(): healthy, main.new_clientid(): stuck}
    main.socket_pools.update(ids)

    async def scenario():
        sender = asyncio.ensure_future(channel.run())
        (hid, _), (sid, _) = ids.items()
        for cid, sizes in ((hid, [5000, 100]), (sid, [5000, 400, 400, 400])):
            token = main.ctx_clientid.set(cid)
            for i, size in enumerate(sizes):
                channel.send("n", {"i": i, "pad": "x" * size})
            main.ctx_clientid.reset(token)
        await asyncio.sleep(0.3)
        sender.cancel()
    try:
        run(scenario())
    finally:
        for cid in ids:
            main.socket_pools.pop(cid, None)
    assert [len(f["data"]["pad"]) for f in healthy.frames] == [5000, 100]
    assert healthy.close_code is None
    # a client that stops reading is still cut off by what waits behind its frame
    assert stuck.close_code == 1008
