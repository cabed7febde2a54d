"""The PCM stream writer: batching, the loudness rules, mute and stop, the WAV file of
`finish`, and its lock under threads.

Expected samples and levels come from `Reference`, a plain re-statement of the rules in
Python floats, or from numbers worked out by hand."""
import array
import importlib
import os
import struct
import threading
import time
import wave

import pytest

wa = importlib.import_module("quendal.qd_ui.web_audio")
AudioStreamWriter = wa.AudioStreamWriter

NOT_CONFIGURED = "AudioStreamWriter 未配置，请先调用 configure(sample_rate, channels)"


class Player:
    """Keeps every call the writer makes on its player."""

    def __init__(self):
        self.calls = []

    def send_audio_metadata(self, *args):
        self.calls.append(("metadata", args))

    def stream_binary(self, data):
        assert isinstance(data, bytes)
        self.calls.append(("binary", data))

    def stop(self):
        self.calls.append(("stop", ()))

    def frames(self):
        return [d for c, d in self.calls if c == "binary"]

    def names(self):
        return [c for c, _ in self.calls]


@pytest.fixture
def sleeps(monkeypatch):
    got = []
    monkeypatch.setattr(wa, "time", type("FakeTime", (), {"sleep": staticmethod(got.append)}))
    return got


@pytest.fixture
def writer(sleeps):
    w = AudioStreamWriter(Player())
    w.configure(48000, 2)
    w._player.calls.clear()
    return w


def pcm(*samples):
    return array.array("h", samples).tobytes()


def samples(data):
    return list(array.array("h", data))


def gained(values, scale):
    return [int(max(-32767.0, min(32767.0, v * scale))) for v in values]


class Reference:
    """The silence, peak and gain rules, step by step."""

    def __init__(self):
        self.peak, self.scale, self.silent, self.noisy = 0, 1.0, 0, 0

    def chunk(self, values):
        m = max(abs(v) for v in values)
        loud = sum(abs(v) > 800 for v in values)
        if m > 100 and loud / len(values) < 0.3:
            self.noisy += 1
            if self.noisy >= 20:
                self.peak, self.scale, self.silent, self.noisy = 0, 1.0, 0, 0
        else:
            self.noisy = 0
        if m < 300:
            self.silent += 1
            if self.silent >= 20:
                self.peak, self.scale = 0, 1.0
        else:
            self.silent = 0
            if m > 300:
                self.peak = self.peak * 0.5 + max(m, self.peak) * 0.5
        if self.peak == 0:
            return list(values)
        target = 28000 / self.peak
        target = max(min(target, self.scale * 1.3), self.scale * 0.9)
        self.scale = max(min(self.scale * 0.5 + target * 0.5, 5.0), 0.2)
        return list(values) if self.scale == 1.0 else gained(values, self.scale)


def test_fields_and_properties_of_a_new_writer():
    player = Player()
    w = AudioStreamWriter(player=player)
    assert (w.stopped, w.configured, w.mute, w.sample_rate, w.channels) == (False, False, False, None, None)
    assert (w._buffer_size, w._target_peak, w._max_silent_frames, w._max_noise_frames,
            w._noise_ratio_threshold, w._pcm_buffer) == (4096, 28000, 20, 20, 0.3, b"")
    assert player.calls == []
    w.configure(sample_rate=16000, channels=1)
    assert (w.configured, w.sample_rate, w.channels) == (True, 16000, 1)
    assert player.calls == [("metadata", (16000, 1))]
    with pytest.raises(AttributeError):
        w.stopped = True


def test_unconfigured_and_stopped():
    w = AudioStreamWriter(Player())
    with pytest.raises(RuntimeError) as err:
        w.write(pcm(1, 2))
    assert str(err.value) == NOT_CONFIGURED
    w.stop()
    assert w.write(pcm(1, 2)) is None and w.stopped


@pytest.mark.parametrize("chunk, error", [(b"\x01\x02\x03", ValueError), ("text", TypeError), (None, TypeError)])
def test_chunks_that_are_no_pcm_change_nothing(writer, sleeps, chunk, error):
    with pytest.raises(error):
        writer.write(chunk)
    assert (writer._max_amplitude, writer._pcm_buffer, writer._silent_frames, sleeps) == (0, b"", 0, [])


def test_an_empty_chunk_does_nothing(writer, sleeps, tmp_path):
    writer.set_output_file(tmp_path / "rec.raw")
    for empty in (b"", bytearray(), memoryview(b"")):
        writer.write(empty)
    assert (writer._silent_frames, writer._noise_detect_frames, writer._total_pcm_bytes, sleeps) == (0, 0, 0, [])


