// The Web Audio player: `web_audio(...)` registers a "web_audio" record and returns its handle,
// a `WebAudioProps` view on the record with options, commands, live streams and event setters;
// `AudioStreamWriter` evens out the loudness of raw PCM chunks and pushes them in batches.
//
// The PCM arithmetic works on the chunks' bytes in place, as 16-bit samples in the host's byte
// order; nothing calls back into Python per sample.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/common.hpp"
#include "common/record_handle.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Lets Python code control a browser audio player through a handle, and feeds it live PCM through
// a writer. Handle properties change the record's options, call `update_cm` and, for some, send a
// command; the other methods send messages straight away. The writer takes a chunk, measures it,
// records it untouched, evens out its loudness and holds it until enough bytes are there to send
// through the handle's `stream_binary`. Its state sits in Python attributes guarded by a lock held
// for a whole operation. `configure` has to come before the first write, and `finish` turns the
// raw recording into a WAV file.
constexpr const char *MODULE_NAME = "quendal.qd_ui.web_audio";
constexpr const char *HANDLE_QUALNAME = "web_audio.<locals>.WebAudioProps";
constexpr const char *NOT_CONFIGURED = "AudioStreamWriter 未配置，请先调用 configure(sample_rate, channels)";

constexpr const char *WEB_AUDIO_DOC = R"doc(Put a Web Audio player on the page and return its handle.

    It plays a file, or a live stream of raw PCM that the app sends (see `stream_writer`).

    Options:
      src=""              the sound: a URL, or a local file's path (served by the app under /media/)
      minimal=True        a small 300px player
      show_wave=False     draw the sound while it plays
      stream_mode=False   play a live stream instead of `src`
      stream_url=""       an HTTP stream for the browser to read
      visualizer_type="waveform", visualizer_color="#1976D2"   how the sound is drawn
      onplay=None, onpause=None, onended=None, onerror=None    called with the event when
                          the player starts, pauses, reaches the end or fails
      visible=True        shown or hidden
      label=""            a text beside the player
      volume=1.0          from 0.0 to 1.0
      block=False         as wide as its container (unless `width` is given)
      handlers={}         more event handlers, by event name
    Other options are kept with the player's options.

    Returns the player's handle: the properties `src`, `stream_url`, `stream_mode`, `show_wave`,
    `volume`, `minimal` and `label` (writing one updates the player); the commands `play()`,
    `pause()`, `stop()`, `seek(seconds=0)`, `reload()`, `setSrc(src)`; the live stream methods
    `start_stream`, `close_stream`, `stream_binary`, `send_audio_metadata`, `stream_writer()`
    and `stream_from_url`; and the event setters `on_play`, `on_pause`, `on_ended`, `on_error`
    and `on_stream_start`.

    Example:
        player = qd.web_audio("sounds/intro.wav", minimal=False, show_wave=True)
        qd.button("Play", onclick=player.play)
    )doc";

// The module init binds this first and then sets the names as module attributes. `G` is also asked
// for `AudioStreamWriter` and `_WriterLock`, which the init adds after the imports, so a name used
// with `G` needs a matching attribute there.
qd::ModuleNames names;  // getcm, send_message, send_binary_message, props, convertPath2Url, time, urlparse

py::object G(const char *name) { return names.get(name); }

// The members of every WebAudioProps class, in definition order; each call of web_audio makes a
// new class from a copy.
PyObject *handle_namespace = nullptr;

// ---------------------------------------------------------------------------------------------
// Record access: every read and write goes to the record the manager holds now.

py::object options_of(py::handle self) { return qd::handle::options(names, self); }

// A path or URL as the session serves it; an empty value stays empty.
py::object converted(py::handle value) {
    // None and the empty string both end up as "", so the path conversion is not asked to make a
    // URL out of nothing.
    if (!qd::truthy(value)) return py::str("");
    return G("convertPath2Url")(value);
}

// Starts the payload for a `call_method` message; callers add their own arguments to it, such as
// `seconds` or `volume`, before passing it to `send`.
py::dict command(py::handle self, const char *method) { return qd::handle::command(self, py::str(method)); }

py::object send(const char *func, py::handle payload) {
    G("send_message")(func, payload);
    return py::none();
}

// ---------------------------------------------------------------------------------------------
// Properties: key in the options, read default, conversion on write, follow-up command.

enum class Convert { Url, Truth, Float, Text };
// What a write does after the options are stored: Reload calls the handle's own `reload` method,
// and Volume sends a `setVolume` command carrying the converted value.
enum class FollowUp { None, Reload, Volume };

enum class ReadDefault { Empty, False, True, One };

// One row drives both the getter and the setter of a property. The two names differ where the
// options use camel case: `show_wave` in Python is `showWave` in the options.
struct PropertySpec {
    const char *name;
    const char *key;
    Convert convert;
    FollowUp follow_up;
    ReadDefault read_default;  // what a read gives while the options lack the key
};

// The row number is the state bound to each getter and setter, and `PROPERTY_DOCS` is read with
// the same number. A row added or moved here needs the same change there, or the help texts shift
// and the last index runs past the end.
const PropertySpec PROPERTIES[] = {
    {"src", "src", Convert::Url, FollowUp::Reload, ReadDefault::Empty},
    {"stream_url", "streamUrl", Convert::Url, FollowUp::None, ReadDefault::Empty},
    {"stream_mode", "streamMode", Convert::Truth, FollowUp::None, ReadDefault::False},
    {"show_wave", "showWave", Convert::Truth, FollowUp::None, ReadDefault::False},
    {"volume", "volume", Convert::Float, FollowUp::Volume, ReadDefault::One},
    {"minimal", "minimal", Convert::Truth, FollowUp::None, ReadDefault::True},
    {"label", "label", Convert::Text, FollowUp::None, ReadDefault::Empty},
};

// `Empty` leaves the switch and shares the final return, so the function gives a value on every
// path.
py::object read_default(const PropertySpec &p) {
    switch (p.read_default) {
        case ReadDefault::False:
            return py::bool_(false);
        case ReadDefault::True:
            return py::bool_(true);
        case ReadDefault::One:
            return py::float_(1.0);
        case ReadDefault::Empty:
            break;
    }
    return py::str("");
}

// `spec` is the row number bound when the property was made. The default stands in only for a
// missing key: `volume` gives 1.0 until something stores it, while a stored None or empty string
// comes back as it is.
py::object property_get(py::handle spec, py::tuple v) {
    const PropertySpec &p = PROPERTIES[spec.cast<int>()];
    py::object options = options_of(v[0]);
    py::str key(p.key);
    if (!qd::contains(options, key)) return read_default(p);
    return options[key];
}

