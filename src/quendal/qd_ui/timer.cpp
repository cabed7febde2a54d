// `timer(minutes=1, mode="forward")`: a clock that counts up or down in the browser and reports
// its end under "ontimerend". `start`, `stop` and `reset` on the handle steer it.
//
// A command travels once: it is written into a copy of the record that is sent, while the stored
// data never holds it, so a later push or a page sent again cannot run an old command.
#include <pybind11/pybind11.h>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Creates a timer that runs wholly in the browser and is steered from Python by messages. The
// component data holds the length and the mode, and the Vue script does the ticking and sends one
// event when the time is up. The methods on the returned handle find the stored record by its id
// and send a one-time command as a patch of that record. If the page is still being built, the
// command goes to the event loop instead, which checks again at short intervals until the record
// is marked sent.
constexpr const char *kModule = "quendal.qd_ui.timer";

constexpr const char *kTimerDoc =
    "\n"
    "    创建计时器组件\n"
    "    \n"
    "    参数:\n"
    "    - minutes: 计时时间（分钟），默认值为 1\n"
    "    - mode: 计时模式，可选值为 \"forward\"（正计时）或 \"countdown\"（倒计时），默认值为 \"forward\"\n"
    "    - ontimerend: 计时结束时的回调函数\n"
    "    - style: 组件样式\n"
    "    \n"
    "    返回:\n"
    "    - 渲染后的计时器组件，包含 start()、stop()、reset() 方法\n"
    "    \n"
    "    A timer shown as mm:ss that counts up to `minutes`, or down from it, in the browser.\n"
    "\n"
    "    Options (all keyword, all optional):\n"
    "      minutes=1           the length of the timing\n"
    "      mode=\"forward\"      count up, or \"countdown\": count down to 00:00\n"
    "      ontimerend=None     called with the event when the time is up; its `value` is\n"
    "                          \"forward_end\" or \"countdown_end\"\n"
    "    Other options are ignored.\n"
    "\n"
    "    Returns the component, with `start()`, `stop()` (a pause) and `reset()`.\n"
    "\n"
    "    Example:\n"
    "        t = qd.timer(minutes=5, mode=\"countdown\", ontimerend=lambda e: qd.message(\"Time!\"))\n"
    "        qd.button(\"Go\", onclick=t.start)\n"
    "    ";