def test_batching_and_the_one_initial_pause(writer, sleeps):
    quiet = pcm(*[50] * 500)  # 1000 bytes, silent: passes unchanged
    for _ in range(4):
        writer.write(quiet)
    assert writer._player.frames() == []
    writer.write(bytearray(quiet))
    assert writer._player.frames() == [quiet * 5]
    writer.write(memoryview(pcm(*[50] * 5000)))
    assert [len(f) for f in writer._player.frames()] == [5000, 10000]
    assert sleeps == [0.08]


def test_muted_writes_do_not_pause_and_only_record(writer, sleeps, tmp_path):
    writer.set_output_file(str(tmp_path / "rec.raw"))
    writer.mute = True
    writer._player.calls.clear()
    loud = pcm(*[9000, -200] * 2000)
    for _ in range(3):
        writer.write(loud)
    assert (writer._max_amplitude, writer._total_pcm_bytes) == (9000, 3 * len(loud))
    assert (writer._silent_frames, writer._noise_detect_frames, writer._max_peak_seen) == (0, 0, 0)
    assert writer._player.calls == [] and sleeps == []
    assert (tmp_path / "rec.raw").read_bytes() == loud * 3
    writer.mute = False
    writer.write(pcm(50))
    assert sleeps == [0.08]


def test_mute_drops_the_buffer_and_stops_the_browser_once(writer):
    writer.write(pcm(50, 50))
    assert writer._pcm_buffer
    writer.mute = "yes"
    assert writer.mute is True and writer._pcm_buffer == b""
    writer.mute = True
    writer.mute = 0
    assert writer.mute is False
    assert writer._player.names() == ["stop"]


def test_the_normaliser_against_the_reference(writer):
    ref = Reference()
    script = (
        [[10000, -10000, 5000, 0]] * 3
        + [[120, -50, 0, 299]] * 21       # silence: the 20th clears the peak
        + [[20000, -30000, 0, 0]]
        + [[300, 0, 0, 0]]                # exactly 300 ends a silent run, peak untouched
        + [[-32768, 1000, 0, 0]]          # -32768 is loud: 32768 in 32 bits
        + [[900, 200, 200, 200]] * 22     # noise: the 20th resets the state
        + [[6000, 6000, 6000, 6000]] * 3
    )
    for i, values in enumerate(script):
        expected = ref.chunk(values)
        writer.write(pcm(*values))
        writer.flush()
        assert samples(writer._player.frames()[-1]) == expected, i
        assert (writer._max_peak_seen, writer._current_scale) == (ref.peak, ref.scale), i
    assert writer._max_amplitude == 32768


@pytest.mark.parametrize("chunks, peak, scale, first", [
    # worked out by hand: peak 5000, target 5.6 capped to 1.3, gain 1.15
    ([[10000]], 5000.0, 1.15, 11500),
    # peak 7500, target 3.733 capped to 1.15 * 1.3, gain 1.3224999999999998: 13224.999... truncated
    ([[10000], [10000]], 7500.0, 1.3224999999999998, 13224),
    ([[10000], [-32768, 10000]], 0.5 * 5000.0 + 0.5 * 32768, None, None),
])
def test_worked_examples(writer, chunks, peak, scale, first):
    for values in chunks:
        writer.write(pcm(*values))
    writer.flush()
    assert writer._max_peak_seen == peak
    if scale is not None:
        assert writer._current_scale == scale
        assert samples(writer._player.frames()[-1])[-len(chunks[-1])] == first
    else:
        assert samples(writer._player.frames()[-1])[-2] == -32767  # clipped under any gain


def test_minus_32768_passes_while_the_gain_is_one(writer):
    writer._realtime_normalize = False
    writer.write(pcm(-32768, 32767))
    writer.flush()
    assert samples(writer._player.frames()[0]) == [-32768, 32767]


def test_silent_run_clears_on_its_twentieth_chunk(writer):
    writer.write(pcm(10000))
    for n in range(1, 20):
        writer.write(pcm(10))
        assert writer._max_peak_seen == 5000.0, n
    scale = writer._current_scale
    assert scale > 1.15  # kept converging during the silence
    writer.write(pcm(10))
    assert (writer._max_peak_seen, writer._current_scale, writer._silent_frames) == (0, 1.0, 20)