// Converts first, stores second, notifies last. A conversion that raises, such as writing "loud"
// to `volume`, therefore leaves the record as it was and sends nothing.
py::object property_set(py::handle spec, py::tuple v) {
    const PropertySpec &p = PROPERTIES[spec.cast<int>()];
    py::handle self = v[0];
    py::object value;
    switch (p.convert) {
        case Convert::Url:
            value = converted(v[1]);
            break;
        case Convert::Truth:
            // This is Python truth, so any non-empty string counts as true, "False" included.
            value = py::bool_(qd::truthy(v[1]));
            break;
        case Convert::Float: {
            // Follows Python's `float()`: 1 becomes 1.0 and the string "0.5" becomes 0.5, while
            // other text raises ValueError.
            PyObject *f = PyNumber_Float(v[1].ptr());
            if (!f) throw py::error_already_set();
            value = py::reinterpret_steal<py::object>(f);
            break;
        }
        case Convert::Text:
            value = py::str(v[1]);
            break;
    }
    options_of(self)[py::str(p.key)] = value;
    self.attr("update_cm")();
    if (p.follow_up == FollowUp::Reload) {
        // Goes through the Python attribute rather than calling the C++ function. The options
        // already hold the new source at this point, so the reload follows the update.
        self.attr("reload")();
    } else if (p.follow_up == FollowUp::Volume) {
        py::dict payload = command(self, "setVolume");
        payload["volume"] = value;
        send("call_method", payload);
    }
    return py::none();
}

// ---------------------------------------------------------------------------------------------
// Commands and streams

py::object handle_init(py::handle, py::tuple v) { return qd::handle::init(names, v); }

// play, pause, stop, reload, close_stream: the method name sent is the state.
py::object plain_command(py::handle method, py::tuple v) {
    // One function body serves several handle methods; `method` is the string bound to each of
    // them in `make_handle_namespace`.
    return send("call_method", qd::handle::command(v[0], method));
}

py::object seek(py::handle, py::tuple v) {
    py::dict payload = command(v[0], "seek");
    // The conversion comes before the send, so a position that is no number raises and no command
    // goes out.
    PyObject *f = PyNumber_Float(v[1].ptr());
    if (!f) throw py::error_already_set();
    payload["seconds"] = py::reinterpret_steal<py::object>(f);
    return send("call_method", payload);
}

// Takes the same steps as writing the `src` property: convert, store, update, reload. A change to
// one of the two paths has to be made in the other as well.
py::object set_src(py::handle, py::tuple v) {
    py::handle self = v[0];
    py::object value = converted(v[1]);
    options_of(self)[py::str("src")] = value;
    self.attr("update_cm")();
    self.attr("reload")();
    return py::none();
}

// str(url) with blanks and backquotes taken off both ends, then trailing commas.
py::object clean_stream_url(py::handle url) {
    // Each step works on what the one before left at the ends. " `live/a,` " first loses its
    // blanks, then the backquotes, then the comma, and gives "live/a"; with the blanks still
    // there, the backquotes would not be at the ends.
    py::object text = py::str(url);
    text = text.attr("strip")();
    text = text.attr("strip")("`");
    return text.attr("rstrip")(",");
}

// Changes the stored options first and sends the command second, so that `stream_url` and
// `stream_mode` already read as the new values when the browser is told to start. The command
// carries the converted URL, the same value that was stored.
py::object start_stream(py::handle, py::tuple v) {
    py::handle self = v[0], sample_rate = v[2], channels = v[3], params = v[4];
    py::object cleaned = clean_stream_url(v[1]);
    py::object url = qd::truthy(cleaned) ? G("convertPath2Url")(cleaned) : py::object(py::str(""));
    options_of(self)[py::str("streamUrl")] = url;
    options_of(self)[py::str("streamMode")] = py::bool_(true);
    self.attr("update_cm")();
    py::dict payload;
    payload["cid"] = self.attr("id");
    payload["action"] = "start_stream";
    payload["url"] = url;
    payload["sample_rate"] = sample_rate;
    payload["channels"] = channels;
    // Only None leaves the key out; an empty dict is still sent.
    if (!params.is_none()) payload["params"] = params;
    return send("call_method", payload);
}

py::object stream_binary(py::handle, py::tuple v) {
    G("send_binary_message")(v[1]);
    return py::none();
}

// Shared by `send_audio_metadata` and `stream_from_url`, so both announce a format with the same
// two keys.
py::object metadata_payload(py::handle sample_rate, py::handle channels) {
    py::dict payload;
    payload["sample_rate"] = sample_rate;
    payload["channels"] = channels;
    return payload;
}

py::object send_audio_metadata(py::handle, py::tuple v) { return send("audio_metadata", metadata_payload(v[1], v[2])); }

// Hands the handle itself to the writer, which keeps it as `_player` and calls its
// `stream_binary`, `send_audio_metadata` and `stop`.
py::object stream_writer(py::handle, py::tuple v) { return G("AudioStreamWriter")(v[0]); }

// Relays an HTTP body block by block: the first 44 bytes (a WAV header) dropped on request,
// however the first blocks are cut, and nothing joined, split or aligned.
py::object stream_from_url(py::handle, py::tuple v) {
    py::handle url = v[1], sample_rate = v[2], channels = v[3], skip_wav_header = v[4];
    py::handle chunk_callback = v[5], progress_callback = v[6];
    bool push = qd::truthy(v[7]);
    // Imported at the call, so the module loads without `requests` and only this method needs it.
    py::object requests = qd::import_module("requests");
    // The format goes out before the request is made, so it precedes the first block. It has
    // therefore been sent even if the request then fails.
    if (push) send("audio_metadata", metadata_payload(sample_rate, channels));
    // With `stream` set, the body is read as it arrives instead of being loaded whole. The timeout
    // covers connecting and each wait for data, not the length of the whole relay, so a long
    // stream may run past 300 seconds.
    py::object response = requests.attr("get")(url, "stream"_a = true, "timeout"_a = 300);
    try {
        response.attr("raise_for_status")();
        Py_ssize_t skip_remaining = qd::truthy(skip_wav_header) ? 44 : 0;
        py::object total_received = py::int_(0);
        bool call_chunk = qd::truthy(chunk_callback), call_progress = qd::truthy(progress_callback);
        for (py::handle item : response.attr("iter_content")("chunk_size"_a = 4096)) {
            // The iterator drops its reference when it moves on, so `block` takes one of its own;
            // it may also be replaced by a slice below.
            py::object block = py::reinterpret_borrow<py::object>(item);
            Py_ssize_t n = PyObject_Length(block.ptr());
            if (n < 0) throw py::error_already_set();
            if (n == 0) continue;
            // Counts bytes as received, before the header is cut, so the progress figure includes
            // the 44 bytes.
            total_received = total_received + py::int_(n);
            if (skip_remaining > 0) {
                // A block that lies wholly inside the header is swallowed, without callbacks. With
                // blocks of 30 and 4096 bytes, the first leaves 14 to skip, and the second is cut
                // by 14 and passed on as 4082 bytes, with a reported total of 4126.
                if (n <= skip_remaining) {
                    skip_remaining -= n;
                    continue;
                }
                block = block[py::slice(skip_remaining, n, 1)];
                skip_remaining = 0;
            }
            // The browser is served before the callbacks, so an exception in a callback ends the
            // relay after this block was pushed, not before.
            if (push) G("send_binary_message")(block);
            if (call_chunk) chunk_callback(block);
            if (call_progress) progress_callback(total_received);
        }
    } catch (...) {
        try {
            response.attr("close")();
        } catch (py::error_already_set &) {
            // the relay's own error is the one to report
        }
        // Whatever stopped the loop, a bad status, a read error or an exception from a callback,
        // reaches the caller once the response has been closed.
        throw;
    }
    response.attr("close")();
    return py::none();
}