// A tick first tests for the end and then moves the count, so the event comes one tick after the
// final time is shown. A one minute countdown goes from 60 to 0 in 60 ticks, and the 61st sends
// "countdown_end". The ended flag then stays set, so a later start stops at its first tick without
// a second event until a reset clears it. Commands are handled inside the computed `data_updated`,
// before the new minutes and mode are taken over. A change of mode is ignored while the timer
// runs.
constexpr const char *kTimerScript = R"qd(
    <template>
        <div :style="containerStyle">
            <!-- 时间显示 -->
            <div :style="displayStyle">
                ⏱️ {{ timeText }}
                <span v-if="mode === 'forward'" style="font-size: 12px; margin-left: 10px; color: #666;">(Total: {{ formatTime(setMinutes * 60) }})</span>
            </div>
        </div>
    </template>
    
    <script>
    module.exports = {
        data() {
            return {
                seconds: 0, // 正计时：已过去秒数
                remainingSeconds: 0, // 倒计时：剩余秒数
                timeText: '00:00',
                setMinutes: 1,
                mode: 'forward', // 'forward' 或 'countdown'
                isRunning: false,
                timer: null,
                command: "null",
                countdownEnded: false, // 标记倒计时是否已经结束
                forwardEnded: false // 标记正计时是否已经结束
            };
        },
        computed: {
            data_updated() {
                var data = this.fetchData();
                // 处理 command
                var command = data ? data.command : null;
                if (command) {
                    console.log("timer command", command);
                    if (command.method == "start") {
                        this.startTimer();
                    } else if (command.method == "stop") {
                        this.stopTimer();
                    } else if (command.method == "reset") {
                        this.resetTimer();
                    }
                    // 消费命令
                    delete data.command;
                    this.wirestage.consume_command(this.componentId);
                }
                if (data) {
                    if (data.minutes !== undefined) {
                        var oldMinutes = this.setMinutes;
                        this.setMinutes = data.minutes;
                        // 只有当分钟数改变时，才更新显示
                        if (!this.isRunning && oldMinutes !== this.setMinutes) {
                            if (this.mode === 'countdown') {
                                this.remainingSeconds = this.setMinutes * 60;
                                this.timeText = this.formatTime(this.remainingSeconds);
                            }
                        }
                    }
                    if (data.mode && !this.isRunning) this.mode = data.mode;
                }
                // 返回一个包含 data 和 command 的对象，这样当 command 变化时，计算属性会被重新计算
                return { data: data, command: command };
            },
            containerStyle() {
                return {
                    marginBottom: '15px',
                    padding: '20px',
                    backgroundColor: '#f5f7fa',
                    borderRadius: '8px',
                    ...this.styleObject
                };
            },
            displayStyle() {
                const baseStyle = {
                    fontSize: '24px',
                    fontWeight: 'bold',
                    color: '#409eff',
                    fontFamily: 'monospace',
                    marginBottom: '15px',
                    textAlign: 'center'
                };
                const totalSeconds = this.setMinutes * 60;
                if (this.mode === 'countdown') {
                    // 倒计时：最后10秒变红
                    baseStyle.color = this.remainingSeconds <= 10 && this.remainingSeconds > 0 ? '#f56c6c' : '#409eff';
                } else {
                    // 正计时：最后10秒变红
                    const remainingTime = totalSeconds - this.seconds;
                    baseStyle.color = remainingTime <= 10 && remainingTime > 0 ? '#f56c6c' : '#409eff';
                }
                return baseStyle;
            },
            styleObject() {
                // 解析 style 字符串为对象
                if (!this.style) return {};
                const styleObj = {};
                this.style.split(';').forEach(rule => {
                    const parts = rule.split(':').map(p => p.trim());
                    if (parts.length === 2) {
                        styleObj[parts[0]] = parts[1];
                    }
                });
                return styleObj;
            }
        },
        mounted() {
            // 先取数据里的分钟数和模式，倒计时一开始就显示总时长
            var data = this.fetchData();
            if (data) {
                if (data.minutes !== undefined) this.setMinutes = data.minutes;
                if (data.mode) this.mode = data.mode;
            }
            this.resetTimer();
        },
        methods: {
            formatTime(totalSeconds) {
                const mins = Math.floor(totalSeconds / 60).toString().padStart(2, '0');
                const secs = (totalSeconds % 60).toString().padStart(2, '0');
                return mins + ':' + secs;
            },
            resetTimer() {
                this.stopTimer();
                this.countdownEnded = false;
                this.forwardEnded = false;
                if (this.mode === 'countdown') {
                    this.remainingSeconds = this.setMinutes * 60;
                    this.timeText = this.formatTime(this.remainingSeconds);
                } else {
                    this.seconds = 0;
                    this.timeText = '00:00';
                }
            },
            startTimer() {
                if (this.isRunning) return;
                this.isRunning = true;
                const totalSeconds = this.setMinutes * 60;
                if (this.mode === 'countdown') {
                    // 倒计时模式
                    // 只有在倒计时未结束时才重新设置时间
                    if (this.remainingSeconds <= 0 && !this.countdownEnded) {
                        this.remainingSeconds = totalSeconds;
                    }
                    this.timer = setInterval(() => {
                        // 检查是否已经结束，防止重复触发
                        if (this.countdownEnded) {
                            this.stopTimer();
                            return;
                        }
                        if (this.remainingSeconds <= 0) {
                            this.countdownEnded = true;
                            this.stopTimer();
                            // 发送事件到 Python 端
                            this.wirestage.forwardData(this, eventname="ontimerend", value="countdown_end");
                            return;
                        }
                        this.remainingSeconds--;
                        this.timeText = this.formatTime(this.remainingSeconds);
                    }, 1000);
                } else {
                    // 正计时模式
                    // 只有在正计时未结束时才重置
                    if (this.seconds >= totalSeconds && !this.forwardEnded) {
                        this.seconds = 0;
                        this.timeText = '00:00';
                    }
                    this.timer = setInterval(() => {
                        if (this.forwardEnded) {
                            this.stopTimer();
                            return;
                        }
                        if (this.seconds >= totalSeconds) {
                            this.forwardEnded = true;
                            this.stopTimer();
                            this.wirestage.forwardData(this, eventname="ontimerend", value="forward_end");
                            return;
                        }
                        this.seconds++;
                        this.timeText = this.formatTime(this.seconds);
                    }, 1000);
                }
            },
            stopTimer() {
                if (this.timer) {
                    clearInterval(this.timer);
                    this.timer = null;
                }
                this.isRunning = false;
            }
        },
        beforeUnmount() {
            this.stopTimer();
        }
    };
    </script>
    )qd";