def test_noise_reset(writer):
    noisy = pcm(*([900] + [200] * 9))
    writer.write(pcm(5000))
    for _ in range(18):
        writer.write(noisy)
    writer.write(pcm(5000))  # one chunk of signal starts the count again
    for _ in range(19):
        writer.write(noisy)
    assert writer._noise_detect_frames == 19 and writer._player.names() == []
    before = len(writer._pcm_buffer)
    assert before > 0
    writer.write(noisy)
    # the buffer was dropped, the format announced again, then the 20th chunk buffered from the reset state
    assert writer._player.calls == [("metadata", (48000, 2))]
    assert writer._noise_detect_frames == 0
    assert writer._max_peak_seen == 450.0
    assert len(writer._pcm_buffer) == len(noisy)


def test_stop_ends_pushing_for_good(writer, tmp_path):
    writer.set_output_file(tmp_path / "rec.raw")
    writer.write(pcm(1000, 2000))
    writer.stop()
    writer.write(pcm(30000))
    writer.flush()
    assert (writer._total_pcm_bytes, writer._max_amplitude, writer._pcm_buffer) == (4, 2000, b"")
    assert writer._player.frames() == []
    result = writer.finish(normalize=False)
    assert result["audio_bytes"] == 4
    with wave.open(str(tmp_path / "rec.raw")) as w:
        assert samples(w.readframes(10)) == [1000, 2000]


# ------------------------------------------------------------------------------------------
# finish and the WAV file


def header(data):
    riff, size, wave_, fmt, fmt_size, tag, channels, rate, byte_rate, align, bits, data_id, data_size = \
        struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
    return dict(riff=riff, size=size, wave=wave_, fmt=fmt, fmt_size=fmt_size, tag=tag, channels=channels,
                rate=rate, byte_rate=byte_rate, align=align, bits=bits, data=data_id, data_size=data_size)


def recorded(tmp_path, chunks, channels=2, rate=48000, name="rec.wav", **finish):
    w = AudioStreamWriter(Player())
    w.configure(rate, channels)
    path = tmp_path / name
    w.set_output_file(str(path))
    for c in chunks:
        w.write(pcm(*c))
    return w, path, w.finish(**finish)


@pytest.mark.parametrize("chunks, finish, expected", [
    ([[15000, -7000], [3]], {}, [30000, -14000, 6]),
    ([[32767, -32767]], {}, [30000, -30000]),
    ([[-32768, 100]], {}, [-30000, int(100 * (30000 / 32768))]),
    ([[15000, -7000]], {"normalize": False}, [15000, -7000]),
    ([[0, 0], [0, 0]], {}, [0, 0, 0, 0]),
    ([[1000, -3]], {"normalize_target": 500}, [500, int(-3 * 0.5)]),
])
def test_finish_normalises_to_the_target(tmp_path, chunks, finish, expected):
    w, path, result = recorded(tmp_path, chunks, **finish)
    data = path.read_bytes()
    assert samples(data[44:]) == expected
    assert result == {"audio_path": str(path), "sample_rate": 48000, "channels": 2, "audio_bytes": 2 * sum(map(len, chunks))}
    assert list(result) == ["audio_path", "sample_rate", "channels", "audio_bytes"]


def test_the_wav_header(tmp_path):
    # 3 samples in stereo: the data ends inside a frame, and the sizes say so
    w, path, _ = recorded(tmp_path, [[100, 200, 300]], channels=2, rate=22050, normalize=False)
    data = path.read_bytes()
    assert len(data) == 44 + 6
    assert header(data) == dict(riff=b"RIFF", size=36 + 6, wave=b"WAVE", fmt=b"fmt ", fmt_size=16, tag=1,
                                channels=2, rate=22050, byte_rate=22050 * 4, align=4, bits=16, data=b"data",
                                data_size=6)


def test_finish_without_a_recording_writes_nothing(tmp_path):
    w = AudioStreamWriter(Player())
    w.configure(8000, 1)
    w.write(pcm(1, 2))
    assert w.finish() == {"audio_path": None, "sample_rate": 8000, "channels": 1, "audio_bytes": 0}
    target = tmp_path / "x.wav"
    assert w.finish(str(target))["audio_path"] == str(target)
    assert not target.exists()


def test_a_repeated_finish_returns_the_first_result_and_leaves_the_file(tmp_path):
    w, path, first = recorded(tmp_path, [[15000, 5]])
    data = path.read_bytes()
    again = w.finish()
    assert again == first and again is not first
    assert w.finish(normalize=False) == first
    assert path.read_bytes() == data