// on_play, ...: the state is the handler key.
py::object event_setter(py::handle key, py::tuple v) { return qd::handle::set_handler(names, v[0], key, v[1]); }

// ---------------------------------------------------------------------------------------------
// The component function

const char *const HANDLER_KEYS[] = {"web-audio-play", "web-audio-pause", "web-audio-ended", "web-audio-error"};

// web_audio's values, in parameter order: src, minimal, show_wave, stream_mode, stream_url,
// visualizer_type, visualizer_color, onplay, onpause, onended, onerror, visible, kwargs.
py::object web_audio(py::handle, py::tuple v) {
    // The values arrive in signature order, so the fixed indexes here depend on the parameter list
    // given in the module init. Inserting a parameter there shifts them all.
    py::dict kwargs = v[12];
    py::object handlers = kwargs.contains("handlers") ? py::object(kwargs["handlers"]) : py::object(py::dict());
    // The four event parameters sit at indexes 7 to 10, in the order of `HANDLER_KEYS`: for i = 2,
    // `v[9]` is `onended` and goes under "web-audio-ended". A callback given this way replaces an
    // entry with the same key in `handlers`.
    for (int i = 0; i < 4; ++i)
        if (qd::truthy(v[7 + i])) handlers[py::str(HANDLER_KEYS[i])] = v[7 + i];
    // Done before the keywords are copied into the options, so the added width goes along. An
    // explicit width wins over `block`.
    if (kwargs.contains("block") && qd::truthy(kwargs["block"]) && !kwargs.contains("width")) kwargs["width"] = "100%";
    py::object source = converted(v[0]);

    py::dict options;
    options["minimal"] = v[1];
    options["showWave"] = v[2];
    options["streamMode"] = v[3];
    options["streamUrl"] = converted(v[4]);
    options["visualizerType"] = v[5];
    options["visualizerColor"] = v[6];
    options["visible"] = v[11];
    // The source in the options too, so that reading `src` gives it from the start.
    options["src"] = source;
    // Runs last, so a keyword with the same key as an option above replaces it. `label` and
    // `volume` reach the options only through this loop; without them the properties fall back to
    // their read defaults.
    for (auto item : kwargs) options[item.first] = item.second;

    py::dict content;
    content["src"] = source;
    content["options"] = options;
    py::object record = G("getcm")().attr("add_component")("web_audio", "content"_a = content, "handlers"_a = handlers);
    return qd::handle::make(names, "WebAudioProps", handle_namespace, MODULE_NAME, HANDLE_QUALNAME, record);
}

py::object url_type(py::handle, py::tuple v) { return qd::handle::url_type(G("urlparse"), v[0]); }

// ---------------------------------------------------------------------------------------------
// AudioStreamWriter

// One lock per writer, taken around each operation. While a thread waits for it, it lets go of
// the interpreter's lock, so a holder that needs the interpreter can always go on. The same
// thread may take it again (a player that calls back into its writer).
struct WriterLock {
    std::recursive_mutex mutex;
};

// Scoped ownership of a writer's lock. It must be created with the interpreter's lock held,
// because it reads a Python attribute and may have to release that lock.
class Hold {
  public:
    explicit Hold(py::handle self) : lock_(self.attr("_lock")), mutex_(lock_.cast<WriterLock &>().mutex) {
        // The quick try avoids giving up the interpreter when the lock is free. On the slow path
        // the interpreter's lock is released first: a thread that waited while keeping it would
        // block a holder that needs Python to finish, and neither could go on.
        if (!mutex_.try_lock()) {
            py::gil_scoped_release nogil;
            mutex_.lock();
        }
    }
    // Runs before the members are destroyed, so `lock_` still keeps the mutex alive while it is
    // unlocked.
    ~Hold() { mutex_.unlock(); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

  private:
    // Has to be declared before `mutex_`: members are initialised in declaration order, and the
    // reference is taken from this object.
    py::object lock_;
    std::recursive_mutex &mutex_;
};

// A chunk's bytes as 16-bit samples, read in place.
class Samples {
  public:
    // Accepts any object that offers a contiguous buffer, not just bytes. The view stays open for
    // the object's lifetime, so the memory remains valid while it is read, even if Python code
    // runs in between.
    explicit Samples(py::handle chunk) {
        if (PyObject_GetBuffer(chunk.ptr(), &view_, PyBUF_SIMPLE) < 0) throw py::error_already_set();
        if (view_.len % 2) {
            // A constructor that throws gets no destructor call, so the view has to be released by
            // hand here.
            PyBuffer_Release(&view_);
            throw py::value_error("buffer size must be a multiple of element size");
        }
    }
    ~Samples() { PyBuffer_Release(&view_); }
    Samples(const Samples &) = delete;
    Samples &operator=(const Samples &) = delete;

    Py_ssize_t bytes() const { return view_.len; }
    Py_ssize_t count() const { return view_.len / 2; }
    const char *data() const { return static_cast<const char *>(view_.buf); }

  private:
    Py_buffer view_{};
};

struct Levels {
    long max = 0;          // largest magnitude, in 32 bits: -32768 counts as 32768
    Py_ssize_t loud = 0;   // samples whose magnitude exceeds 800
    Py_ssize_t total = 0;  // samples
};

// One pass gathers the numbers for both the noise check and the normaliser. Zero samples give zero
// in all three fields.
Levels measure(const char *data, Py_ssize_t count) {
    Levels out;
    out.total = count;
    long max = 0;
    Py_ssize_t loud = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        int16_t s;
        // Copying the two bytes works at any address; a chunk's memory need not be aligned for
        // 16-bit reads.
        std::memcpy(&s, data + 2 * i, 2);
        // Widened before negating, because 32768 does not fit in 16 bits.
        long m = s < 0 ? -static_cast<long>(s) : s;
        if (m > max) max = m;
        // The comparison is strict: a sample of 800 is not loud, one of 801 or -801 is.
        loud += m > 800;
    }
    out.max = max;
    out.loud = loud;
    return out;
}

// Every sample times `scale` in double precision, clipped to +-32767, truncated toward zero.
void apply_gain(const char *in, char *out, Py_ssize_t count, double scale) {
    for (Py_ssize_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, in + 2 * i, 2);
        double x = static_cast<double>(s) * scale;
        // Clipping must precede the cast, as converting a double outside the 16-bit range is
        // undefined. At a scale of 1.15, a sample of 30000 would be 34500 and becomes 32767, while
        // 101 gives 116.15 and is stored as 116.
        if (x > 32767.0) x = 32767.0;
        if (x < -32767.0) x = -32767.0;
        int16_t r = static_cast<int16_t>(x);
        std::memcpy(out + 2 * i, &r, 2);
    }
}