// The record with `command` added, as one patch frame. The copy is made now: the channel writes a
// record when it sends it, so changing the stored data and clearing it again would lose the
// command. As update_cm does, a record sent to a connected client counts as sent.
void send_command(py::object core, py::object manager, py::object record, py::handle method) {
    // The script compares `method` with "start", "stop" and "reset", so the names given to the
    // handle's functions have to match those words.
    py::dict command;
    command["method"] = method;
    // `copy` is shallow, so each dict on the way down to the command is copied in turn: the
    // record, its content, then its data. With the outer copy alone, the command would land in the
    // stored data too and be sent again with the next push.
    py::object sent = record.attr("copy")();
    py::object content = record["content"].attr("copy")();
    py::object stored = content.attr("get")("data");
    // Data that is missing or not a dict is replaced by an empty one, so the patch then carries
    // nothing but the command.
    py::dict data = PyDict_Check(stored.ptr()) ? py::dict(stored.attr("copy")()) : py::dict();
    data["command"] = command;
    content["data"] = data;
    sent["content"] = content;

    // A manager without a client id, or with one that has no open socket, leaves the sent flags as
    // they are. The frame is handed on below in either case.
    py::object clientid = py::getattr(manager, "clientid", py::none());
    if (!clientid.is_none() && qd::contains(core.attr("socket_pools"), clientid)) {
        // Both dicts need the mark because `sent` was copied before this point and no longer
        // follows the stored record.
        record["sent"] = py::bool_(true);
        sent["sent"] = py::bool_(true);
    }
    // The frame describes one change to one component: a single "patch" entry in `mutations` and
    // the copied record in `components`.
    py::dict mutation;
    mutation["op"] = "patch";
    py::list mutations, components;
    mutations.append(mutation);
    components.append(sent);
    py::dict frame;
    frame["mutations"] = mutations;
    frame["components"] = components;
    core.attr("send_message")("server_mutation", frame);
}

// How long a command given while its page is built waits for that page to go out.
constexpr double kPageWaitStep = 0.05;
// 600 waits of 0.05 seconds make about 30 seconds. The counter starts at 600 and each wait takes
// one off, so the run that finds 0 is the 601st, and it drops the command without an error.
constexpr int kPageWaitSteps = 600;

// A command given while its page is being built waits until the page has been queued (the page
// sync marks the record sent) and then follows it: a patch ahead of the page would reach the
// browser first and the page, which holds no command, would take it away again.
// State: [manager, component id, method, steps left].
py::object deferred_body(py::handle state, py::tuple) {
    // A list is used here, not a tuple, because the number of steps left is written back into it
    // between runs.
    py::list st = py::reinterpret_borrow<py::list>(state);
    py::object core = qd::import_module("quendal.qd_core");
    // The manager is the one that was current when the command was given, so a delayed run does
    // not depend on which client is current by then.
    py::object manager = st[0];
    // The record is fetched anew on each run, since the component may have been removed during the
    // wait. In that case the command is dropped.
    py::object record = manager.attr("components").attr("get")(st[1]);
    if (record.is_none()) return py::none();
    // This test stands before the step count, so a page that goes out just before the last run
    // still gets its command.
    if (qd::truthy(record.attr("get")("sent"))) {
        send_command(core, manager, record, st[2]);
        return py::none();
    }
    int left = py::int_(st[3]);
    if (left <= 0) return py::none();
    st[3] = py::int_(left - 1);
    // The new function shares the same list, so the count goes on from where it was: a run that
    // finds 600 leaves 599 for the next.
    py::object again = qd::make_function(qd::function_spec(kModule, "send_after_page", {}), deferred_body, st);
    // `call_later` returns at once, so the wait leaves the event loop free to finish and send the
    // page.
    qd::import_module("asyncio").attr("get_event_loop")().attr("call_later")(kPageWaitStep, again);
    return py::none();
}