def test_finish_to_another_file_converts_the_recording(tmp_path):
    w = AudioStreamWriter(Player())
    w.configure(8000, 1)
    raw = tmp_path / "rec.raw"
    w.set_output_file(raw)
    w.write(pcm(15000, -15000))
    other = tmp_path / "out.wav"
    other.write_bytes(b"something else")
    result = w.finish(str(other))
    assert result["audio_path"] == str(other)
    assert samples(other.read_bytes()[44:]) == [30000, -30000]
    assert raw.read_bytes() == pcm(15000, -15000)


@pytest.mark.parametrize("rate, channels", [(8000, 0), (8000, 2.5), (8000, None), (0, 1), (None, 1), ("8000", 1),
                                           (2**62, 2), (2**70, 1), (8000, 2**64), (1e300, 1)])
def test_a_bad_format_fails_before_the_recording_is_touched(tmp_path, rate, channels):
    w = AudioStreamWriter(Player())
    w.configure(rate, channels)
    path = tmp_path / "rec.wav"
    w.set_output_file(path)
    w.write(pcm(100, 200))
    with pytest.raises(ValueError):
        w.finish()
    assert path.read_bytes() == pcm(100, 200)
    assert os.listdir(tmp_path) == ["rec.wav"]  # no temporary file left
    w.configure(8000, 1)
    w.finish(normalize=False)
    with wave.open(str(path)) as f:
        assert (f.getframerate(), f.getnchannels(), samples(f.readframes(5))) == (8000, 1, [100, 200])


def test_what_comes_after_finish(tmp_path):
    w, path, _ = recorded(tmp_path, [[100]])
    data = path.read_bytes()
    w.write(pcm(*[50] * 3000))
    assert len(w._player.frames()[-1]) == 6000  # still pushed
    assert path.read_bytes() == data
    # a new recording gets its own finish
    second = tmp_path / "second.wav"
    w.set_output_file(second)
    w.write(pcm(7, 8))
    w.finish(normalize=False)
    assert samples(second.read_bytes()[44:]) == [7, 8]


def test_set_output_file(tmp_path):
    w = AudioStreamWriter(Player())
    w.configure(8000, 1)
    first, second = tmp_path / "a.raw", tmp_path / "b.raw"
    w.set_output_file(first)
    w.write(pcm(1))
    w.set_output_file(None)  # keeps recording into the open file
    w.write(pcm(2))
    assert w._pending_output_file is None
    w.set_output_file(second)
    w.write(pcm(3))
    w.finish(normalize=False)
    assert first.read_bytes() == pcm(1, 2)
    assert samples(second.read_bytes()[44:]) == [3]
    with pytest.raises(OSError):
        w.set_output_file(tmp_path / "missing" / "c.raw")
    assert w._pending_output_file == tmp_path / "missing" / "c.raw"


def test_a_recording_started_again_on_the_same_path_holds_only_the_new_chunks(tmp_path):
    # the first recording is still in the open file's buffer when the path is opened again
    w = AudioStreamWriter(Player())
    w.configure(8000, 1)
    path = tmp_path / "rec.wav"
    w.set_output_file(path)
    w.write(pcm(*[500] * 500))
    w.set_output_file(path)
    w.write(pcm(7, 8))
    w.finish(normalize=False)
    with wave.open(str(path)) as f:
        assert samples(f.readframes(f.getnframes())) == [7, 8]


# ------------------------------------------------------------------------------------------
# threads


def test_mute_from_another_thread_while_a_producer_writes(sleeps):
    """The player's sends give up the interpreter's lock (as real sends may); a thread that
    waits for the writer's lock must give it up too, or both threads stop for good."""

    class SlowPlayer(Player):
        def stream_binary(self, data):
            time.sleep(0.001)
            super().stream_binary(data)

    w = AudioStreamWriter(SlowPlayer())
    w.configure(48000, 2)
    chunk = pcm(*[8000, -8000] * 1100)
    errors = []

    def produce():
        try:
            for _ in range(300):
                w.write(chunk)
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    def toggle():
        for n in range(400):
            w.mute = n % 2 == 0

    # both in daemon threads: a deadlock fails the test instead of hanging it
    threads = [threading.Thread(target=produce, daemon=True), threading.Thread(target=toggle, daemon=True)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    assert not any(t.is_alive() for t in threads), "deadlock"
    assert errors == []
    assert all(len(f) % 4 == 0 and len(f) >= 4096 for f in w._player.frames())