// The new bytes object starts uninitialised, so the gain pass has to fill all of it. That holds
// for an even `bytes`, which `Samples` ensures for its caller.
py::bytes scaled(const char *data, Py_ssize_t bytes, double scale) {
    PyObject *out = PyBytes_FromStringAndSize(nullptr, bytes);
    if (!out) throw py::error_already_set();
    apply_gain(data, PyBytes_AS_STRING(out), bytes / 2, scale);
    return py::reinterpret_steal<py::bytes>(out);
}

// Instance fields, read and written through the instance __dict__ so they stay plain attributes.
py::object get(py::handle self, const char *name) { return self.attr(name); }
void set(py::handle self, const char *name, py::handle value) { py::setattr(self, name, value); }
bool flag(py::handle self, const char *name) { return qd::truthy(self.attr(name)); }
// Goes through a Python float, so a field may hold an int, as `_target_peak` does at the start.
double number(py::handle self, const char *name) { return py::float_(self.attr(name)).cast<double>(); }

// Sets up a writer that is neither configured nor recording. The thresholds and limits are
// ordinary attributes, read anew at each use, so a changed value takes effect with the next chunk.
py::object writer_init(py::handle, py::tuple v) {
    py::handle self = v[0];
    set(self, "_player", v[1]);
    set(self, "_sample_rate", py::none());
    set(self, "_channels", py::none());
    set(self, "_configured", py::bool_(false));
    set(self, "_pcm_buffer", py::bytes(""));
    set(self, "_buffer_size", py::int_(4096));
    set(self, "_initial_delay_sent", py::bool_(false));
    set(self, "_stopped", py::bool_(false));
    set(self, "_mute", py::bool_(false));
    set(self, "_realtime_normalize", py::bool_(true));
    set(self, "_target_peak", py::int_(28000));
    set(self, "_max_peak_seen", py::int_(0));
    set(self, "_current_scale", py::float_(1.0));
    set(self, "_silent_frames", py::int_(0));
    set(self, "_max_silent_frames", py::int_(20));
    set(self, "_auto_noise_reset_enabled", py::bool_(true));
    set(self, "_noise_detect_frames", py::int_(0));
    set(self, "_max_noise_frames", py::int_(20));
    set(self, "_noise_ratio_threshold", py::float_(0.3));
    set(self, "_output_file_handle", py::none());
    set(self, "_total_pcm_bytes", py::int_(0));
    set(self, "_max_amplitude", py::int_(0));
    set(self, "_pending_output_file", py::none());
    // Beyond the public fields: the file being recorded to, the result of the finish that wrote
    // the WAV file, and the lock.
    set(self, "_recording_path", py::none());
    set(self, "_finish_result", py::none());
    set(self, "_lock", G("_WriterLock")());
    return py::none();
}

// `_configured` is set after the announcement: if the first one raises, writes are still refused,
// so no PCM goes out with a format the player was not told.
py::object writer_configure(py::handle, py::tuple v) {
    py::handle self = v[0];
    Hold hold(self);
    set(self, "_sample_rate", v[1]);
    set(self, "_channels", v[2]);
    get(self, "_player").attr("send_audio_metadata")(v[1], v[2]);
    set(self, "_configured", py::bool_(true));
    return py::none();
}

// `name` is the field bound to the getter. The read takes no lock, so it does not wait for a write
// in progress.
py::object field_getter(py::handle name, py::tuple v) { return v[0].attr(name); }

// Only the change from unmuted to muted drops the held audio and stops the player. Setting True
// twice stops it once, and setting False just lets later chunks through again.
py::object mute_setter(py::handle, py::tuple v) {
    py::handle self = v[0];
    Hold hold(self);
    bool old = flag(self, "_mute");
    bool now = qd::truthy(v[1]);
    set(self, "_mute", py::bool_(now));
    if (now && !old) {
        set(self, "_pcm_buffer", py::bytes(""));
        get(self, "_player").attr("stop")();
    }
    return py::none();
}

// The `_held` functions expect the caller to hold the writer's lock.
void flush_held(py::handle self) {
    py::object buffer = get(self, "_pcm_buffer");
    Py_ssize_t n = PyObject_Length(buffer.ptr());
    if (n < 0) throw py::error_already_set();
    // An empty buffer sends no message, and after `stop` nothing goes out even on an explicit
    // flush. The buffer is emptied only after the send below has returned, so a send that raises
    // leaves the audio held.
    if (n == 0 || flag(self, "_stopped")) return;
    get(self, "_player").attr("stream_binary")(buffer);
    set(self, "_pcm_buffer", py::bytes(""));
}

// Returns the loudness and noise tracking to its starting values and drops audio not yet sent.
// Recording state, mute and the stopped flag are left alone.
void reset_held(py::handle self) {
    set(self, "_max_peak_seen", py::int_(0));
    set(self, "_current_scale", py::float_(1.0));
    set(self, "_silent_frames", py::int_(0));
    set(self, "_noise_detect_frames", py::int_(0));
    set(self, "_pcm_buffer", py::bytes(""));
    // Without `configure` both format fields are None, and there is nothing to announce.
    if (flag(self, "_configured"))
        get(self, "_player").attr("send_audio_metadata")(get(self, "_sample_rate"), get(self, "_channels"));
}

// Counts consecutive chunks that are audible but have few loud samples, and resets the writer when
// the run is long enough. One chunk that does not match starts the count again.
void detect_noise_held(py::handle self, const Levels &levels) {
    double ratio = levels.total ? static_cast<double>(levels.loud) / static_cast<double>(levels.total) : 0.0;
    // With the starting threshold of 0.3, a chunk of 1000 samples with 250 loud ones has a ratio
    // of 0.25 and counts as noise, while 300 loud ones give 0.3 and do not. A largest magnitude of
    // 100 or less is too quiet to count. The zero ratio for an empty chunk avoids dividing by
    // zero, and its zero peak makes it no noise.
    bool noise = levels.max > 100 && ratio < number(self, "_noise_ratio_threshold");
    if (!noise) {
        set(self, "_noise_detect_frames", py::int_(0));
        return;
    }
    py::object frames = get(self, "_noise_detect_frames") + py::int_(1);
    set(self, "_noise_detect_frames", frames);
    // The starting limit is 20, so the twentieth matching chunk in a row triggers the reset, which
    // also sets the count back to zero.
    if (qd::compare(frames, Py_GE, get(self, "_max_noise_frames"))) reset_held(self);
}