// start() / stop() / reset(): state is (handle, method name).
py::object command_body(py::handle state, py::tuple) {
    // The handle travels in the state, so a method such as `t.start` can be passed around alone,
    // for instance as a button's callback, and still knows its component.
    auto closure = py::reinterpret_borrow<py::tuple>(state);
    py::object handle = closure[0];
    py::object core = qd::import_module("quendal.qd_core");
    py::object manager = core.attr("getcm")();
    // The lookup uses the manager that is current at the time of the call. A component it does not
    // hold, such as one already removed, makes the command do nothing.
    py::object record = manager.attr("components").attr("get")(handle.attr("id"));
    if (record.is_none()) return py::none();

    // A manager without this attribute counts as not building, and its commands are sent at once.
    bool building = qd::truthy(py::getattr(manager, "building", py::int_(0)));
    // Both conditions are needed. A record that is already marked sent can be patched even during
    // a build, and outside a build there is no coming page to wait for.
    if (building && !qd::truthy(record.attr("get")("sent"))) {
        py::object asyncio = qd::import_module("asyncio");
        py::object loop = py::none();
        try {
            // asyncio raises RuntimeError when the thread has no event loop. That case leaves
            // `loop` as None, and the command is sent directly further down.
            loop = asyncio.attr("get_event_loop")();
        } catch (py::error_already_set &e) {
            // Errors of another type are passed on, so a real failure is not mistaken for a
            // missing loop.
            if (!e.matches(PyExc_RuntimeError)) throw;
        }
        if (!loop.is_none()) {
            // deferred_body reads this list by position, so the order of the four entries must
            // stay the same in both places. Each command gets its own list and with it its own
            // step count.
            py::list st;
            st.append(manager);
            st.append(handle.attr("id"));
            st.append(closure[1]);
            st.append(py::int_(kPageWaitSteps));
            // call_soon keeps the current context, so the client id goes with it.
            loop.attr("call_soon")(
                qd::make_function(qd::function_spec(kModule, "send_after_page", {}), deferred_body, st));
            return py::none();
        }
    }
    // Reached when no page is being built, when the record is already marked sent, or when there
    // is no event loop to wait on.
    send_command(core, manager, record, closure[1]);
    return py::none();
}

// Stopping keeps the count, so a timer paused at 00:42 goes on from there. A reset goes back to
// 00:00 in forward mode and to the full length in countdown mode, and leaves the timer stopped.
const char *command_doc(const std::string &name) {
    if (name == "start") return "Starts (or resumes) the timer in the browser.";
    if (name == "stop") return "Pauses the timer; start() resumes it.";
    return "Stops the timer and sets it back to its start.";
}

// timer(**kwargs)
py::object timer_body(py::handle, py::tuple v) {
    // The spec has no named arguments, so the keyword dict is the first and single entry.
    py::dict kwargs = v[0];
    py::object minutes = qd::read_option(kwargs, "minutes", py::int_(1));
    py::object mode = qd::read_option(kwargs, "mode", py::str("forward"));
    py::object ontimerend = qd::read_option(kwargs, "ontimerend");

    py::dict data;
    // These are the two keys the script reads, first when it is mounted and again on each update.
    // The values are stored without a check or conversion; the script multiplies `minutes` by 60
    // to get seconds.
    data["minutes"] = minutes;
    data["mode"] = mode;
    py::dict handlers;
    // The key has to equal the event name the script sends at the end. Without a callback the dict
    // stays empty, and the timer still runs and stops by itself.
    if (qd::truthy(ontimerend)) handlers["ontimerend"] = ontimerend;

    // The package is imported when a timer is made, not when this module loads, so loading the
    // module does not need `loadvue` to be there yet.
    py::object qd_package = qd::import_module("quendal");
    py::object res = qd_package.attr("loadvue")(py::arg("template") = kTimerScript, py::arg("data") = data,
                                                py::arg("handlers") = handlers);
    // The methods are added after `loadvue` returns because each one stores the finished handle,
    // whose id it needs to find the record. All three share command_body and differ in the name
    // kept in their state.
    for (const char *name : {"start", "stop", "reset"}) {
        std::string qualname = std::string("timer.<locals>.") + name;
        py::setattr(res, name,
                    qd::make_function(qd::function_spec(kModule, name, {}, qualname, command_doc(name)), command_body,
                                      py::make_tuple(res, py::str(name))));
    }
    return res;
}

}  // namespace

PYBIND11_MODULE(timer, m) {
    // Unlike a module that binds its names, this one needs no setup beyond the function itself,
    // because the code above imports what it uses at the time of each call.
    m.attr("timer") =
        qd::make_function(qd::function_spec(kModule, "timer", {qd::varkw("kwargs")}, "", kTimerDoc), timer_body);
    qd::show_signature(m.attr("timer"),
                       "(*, minutes=1, mode='forward', ontimerend=None, **kwargs)");
}