// The loudness normaliser: steers the smoothed running peak towards the target; returns the
// chunk itself or a rescaled copy.
py::object normalise_held(py::handle self, py::handle chunk, const Samples &samples, long current_max) {
    // A quiet chunk leaves the running peak alone, so a short pause keeps its gain. Once the run
    // of quiet chunks reaches the limit, 20 at the start, the peak is forgotten and the next loud
    // chunk begins afresh. A peak of exactly 300 ends the run without feeding the running peak.
    if (current_max < 300) {
        py::object silent = get(self, "_silent_frames") + py::int_(1);
        set(self, "_silent_frames", silent);
        if (qd::compare(silent, Py_GE, get(self, "_max_silent_frames"))) {
            set(self, "_max_peak_seen", py::int_(0));
            set(self, "_current_scale", py::float_(1.0));
        }
    } else {
        set(self, "_silent_frames", py::int_(0));
        if (current_max > 300) {
            double peak = number(self, "_max_peak_seen");
            // A chunk quieter than the running peak leaves it unchanged, since the larger of the
            // two is averaged in; a louder one moves it halfway. From 0, two chunks peaking at
            // 10000 give 5000 and then 7500.
            double new_max = std::max(static_cast<double>(current_max), peak);
            set(self, "_max_peak_seen", py::float_(peak * 0.5 + new_max * 0.5));
        }
    }
    double peak = number(self, "_max_peak_seen");
    // No peak has been seen yet, or silence has cleared it; returning here also avoids the
    // division by zero below.
    if (peak == 0.0) return py::reinterpret_borrow<py::object>(chunk);
    double scale = number(self, "_current_scale");
    double target = number(self, "_target_peak") / peak;
    // These limits keep the gain from jumping. With the target held to 0.9 to 1.3 times the old
    // scale and then averaged with it, one chunk moves the scale by at most 15 percent up or 5
    // percent down. For a first chunk peaking at 10000, 28000 / 5000 = 5.6 is cut to 1.3, and the
    // scale becomes 0.5 + 0.65 = 1.15.
    target = std::min(target, scale * 1.3);
    target = std::max(target, scale * 0.9);
    scale = scale * 0.5 + target * 0.5;
    // Absolute bounds on top of the limits per chunk, so a long quiet passage is not raised more
    // than fivefold.
    scale = std::min(scale, 5.0);
    scale = std::max(scale, 0.2);
    set(self, "_current_scale", py::float_(scale));
    // At a gain of exactly one the chunk is passed on without a copy.
    if (scale == 1.0) return py::reinterpret_borrow<py::object>(chunk);
    return scaled(samples.data(), samples.bytes(), scale);
}

// The order of the steps decides what each feature sees: amplitude and recording use the chunk as
// given, mute cuts off everything after them, and the noise check and normaliser affect only what
// is played.
py::object writer_write(py::handle, py::tuple v) {
    py::handle self = v[0], chunk = v[1];
    Hold hold(self);
    // Checked before the configuration, so a write after `stop` returns quietly even if the writer
    // was never configured.
    if (flag(self, "_stopped")) return py::none();
    if (!flag(self, "_configured")) {
        PyErr_SetString(PyExc_RuntimeError, NOT_CONFIGURED);
        throw py::error_already_set();
    }
    Samples samples(chunk);
    // A chunk without samples changes nothing.
    if (samples.bytes() == 0) return py::none();
    Levels levels = measure(samples.data(), samples.count());
    py::int_ current_max(levels.max);
    // Tracks the loudest sample of the original audio, muted chunks included; `finish` divides its
    // target by this value.
    if (qd::compare(current_max, Py_GT, get(self, "_max_amplitude"))) set(self, "_max_amplitude", current_max);

    py::object file = get(self, "_output_file_handle");
    if (!file.is_none()) {
        // Recorded before any gain is applied, so the file holds the original samples. The byte
        // count rises only after the write has returned.
        file.attr("write")(chunk);
        set(self, "_total_pcm_bytes", get(self, "_total_pcm_bytes") + py::int_(samples.bytes()));
    }
    if (flag(self, "_mute")) return py::none();
    // Must come before the chunk joins the buffer: a reset empties the buffer, and this way it
    // drops earlier audio but not the current chunk.
    if (flag(self, "_auto_noise_reset_enabled")) detect_noise_held(self, levels);
    py::object play = py::reinterpret_borrow<py::object>(chunk);
    if (flag(self, "_realtime_normalize")) play = normalise_held(self, chunk, samples, levels.max);

    // Adds to what is already held. A failure here leaves `_pcm_buffer` with its old content, as
    // the attribute is replaced only afterwards.
    PyObject *joined = PySequence_Concat(get(self, "_pcm_buffer").ptr(), play.ptr());
    if (!joined) throw py::error_already_set();
    py::object buffer = py::reinterpret_steal<py::object>(joined);
    set(self, "_pcm_buffer", buffer);
    if (!flag(self, "_initial_delay_sent")) {
        // The browser gets a moment to set up its stream before the first frame.
        G("time").attr("sleep")(0.08);
        set(self, "_initial_delay_sent", py::bool_(true));
    }
    // The whole buffer is sent, not a slice of fixed size. With the starting limit of 4096, chunks
    // of 1500 bytes are held at 1500 and 3000 and go out together at 4500.
    if (qd::compare(py::int_(PyObject_Length(buffer.ptr())), Py_GE, get(self, "_buffer_size"))) flush_held(self);
    return py::none();
}

py::object writer_flush(py::handle, py::tuple v) {
    Hold hold(v[0]);
    flush_held(v[0]);
    return py::none();
}

py::object writer_stop(py::handle, py::tuple v) {
    py::handle self = v[0];
    Hold hold(self);
    set(self, "_stopped", py::bool_(true));
    set(self, "_pcm_buffer", py::bytes(""));
    return py::none();
}

// Runs the noise check on a chunk without playing or recording it. It changes the same counter as
// `write`, so a match can trigger the full reset.
py::object writer_detect_noise(py::handle, py::tuple v) {
    py::handle self = v[0];
    Hold hold(self);
    Samples samples(v[1]);
    detect_noise_held(self, measure(samples.data(), samples.count()));
    return py::none();
}

py::object writer_reset(py::handle, py::tuple v) {
    Hold hold(v[0]);
    reset_held(v[0]);
    return py::none();
}

// Remembers the path as the default target of `finish` and starts recording to it. An empty or
// None path only changes that default; a recording under way goes on.
py::object writer_set_output_file(py::handle, py::tuple v) {
    py::handle self = v[0], path = v[1];
    Hold hold(self);
    set(self, "_pending_output_file", path);
    if (!qd::truthy(path)) return py::none();
    // What the old file still holds in its buffer goes out before the new one is opened: the
    // same path opened again is truncated first, and a later flush of the old file would write
    // the old recording's tail into the new one.
    py::object old = get(self, "_output_file_handle");
    // The old file is closed only after the new one has been opened and stored, so if opening
    // raises, the old handle is still open and in use.
    if (!old.is_none()) old.attr("flush")();
    py::object file = qd::builtin("open")(path, "wb");
    set(self, "_output_file_handle", file);
    set(self, "_recording_path", path);
    // A new recording: its finish writes its own WAV file.
    set(self, "_finish_result", py::none());
    // The identity check keeps the recording usable should `open` hand back the same object.
    if (!old.is_none() && !old.is(file)) old.attr("close")();
    return py::none();
}

// The WAV header needs a whole channel count from 1 to 65535 and a whole, positive sample rate
// whose byte rate fits in 32 bits; checked before any file is touched.
std::pair<long long, long long> wav_format(py::handle self) {
    // The whole number, or -1 for anything else, a number too large for 64 bits included.
    auto whole = [](py::handle value) -> long long {
        // Accepts integers and whatever offers `__index__`. For None or a float it raises, and
        // that error has to be cleared before going on.
        PyObject *i = PyNumber_Index(value.ptr());
        if (i) {
            int overflow = 0;
            long long n = PyLong_AsLongLongAndOverflow(i, &overflow);
            Py_DECREF(i);
            return overflow ? -1 : n;
        }
        PyErr_Clear();
        if (PyFloat_Check(value.ptr())) {
            double d = PyFloat_AS_DOUBLE(value.ptr());
            // Takes a whole float such as 16000.0 and refuses 44100.5. The range test comes first,
            // so the cast to an integer cannot overflow, and NaN fails the comparisons.
            if (d >= 1.0 && d <= 4294967295.0 && d == std::floor(d)) return static_cast<long long>(d);
        }
        return -1;
    };
    py::object rate_obj = get(self, "_sample_rate"), channels_obj = get(self, "_channels");
    long long channels = whole(channels_obj), rate = whole(rate_obj);
    if (channels < 1 || channels > 65535)
        throw py::value_error(py::str("cannot write the WAV file: the channel count must be a whole number from 1 to "
                                      "65535, not {!r}")
                                  .format(channels_obj)
                                  .cast<std::string>());
    // The byte rate is rate times channels times two bytes. Dividing the limit instead of
    // multiplying the rate rules out overflow: the highest rate is 2147483647 for one channel and
    // 1073741823 for two.
    if (rate < 1 || rate > 0xFFFFFFFFLL / (2 * channels))
        throw py::value_error(py::str("cannot write the WAV file: the sample rate must be a positive whole number "
                                      "(at most a 32-bit byte rate), not {!r}")
                                  .format(rate_obj)
                                  .cast<std::string>());
    return {rate, channels};
}

// Loads the whole recording into memory, which lets `finish` write the WAV file to the very path
// it has just read.
py::object read_file(py::handle path) {
    py::object file = qd::builtin("open")(path, "rb");
    py::object data;
    try {
        data = file.attr("read")();
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return data;
}

// Writes the WAV file through a temporary file in the same folder, then puts it in place, so a
// failure leaves whatever was at `path` as it was.
void write_wav(py::handle path, py::handle samples, long long rate, long long channels, py::handle mode_from) {
    py::module_ os = py::module_::import("os");
    // `abspath` comes first because a bare file name has an empty `dirname`. The same folder also
    // means the same file system, which the final replace relies on.
    py::object folder = os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(path));
    py::tuple made = py::module_::import("tempfile")
                         .attr("mkstemp")("dir"_a = folder, "prefix"_a = ".quendal-", "suffix"_a = ".wav.tmp");
    py::object fd = made[0], tmp = made[1];
    try {
        py::object file = os.attr("fdopen")(fd, "wb");
        try {
            py::object w = py::module_::import("wave").attr("open")(file, "wb");
            w.attr("setnchannels")(channels);
            w.attr("setsampwidth")(2);
            w.attr("setframerate")(rate);
            w.attr("writeframes")(samples);
            // Closing the wave writer completes the header but leaves the file object open, as it
            // was opened by the caller; that one is closed separately before the replace.
            w.attr("close")();
        } catch (...) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        // The new file keeps the permissions of the one it replaces (or of the recording).
        try {
            // `mkstemp` makes a file that only its owner can read and write, so the mode is copied
            // over: from the file at `path` if there is one, otherwise from the raw recording.
            py::object source = qd::truthy(os.attr("path").attr("exists")(path))
                                    ? py::reinterpret_borrow<py::object>(path)
                                    : py::reinterpret_borrow<py::object>(mode_from);
            // The mask keeps the permission bits and drops the file type that `st_mode` also
            // carries.
            py::object mode = py::object(os.attr("stat")(source).attr("st_mode")) & py::int_(07777);
            os.attr("chmod")(tmp, mode);
        } catch (py::error_already_set &e) {
            // Failing to copy the permissions does not spoil the audio, so an OSError is passed
            // over; other errors still end the write.
            if (!e.matches(PyExc_OSError)) throw;
        }
        // Swaps the finished file in with one step, after it has been closed, so readers of `path`
        // find either the old content or the complete new file.
        os.attr("replace")(tmp, path);
    } catch (...) {
        try {
            os.attr("unlink")(tmp);
        } catch (py::error_already_set &) {
            // already gone
        }
        throw;
    }
}

// Sends what is held, closes the recording, then rewrites it as WAV if there is a path and
// something was recorded. The format is checked before the file is read, so a bad rate or channel
// count raises with the raw recording still on disk.
py::object writer_finish(py::handle, py::tuple v) {
    py::handle self = v[0], output_file = v[1], normalize = v[2], normalize_target = v[3];
    Hold hold(self);
    py::object earlier = get(self, "_finish_result");
    if (!earlier.is_none()) {
        // This recording is a WAV file already: reading it again would take its header for samples.
        flush_held(self);
        // A copy, so a caller who alters the returned dict does not change the saved one.
        // Arguments given on such a repeated call have no effect.
        return earlier.attr("copy")();
    }
    flush_held(self);
    py::object file = get(self, "_output_file_handle");
    if (!file.is_none()) {
        file.attr("close")();
        set(self, "_output_file_handle", py::none());
    }
    // An explicit `output_file` names where the WAV goes, not where the samples come from: they
    // are read from `_recording_path`, and the raw file stays beside it if the two differ.
    py::object path =
        qd::truthy(output_file) ? py::reinterpret_borrow<py::object>(output_file) : get(self, "_pending_output_file");
    py::object total = get(self, "_total_pcm_bytes");
    bool wrote = false;
    if (qd::truthy(path) && qd::compare(total, Py_GT, py::int_(0))) {
        auto [rate, channels] = wav_format(self);
        py::object recording = get(self, "_recording_path");
        if (!qd::truthy(recording)) recording = path;
        py::object raw = read_file(recording);
        py::object max_amplitude = get(self, "_max_amplitude");
        py::object samples = raw;
        if (qd::truthy(normalize) && qd::compare(max_amplitude, Py_GT, py::int_(0))) {
            // With a target of 30000 and a loudest sample of 12000 the scale is 2.5. The check
            // above leaves silence unscaled and keeps the divisor above zero.
            PyObject *q = PyNumber_TrueDivide(normalize_target.ptr(), max_amplitude.ptr());
            if (!q) throw py::error_already_set();
            double scale = py::float_(py::reinterpret_steal<py::object>(q)).cast<double>();
            char *data = nullptr;
            Py_ssize_t n = 0;
            if (PyBytes_AsStringAndSize(raw.ptr(), &data, &n) < 0) throw py::error_already_set();
            PyObject *out = PyBytes_FromStringAndSize(nullptr, n);
            if (!out) throw py::error_already_set();
            samples = py::reinterpret_steal<py::object>(out);
            char *dest = PyBytes_AS_STRING(out);
            {
                py::gil_scoped_release nogil;  // both buffers are this call's own
                apply_gain(data, dest, n / 2, scale);
                // `apply_gain` handles whole samples, so the last byte of an odd-sized file is
                // copied over; the new buffer would otherwise end in an uninitialised byte.
                if (n % 2) dest[n - 1] = data[n - 1];
            }
        }
        write_wav(path, samples, rate, channels, recording);
        wrote = true;
    }
    py::dict result;
    result["audio_path"] = path;
    result["sample_rate"] = get(self, "_sample_rate");
    result["channels"] = get(self, "_channels");
    result["audio_bytes"] = total;
    // Saved only when a WAV file was written, so a call that had no path or no data does not stop
    // a later one from doing the work. It is a copy for the same reason as above.
    if (wrote) set(self, "_finish_result", result.attr("copy")());
    return result;
}

// ---------------------------------------------------------------------------------------------
// Classes

py::object writer_method(const char *name, std::vector<qd::Param> params, qd::Body body, const char *doc = nullptr) {
    // Adds `self` in front, so the parameter lists below name only what a caller passes; the
    // bodies then find the instance at `v[0]` and the arguments from `v[1]` on.
    params.insert(params.begin(), qd::arg("self"));
    return qd::make_function(
        qd::function_spec(MODULE_NAME, name, std::move(params), std::string("AudioStreamWriter.") + name, doc), body);
}

constexpr const char *WRITER_DOC = R"doc(Pushes raw 16-bit PCM to a web audio player in batches, its loudness evened out on the fly, and can keep it as a WAV file.

    Made by the player's `stream_writer()` (or `AudioStreamWriter(player)`). Call
    `configure(sample_rate, channels)` first, then `write(chunk)` for each chunk of 16-bit
    samples (bytes); the chunks go out in batches of 4096 bytes or more, and `flush()` sends
    what is held. `set_output_file(path)` records what is written, and `finish()` turns the
    recording into a WAV file. `stop()` ends the stream; `mute = True` drops what is written
    (a recording goes on) and stops the player.

    Example:
        w = player.stream_writer()
        w.configure(16000, 1)
        for chunk in pcm_chunks:
            w.write(chunk)
        w.flush()
    )doc";

constexpr const char *WRITE_DOC = R"doc(
    Sends `pcm_data`, one chunk of 16-bit PCM samples (bytes, in the machine's byte order), towards the
    player: recorded as given, its loudness evened out for playing, held until a batch is full.
    Does nothing after `stop()` or while muted (a recording still gets it). Raises RuntimeError
    before `configure()`, ValueError for an odd number of bytes.
    )doc";

constexpr const char *FINISH_DOC = R"doc(
    Ends the recording: sends what is held, closes the file, and writes the WAV file to
    `output_file` (default: the path given to `set_output_file`). With `normalize`, the
    loudest sample is scaled to `normalize_target`. Returns {"audio_path", "sample_rate",
    "channels", "audio_bytes"}; a second call returns the same.
    )doc";

py::object make_writer_class() {
    // All the getters share `field_getter`, and the bound field name tells them apart.
    auto getter = [](const char *name, const char *field) {
        return qd::make_function(
            qd::function_spec(MODULE_NAME, name, {qd::arg("self")}, std::string("AudioStreamWriter.") + name),
            field_getter, py::str(field));
    };
    py::dict ns;
    ns["__doc__"] = WRITER_DOC;
    ns["__init__"] = writer_method("__init__", {qd::arg("player")}, writer_init);
    ns["configure"] = writer_method("configure", {qd::arg("sample_rate"), qd::arg("channels")}, writer_configure,
                                    "Sets the stream's format, `sample_rate` (e.g. 16000) and `channels` (1 or 2), and announces it to "
                                    "the player.");
    // Given a getter alone, unlike `mute`: the flag changes through `stop`, not by assignment.
    ns["stopped"] = qd::make_property(getter("stopped", "_stopped"));
    ns["configured"] = qd::make_property(getter("configured", "_configured"));
    ns["mute"] = qd::make_property(getter("mute", "_mute"), writer_method("mute", {qd::arg("value")}, mute_setter));
    ns["sample_rate"] = qd::make_property(getter("sample_rate", "_sample_rate"));
    ns["channels"] = qd::make_property(getter("channels", "_channels"));
    ns["write"] = writer_method("write", {qd::arg("pcm_data")}, writer_write, WRITE_DOC);
    ns["flush"] = writer_method("flush", {}, writer_flush, "Sends the samples held now, without waiting for a full batch.");
    ns["stop"] = writer_method("stop", {}, writer_stop,
                               "Ends the stream: what is held is dropped and later writes do nothing.");
    ns["finish"] = writer_method("finish",
                                 {qd::arg("output_file", py::none()), qd::arg("normalize", py::bool_(true)),
                                  qd::arg("normalize_target", py::int_(30000))},
                                 writer_finish, FINISH_DOC);
    ns["_detect_and_reset_noise"] =
        writer_method("_detect_and_reset_noise", {qd::arg("pcm_data")}, writer_detect_noise);
    ns["_reset_normalization_state"] = writer_method("_reset_normalization_state", {}, writer_reset);
    ns["set_output_file"] = writer_method("set_output_file", {qd::arg("output_file")}, writer_set_output_file,
                                          "Records what is written from now on to `output_file` (the raw samples; "
                                          "finish() makes it a WAV file).");
    return qd::make_class("AudioStreamWriter", py::tuple(), ns, MODULE_NAME, "AudioStreamWriter");
}

// `state` is what the body receives as its first argument. It lets one body serve several methods,
// and is None for bodies that ignore it.
py::object handle_method(const char *name, std::vector<qd::Param> params, qd::Body body,
                         py::object state = py::none(), const char *doc = nullptr) {
    return qd::make_function(qd::method_spec(MODULE_NAME, HANDLE_QUALNAME, name, std::move(params), doc), body,
                             std::move(state));
}

// What help() shows of the handle's properties, in the order of PROPERTIES.
const char *const PROPERTY_DOCS[] = {
    "The sound's address; writing a path or URL loads it.",
    "The HTTP stream the browser reads in stream mode.",
    "Whether the player plays a live stream.",
    "Whether the sound is drawn while it plays.",
    "The volume, 0.0 to 1.0; writing it sets the player's volume.",
    "Whether the player is the small one.",
    "The text beside the player.",
};

constexpr const char *START_STREAM_DOC = R"doc(
    Switches the player to stream mode and has the browser read the stream at `url` (raw PCM of
    `sample_rate` and `channels`); `params` go with the command when given.
    )doc";

constexpr const char *STREAM_FROM_URL_DOC = R"doc(
    Reads the audio at `url` (over HTTP) and relays it to the player as it arrives, announcing
    `sample_rate` and `channels` first; `skip_wav_header` drops a WAV file's 44-byte header.
    `chunk_callback(block)` gets each block and `progress_callback(total_bytes)` the count so
    far; push_to_frontend=False only calls them. Returns when the body has been read.
    )doc";

py::dict make_handle_namespace() {
    py::dict ns;
    ns["__init__"] = handle_method("__init__", {qd::arg("res")}, handle_init);
    // Makes a getter and setter pair for each row, both bound to the row number, which
    // `property_get` and `property_set` use to find their row again.
    for (int i = 0; i < static_cast<int>(std::size(PROPERTIES)); ++i) {
        const char *name = PROPERTIES[i].name;
        std::string qual = std::string(HANDLE_QUALNAME) + "." + name;
        py::object fget =
            qd::make_function(qd::function_spec(MODULE_NAME, name, {qd::arg("self")}, qual, PROPERTY_DOCS[i]),
                              property_get, py::int_(i));
        py::object fset = qd::make_function(
            qd::function_spec(MODULE_NAME, name, {qd::arg("self"), qd::arg("value")}, qual), property_set, py::int_(i));
        ns[name] = qd::make_property(fget, fset);
    }
    ns["play"] = handle_method("play", {}, plain_command, py::str("play"), "Starts playing.");
    ns["pause"] = handle_method("pause", {}, plain_command, py::str("pause"), "Pauses; play() resumes.");
    // Sends the same command as `close_stream` below, so muting a writer, which calls `stop` on
    // the player, closes the live stream too.
    ns["stop"] = handle_method("stop", {}, plain_command, py::str("close_stream"),
                               "Stops playing and closes a live stream.");
    ns["seek"] = handle_method("seek", {qd::arg("seconds", py::int_(0))}, seek, py::none(),
                               "Moves the player to `seconds` from the start.");
    ns["reload"] = handle_method("reload", {}, plain_command, py::str("reload"), "Loads the sound again.");
    ns["setSrc"] = handle_method("setSrc", {qd::arg("src")}, set_src, py::none(),
                                 "Loads the sound at `src` (a path or URL), as writing `.src` does.");
    ns["start_stream"] = handle_method("start_stream",
                                       {qd::arg("url"), qd::arg("sample_rate", py::int_(48000)),
                                        qd::arg("channels", py::int_(2)), qd::arg("params", py::none())},
                                       start_stream, py::none(), START_STREAM_DOC);
    ns["close_stream"] = handle_method("close_stream", {}, plain_command, py::str("close_stream"),
                                       "Closes the live stream in the browser.");
    ns["stream_binary"] = handle_method("stream_binary", {qd::arg("data")}, stream_binary, py::none(),
                                        "Sends `data` (bytes of PCM) to the browser's live stream as it is.");
    ns["send_audio_metadata"] =
        handle_method("send_audio_metadata", {qd::arg("sample_rate"), qd::arg("channels")}, send_audio_metadata,
                      py::none(), "Tells the browser the live stream's sample rate and channel count.");
    ns["stream_writer"] = handle_method("stream_writer", {}, stream_writer, py::none(),
                                        "A new AudioStreamWriter that feeds this player (see its help).");
    ns["stream_from_url"] =
        handle_method("stream_from_url",
                      {qd::arg("url"), qd::arg("sample_rate", py::int_(48000)), qd::arg("channels", py::int_(2)),
                       qd::arg("skip_wav_header", py::bool_(true)), qd::arg("chunk_callback", py::none()),
                       qd::arg("progress_callback", py::none()), qd::arg("push_to_frontend", py::bool_(true))},
                      stream_from_url, py::none(), STREAM_FROM_URL_DOC);
    // The first four keys are those in `HANDLER_KEYS`, so a setter and the matching keyword
    // address the same event and the keys have to stay equal. The stream start event has a setter
    // here but no parameter in `web_audio`.
    const char *setters[][2] = {{"on_play", "web-audio-play"},
                                {"on_pause", "web-audio-pause"},
                                {"on_ended", "web-audio-ended"},
                                {"on_error", "web-audio-error"},
                                {"on_stream_start", "web-audio-stream-start"}};
    for (auto &s : setters)
        ns[s[0]] = handle_method(s[0], {qd::arg("callback")}, event_setter, py::str(s[1]),
                                 "Sets the handler of this player event, called with the event; returns the handle.");
    return ns;
}

}  // namespace

// Binds the names, sets the imported ones, then adds the classes and functions that look them up
// when called.
PYBIND11_MODULE(web_audio, m) {
    names.bind(m);
    m.attr("getcm") = qd::from_import("quendal.qd_core", "getcm");
    m.attr("send_message") = qd::from_import("quendal.qd_core", "send_message");
    m.attr("send_binary_message") = qd::from_import("quendal.qd_core", "send_binary_message");
    m.attr("props") = qd::from_import("quendal.qd_core.component", "props");
    m.attr("convertPath2Url") = qd::from_import("quendal.qd_core.utils", "convertPath2Url");
    m.attr("time") = py::module_::import("time");
    m.attr("urlparse") = qd::from_import("urllib.parse", "urlparse");

    // Registered so that `writer_init` can create a lock from Python and `Hold` can cast the
    // attribute back to the C++ type.
    py::class_<WriterLock>(m, "_WriterLock").def(py::init<>());
    m.attr("AudioStreamWriter") = make_writer_class();
    m.attr("url_type") = qd::make_function(
        qd::function_spec(MODULE_NAME, "url_type", {qd::arg("url")}, "",
                          "\"http/https\" when `url` is an http or https address, else \"file\"."),
        url_type);
    m.attr("web_audio") = qd::make_function(
        qd::function_spec(
            MODULE_NAME, "web_audio",
            {qd::arg("src", py::str("")), qd::arg("minimal", py::bool_(true)), qd::arg("show_wave", py::bool_(false)),
             qd::arg("stream_mode", py::bool_(false)), qd::arg("stream_url", py::str("")),
             qd::arg("visualizer_type", py::str("waveform")), qd::arg("visualizer_color", py::str("#1976D2")),
             qd::arg("onplay", py::none()), qd::arg("onpause", py::none()), qd::arg("onended", py::none()),
             qd::arg("onerror", py::none()), qd::arg("visible", py::bool_(true)), qd::varkw("kwargs")},
            "", WEB_AUDIO_DOC),
        web_audio);
    // Gives help() a signature that also lists `label`, `volume` and `block`, which the function
    // itself receives through its extra keywords.
    qd::show_signature(m.attr("web_audio"),
                       "(src='', minimal=True, show_wave=False, stream_mode=False, stream_url='', visualizer_type='waveform', "
                       "visualizer_color='#1976D2', onplay=None, onpause=None, onended=None, onerror=None, visible=True, "
                       "*, label='', volume=1.0, block=False, **kwargs)");
    // The reference is kept for the life of the process, since later `web_audio` calls build their
    // handle classes from this dict.
    handle_namespace = make_handle_namespace().release().ptr();
}
